// Input windows: the 21 residues around a residue, copied into the input vectors of the two
// networks before each forward pass.
#pragma once

#include <cstdint>

#include "quorel/records.h"

namespace quorel {

// Copies the 30 features of every in-chain window position of residue r (1-based) from filin
// into inout.win_inputs, and r's class targets into inout.win_targets. Positions outside the
// chain are left as they are; bias_input is never written.
void readwin(const Edges& edges, const Filin& filin, Inout& inout, int32_t r);

// Copies the three main-network outputs of every in-chain window position of residue r from
// neurons.net_out into neurons.filt_in, and r's class targets (from filin) into
// inout.win_targets.
void readwinf(const Edges& edges, const Filin& filin, Neurons& neurons, Inout& inout, int32_t r);

}  // namespace quorel
