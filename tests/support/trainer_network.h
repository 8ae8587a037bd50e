// Small trainer states for the network tests: a few chains of residues with pseudo-random
// features, targets and main-network outputs, and weights drawn by netinit at a pinned clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorel/feature_store.h"
#include "quorel/netinit.h"
#include "quorel/records.h"

namespace quorel::testing {

struct NetworkSetup {
    std::vector<int> chains{30};  // chain lengths, loaded one after the other
    double decay_scale = 0.3;
    double gain = 1.0;
    double learn_rate = 0.0;
    double momentum = 0.0;
};

// The frame of the hand-worked tests: a chain of two residues and a one-residue chain after it
// (three empty rows), gain 0.5, no learning, decay scale 1, net_out and votes sized to the
// rows, every weight 0.
inline std::unique_ptr<TrainerState> hand_state_of_two_chains() {
    auto state = std::make_unique<TrainerState>();
    TrainerState& s = *state;
    s.networks.gain = 0.5;
    s.training.learn = {0.0, 0.0};
    s.networks.dcays.decay_scale = 1.0;
    build_decay_tables(s.networks.dcays);
    setup_feature_tables(s.data.edges);
    s.data.filin.rows.resize(3);
    append_window_bounds(s.data.edges, 2);
    append_window_bounds(s.data.edges, 1);
    s.data.sinout.n_residues = 3;
    s.values.neurons.net_out.assign(3, {});
    s.values.filout.votes.assign(3, 0.0);
    return state;
}

// A state with the chains of `setup` in filin and edges, net_out and votes sized to the
// residues, every feature and net_out value in (-1, 1), and netinit run at 12:34:56.
inline std::unique_ptr<TrainerState> make_network_state(const NetworkSetup& setup = {}) {
    auto state = std::make_unique<TrainerState>();
    state->networks.gain = setup.gain;
    state->training.learn = {setup.learn_rate, setup.momentum};
    state->networks.dcays.decay_scale = setup.decay_scale;
    setup_feature_tables(state->data.edges);

    Misc source;  // a generator of its own for the data
    source.seed = 12345;
    for (const int n : setup.chains) {
        for (int k = 0; k < n; ++k) {
            FilinRow row;
            for (double& x : row.features) {
                x = 2.0 * randnm(source) - 1.0;
            }
            const int cls = static_cast<int>(3.0 * randnm(source));  // 0 E, 1 C, 2 H
            row.class_targets = {-1.0, -1.0, -1.0};
            row.class_targets[static_cast<std::size_t>(cls)] = 1.0;
            row.class_code = cls == 0 ? kClassValueE : cls == 1 ? kClassValueC : kClassValueH;
            state->data.filin.rows.push_back(row);
        }
        append_window_bounds(state->data.edges, n);
    }
    const std::size_t rows = state->data.filin.rows.size();
    state->data.sinout.n_residues = static_cast<int32_t>(rows);
    state->values.neurons.net_out.assign(rows, {});
    for (auto& out : state->values.neurons.net_out) {
        for (double& o : out) {
            o = 2.0 * randnm(source) - 1.0;
        }
    }
    state->values.filout.votes.assign(rows, 0.0);

    state->settings.environment.quorel_clock = "12:34:56";
    ::testing::internal::CaptureStdout();
    netinit(*state, 7);
    ::testing::internal::GetCapturedStdout();
    return state;
}

}  // namespace quorel::testing
