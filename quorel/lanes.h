// Vectors of network units for the pass kernels.
//
// A vector holds one value for each of kLanes consecutive units of a layer, never several terms
// of one unit's sum: every lane runs the same sequence of 64-bit multiplies and adds as the
// plain one-unit-at-a-time form, so the results are the same bits on any instruction set the
// compiler maps the vectors to (one 512-bit register, two 256-bit or four 128-bit ones). The
// build has fused multiply-add contraction off, which keeps every product rounded on its own.
#pragma once

namespace quorel {

inline constexpr int kLanes = 8;

using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

// Whole vectors needed for `units` units; the lanes past the last unit are padding.
constexpr int lane_blocks(int units) {
    return (units + kLanes - 1) / kLanes;
}

}  // namespace quorel
