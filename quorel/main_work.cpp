#include "quorel/main_work.h"

namespace quorel::pass {

void change_team(MainWork& work, int team) {
    work.w1.change_team(work.team, team);
    work.dw1.change_team(work.team, team);
    work.team = team;
}

void load_main(MainWork& work, const TrainerState& state, int team) {
    work.team = team;
    for (int p = 0; p < kWinRows; ++p) {
        for (int f = 0; f < kFeatures; ++f) {
            work.w1.pack_row(w1_row(p, f), state.networks.weights.w1[p][f].data(), kHidden, team);
            work.dw1.pack_row(w1_row(p, f), state.training.oldwei.dw1[p][f].data(), kHidden, team);
        }
    }
    for (int m = 0; m < kHiddenBias; ++m) {
        pack(work.w2[m], state.networks.weights.w2[m].data(), kHidden);
        pack(work.dw2[m], state.training.oldwei.dw2[m].data(), kHidden);
    }
    for (int p = 0; p < kWindow; ++p) {
        pack(work.decay_w1[p], state.networks.dcays.decay_w1[p].data(), kHidden);
    }
    for (int m = 0; m < kHidden; ++m) {
        pack(work.decay_w2[m], state.networks.dcays.decay_w2[m].data(), kHidden);
    }
}

void store_main(const MainWork& work, TrainerState& state) {
    for (int p = 0; p < kWinRows; ++p) {
        for (int f = 0; f < kFeatures; ++f) {
            work.w1.unpack_row(state.networks.weights.w1[p][f].data(), w1_row(p, f), kHidden,
                               work.team);
            work.dw1.unpack_row(state.training.oldwei.dw1[p][f].data(), w1_row(p, f), kHidden,
                                work.team);
        }
    }
    for (int m = 0; m < kHiddenBias; ++m) {
        unpack(state.networks.weights.w2[m].data(), work.w2[m], kHidden);
        unpack(state.training.oldwei.dw2[m].data(), work.dw2[m], kHidden);
    }
}

}  // namespace quorel::pass
