// Input windows: which positions are filled from which rows, and what is left alone.
#include "quorel/windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/trainer_network.h"

namespace quorel {
namespace {

// Checks which positions of a window centred on one residue are filled, for the network's inputs
// (readwin) and for the filter's (readwinf). Both windows are first filled with NaN; after the
// calls each position must hold its source row or still be NaN. NaN is never equal to itself, so
// the untouched positions are tested with isnan.
constexpr double kUntouched = std::numeric_limits<double>::quiet_NaN();

TEST(Windows, InChainPositionsAreCopiedAndTheRestIsLeftAlone) {
    struct Case {
        const char* what;
        std::vector<int> chains;
        int32_t r;      // residue
        int32_t first;  // first and last window position that are filled
        int32_t last;
    };
    const Case cases[] = {
        {"first residue of a chain of 30", {30}, 1, 11, 21},
        {"last residue of a chain of 30", {30}, 30, 1, 11},
        {"third residue of a chain of 5", {5}, 3, 9, 13},
        {"middle of a chain of 30", {30}, 15, 1, 21},
        {"a chain of one residue", {4, 1, 4}, 5, 11, 11},
        {"last residue before the next protein", {12, 12}, 12, 1, 11},
        {"first residue after the previous protein", {12, 12}, 13, 11, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = testing::make_network_state({.chains = c.chains});
        TrainerState& s = *state;
        for (int p = 0; p < kWindow; ++p) {
            s.values.inout.win_inputs[p].fill(kUntouched);
            s.values.neurons.filt_in[p].fill(kUntouched);
        }
        const auto& row = s.data.filin.rows[static_cast<std::size_t>(c.r - 1)];

        readwin(s.data.edges, s.data.filin, s.values.inout, c.r);
        EXPECT_EQ(s.values.inout.win_targets, row.class_targets);
        s.values.inout.win_targets = {};
        readwinf(s.data.edges, s.data.filin, s.values.neurons, s.values.inout, c.r);
        EXPECT_EQ(s.values.inout.win_targets, row.class_targets);

        for (int32_t p = 1; p <= kWindow; ++p) {
            SCOPED_TRACE(p);
            const auto& inputs = s.values.inout.win_inputs[static_cast<std::size_t>(p - 1)];
            const auto& filt_in = s.values.neurons.filt_in[static_cast<std::size_t>(p - 1)];
            if (p >= c.first && p <= c.last) {
                const std::size_t source = static_cast<std::size_t>(c.r - 11 + p - 1);
                EXPECT_EQ(inputs, s.data.filin.rows[source].features);
                EXPECT_EQ(filt_in, s.values.neurons.net_out[source]);
            } else {
                EXPECT_TRUE(std::isnan(inputs[0]) && std::isnan(inputs[29]));
                EXPECT_TRUE(std::isnan(filt_in[0]) && std::isnan(filt_in[2]));
            }
        }
        EXPECT_EQ(s.values.inout.bias_input(), 1.0);
    }
}

TEST(Windows, BiasInputSurvivesEveryResidue) {
    auto state = testing::make_network_state({.chains = {1, 25, 3}});
    for (int32_t r = 1; r <= state->data.sinout.n_residues; ++r) {
        readwin(state->data.edges, state->data.filin, state->values.inout, r);
        readwinf(state->data.edges, state->data.filin, state->values.neurons, state->values.inout,
                 r);
    }
    EXPECT_EQ(state->values.inout.bias_input(), 1.0);
}

}  // namespace
}  // namespace quorel
