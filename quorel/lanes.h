// Vectors of network units for the pass kernels.
//
// A vector holds one value for each of kLanes consecutive units of a layer, never several terms
// of one unit's sum: every lane runs the same sequence of 64-bit multiplies and adds as the
// plain one-unit-at-a-time form, so the results are the same bits on any instruction set the
// compiler maps them to. A vector is as wide as one register of the target: 8 doubles with
// AVX-512, 4 with AVX, 2 on the x86-64 baseline (the portable build). The build has fused
// multiply-add contraction off, which keeps every product rounded on its own.
#pragma once

namespace quorel {

#if defined(__AVX512F__)
#define QUOREL_LANES 8
#elif defined(__AVX__)
#define QUOREL_LANES 4
#else
#define QUOREL_LANES 2
#endif

inline constexpr int kLanes = QUOREL_LANES;

using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

// Whole vectors needed for `units` units; the lanes past the last unit are padding.
constexpr int lane_blocks(int units) {
    return (units + kLanes - 1) / kLanes;
}

}  // namespace quorel
