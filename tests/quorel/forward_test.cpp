// Forward pass of the main network: the vote rule, the transfer function, and calcnet against
// the per-unit sums written out one unit at a time.
#include "forward.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "network_fixture.h"
#include "windows.h"

namespace quorel {
namespace {

TEST(Vote, HWinsEveryTieAndEBeatsCOnATie) {
    struct Case {
        std::array<double, 3> out;  // E, C, H
        double value;
    };
    const Case cases[] = {
        {{0.1, 0.1, 0.1}, kClassValueH},       {{0.3, 0.1, 0.3}, kClassValueH},
        {{0.1, 0.3, 0.3}, kClassValueH},       {{-0.9, -0.8, 0.2}, kClassValueH},
        {{0.2, 0.2, -0.5}, kClassValueE},      {{0.5, 0.1, 0.2}, kClassValueE},
        {{0.1, 0.5, 0.2}, kClassValueC},       {{-0.4, -0.3, -0.35}, kClassValueC},
        {{0.5, 0.5000001, 0.5}, kClassValueC},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vote_value(c.out), c.value) << c.out[0] << " " << c.out[1] << " " << c.out[2];
    }
}

TEST(Tfunc, TanhOfGainTimesInput) {
    for (const double gain : {0.0, 0.5, 1.0, 3.0}) {
        EXPECT_EQ(tfunc(Learn{gain, 0, 0}, 0.0), 0.0);
        EXPECT_EQ(tfunc(Learn{gain, 0, 0}, 0.7), std::tanh(gain * 0.7));
    }
}

// Hidden layer 1, unit j, as one sum over the in-chain positions and features.
double hidden1_net(const TrainerState& s, int lo, int hi, int j) {
    double sum = 0.0;
    for (int p = lo; p <= hi; ++p) {
        for (int f = 0; f < kFeatures; ++f) {
            sum += s.inout.win_inputs[p][f] * s.weights.w1[p][f][j] * s.dcays.decay_w1[p][j];
        }
    }
    return sum + s.weights.w1[21][0][j] * s.inout.bias_input();
}

TEST(Calcnet, EqualsTheSumsOfEachUnitAndReadsOnlyTheChain) {
    auto state = testing::make_network_state({.chains = {30, 8}});
    TrainerState& s = *state;
    for (const int32_t r : {1, 15, 30, 31, 35}) {
        SCOPED_TRACE(r);
        readwin(s, r);
        // Positions outside the chain hold values that would poison any sum that read them.
        const int lo = s.edges.win_first[static_cast<std::size_t>(r - 1)] - 1;
        const int hi = s.edges.win_last[static_cast<std::size_t>(r - 1)] - 1;
        for (int p = 0; p < kWindow; ++p) {
            if (p < lo || p > hi) {
                s.inout.win_inputs[p].fill(std::numeric_limits<double>::quiet_NaN());
            }
        }
        s.filout.votes[static_cast<std::size_t>(r - 1)] = 1.0;
        calcnet(s, r);

        std::array<double, kHiddenBias> h1{};
        std::array<double, kHiddenBias> h2{};
        h1[101] = h2[101] = 1.0;
        for (int j = 0; j < kHidden; ++j) {
            h1[j] = tfunc(s.learn, hidden1_net(s, lo, hi, j));
        }
        for (int k = 0; k < kHidden; ++k) {
            double sum = 0.0;
            for (int m = 0; m < kHidden; ++m) {
                sum += h1[m] * s.weights.w2[m][k] * s.dcays.decay_w2[m][k];
            }
            h2[k] = tfunc(s.learn, sum + s.weights.w2[101][k] * h1[101]);
        }
        std::array<double, kOutputs> out{};
        for (int k = 0; k < kOutputs; ++k) {
            double sum = 0.0;
            for (int m = 0; m < kHidden; ++m) {
                sum += h2[m] * s.pwei.w3[m][k] * s.dcays.decay_w3[m];
            }
            out[k] = tfunc(s.learn, sum + s.pwei.w3[101][k] * h2[101]);
        }
        EXPECT_EQ(s.neurons.hidden1, h1);
        EXPECT_EQ(s.neurons.hidden2, h2);
        EXPECT_EQ(s.neurons.net_out[static_cast<std::size_t>(r - 1)], out);
        EXPECT_EQ(s.filout.votes[static_cast<std::size_t>(r - 1)], 1.0 + vote_value(out));
    }
}

TEST(Calcnet, WithDecayScaleZeroEveryResidueGetsTheSameOutputs) {
    auto state = testing::make_network_state({.chains = {5, 20}, .decay_scale = 0.0});
    for (int32_t r = 1; r <= state->sinout.n_residues; ++r) {
        readwin(*state, r);
        calcnet(*state, r);
        EXPECT_EQ(state->neurons.net_out[static_cast<std::size_t>(r - 1)],
                  state->neurons.net_out[0]);
    }
}

}  // namespace
}  // namespace quorel
