/*
 * Fills the input vectors of one residue by shifting chain positions into window positions, with
 * the bounds in edges keeping each loop inside the chain. Both readers end with the same target
 * copy. The filter reader takes its values from net_out, so the main network's outputs for the
 * whole window must be there before it is called.
 */
#include "quorel/windows.h"

namespace quorel {

namespace {

// Window targets: the class targets of the output window's residue, which is r itself.
void copy_targets(const Edges& edges, const Filin& filin, Inout& inout, int32_t r) {
    const std::size_t i = static_cast<std::size_t>(r - 1);
    for (int32_t q = edges.out_first[i]; q <= edges.out_last[i]; ++q) {
        const int32_t t = r - edges.out_centre + q;
        inout.win_targets = filin.rows[static_cast<std::size_t>(t - 1)].class_targets;
    }
}

}  // namespace

void readwin(const Edges& edges, const Filin& filin, Inout& inout, int32_t r) {
    const std::size_t i = static_cast<std::size_t>(r - 1);
    for (int32_t p = edges.win_first[i]; p <= edges.win_last[i]; ++p) {
        // If win_centre is 11 and r is 3, position 9 takes residue 1 and position 11 takes residue
        // 3 itself.
        const int32_t s = r - edges.win_centre + p;
        inout.win_inputs[static_cast<std::size_t>(p - 1)] =
            filin.rows[static_cast<std::size_t>(s - 1)].features;
    }
    copy_targets(edges, filin, inout, r);
}

void readwinf(const Edges& edges, const Filin& filin, Neurons& neurons, Inout& inout, int32_t r) {
    const std::size_t i = static_cast<std::size_t>(r - 1);
    for (int32_t p = edges.win_first[i]; p <= edges.win_last[i]; ++p) {
        const int32_t s = r - edges.win_centre + p;
        neurons.filt_in[static_cast<std::size_t>(p - 1)] =
            neurons.net_out[static_cast<std::size_t>(s - 1)];
    }
    copy_targets(edges, filin, inout, r);
}

}  // namespace quorel
