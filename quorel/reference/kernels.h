// The network kernels in the plain form of their definitions: one unit at a time, every sum
// over its terms in ascending index order, scalar code. This is their only plain copy: the
// library runs the vectorised passes of passes.h, and these are the yardstick for them. The
// property test (kernel_identity_test.cpp) requires the same bits from both, and the benchmarks
// time both side by side. The transfer function, the vote rule and the window procedures come
// from the library.
#pragma once

#include <cstdint>

#include "quorel/records.h"

namespace quorel::reference {

// Forward pass of the main network on residue r after readwin(r).
void calcnet(TrainerState& state, int32_t r);

// Training step of the main network on residue r after readwin(r) and calcnet(r).
void backprop(TrainerState& state, int32_t r);

// Forward pass of the filter network on residue r after readwinf(r).
void calcnetf(TrainerState& state, int32_t r);

// Training step of the filter network on residue r after readwinf(r) and calcnetf(r).
void backpropf(TrainerState& state, int32_t r);

// The four passes over residues first..last written as the plain per-residue sequence of the
// procedures above (readwin and readwinf are plain copies and come from the library).
void train_pass(TrainerState& state, int32_t first, int32_t last);
void predict_pass(TrainerState& state, int32_t first, int32_t last);
void train_pass_filter(TrainerState& state, int32_t first, int32_t last);
void predict_pass_filter(TrainerState& state, int32_t first, int32_t last);

}  // namespace quorel::reference
