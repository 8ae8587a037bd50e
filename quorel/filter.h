// Filter network: the second stage, which refines the main network's outputs from the outputs
// predicted for the neighbouring residues.
#pragma once

#include <cstdint>

#include "records.h"

namespace quorel {

// Forward pass of the filter network on residue r (1-based) from the window readwinf(r) has
// just filled: filt_hidden, filt_out, and the predicted class value added to votes(r).
void calcnetf(TrainerState& state, int32_t r);

// One on-line training step of the filter network for residue r, right after readwinf(r) and
// calcnetf(r); the same rule as the main network's step, on fw1 and fw2.
void backpropf(TrainerState& state, int32_t r);

}  // namespace quorel
