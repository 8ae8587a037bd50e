#include "windows.h"

namespace quorel {

namespace {

// Window targets: the class targets of the output window's residue, which is r itself.
void copy_targets(TrainerState& state, int32_t r) {
    const Edges& edges = state.edges;
    const std::size_t i = static_cast<std::size_t>(r - 1);
    for (int32_t q = edges.out_first[i]; q <= edges.out_last[i]; ++q) {
        const int32_t t = r - edges.out_centre + q;
        state.inout.win_targets = state.filin.rows[static_cast<std::size_t>(t - 1)].class_targets;
    }
}

}  // namespace

void readwin(TrainerState& state, int32_t r) {
    const Edges& edges = state.edges;
    const std::size_t i = static_cast<std::size_t>(r - 1);
    for (int32_t p = edges.win_first[i]; p <= edges.win_last[i]; ++p) {
        const int32_t s = r - edges.win_centre + p;
        state.inout.win_inputs[static_cast<std::size_t>(p - 1)] =
            state.filin.rows[static_cast<std::size_t>(s - 1)].features;
    }
    copy_targets(state, r);
}

void readwinf(TrainerState& state, int32_t r) {
    const Edges& edges = state.edges;
    const std::size_t i = static_cast<std::size_t>(r - 1);
    for (int32_t p = edges.win_first[i]; p <= edges.win_last[i]; ++p) {
        const int32_t s = r - edges.win_centre + p;
        state.neurons.filt_in[static_cast<std::size_t>(p - 1)] =
            state.neurons.net_out[static_cast<std::size_t>(s - 1)];
    }
    copy_targets(state, r);
}

}  // namespace quorel
