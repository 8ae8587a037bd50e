// Back-propagation training step of the main network.
#pragma once

#include <cstdint>

#include "records.h"

namespace quorel {

// One on-line step for residue r (1-based), right after readwin(r) and calcnet(r): gradient
// descent on half the squared output error with momentum. Every weight that fed the residue
// moves by learn_rate x error term x input + momentum x its previous change, and that change
// becomes its previous change. All error terms use the weights as they stood before the step.
// Weights of window positions outside the residue's chain are not touched.
void backprop(TrainerState& state, int32_t r);

}  // namespace quorel
