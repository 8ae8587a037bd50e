// Forward pass of the main network: the vote rule, the transfer function, and a network small
// enough to work out by hand, run through the library's pass and the plain reference kernels.
#include "quorel/forward.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "quorel/feature_store.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/reference/kernels.h"
#include "tests/support/trainer_network.h"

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

// Values known in closed form: tanh(y) = (e^2y - 1) / (e^2y + 1), so tanh(ln(3) / 2) = 1/2 and
// tanh(ln(2) / 2) = 1/3; the gain multiplies the input before the tanh.
TEST(Tfunc, GainScalesTheInputOfTheHyperbolicTangent) {
    const struct {
        double gain;
        double x;
        double value;
    } cases[] = {
        {1.0, std::log(3.0) / 2, 0.5},
        {0.5, std::log(3.0), 0.5},
        {2.0, std::log(2.0) / 4, 1.0 / 3},
        {4.0, -std::log(3.0) / 8, -0.5},
        {0.0, 123.0, 0.0},
        {3.0, 0.0, 0.0},
        {1.0, 40.0, 1.0},
        {1.0, -40.0, -1.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(tfunc(c.gain, c.x), c.value, 1e-15) << c.gain << " " << c.x;
    }
}

// A chain of two residues and, after it, a one-residue chain whose features are all NaN: a
// window that crossed the chain end would spoil every value. Decay scale 1, gain 0.5, every
// weight 0 but these (1-based indices):
//   w1(11, 1, 51) = 0.4, w1(12, 1, 51) = 0.3, w1(10, 1, 51) = 0.7, bias w1(22, 1, 51) = -0.1;
//   w2(51, 51) = 2, w2(51, 56) = 1, bias w2(102, 51) = 0.05;
//   w3(51, E) = -1, w3(51, H) = 1, w3(56, C) = 1, bias w3(102, C) = 0.05.
// Feature 1 is 0.5 for residue 1 and -1 for residue 2; their other features are 0.9, which
// meet only zero weights.
std::unique_ptr<TrainerState> hand_network() {
    auto state = testing::hand_state_of_two_chains();
    TrainerState& s = *state;
    s.data.filin.rows[0].features.fill(0.9);
    s.data.filin.rows[0].features[0] = 0.5;
    s.data.filin.rows[1].features.fill(0.9);
    s.data.filin.rows[1].features[0] = -1.0;
    s.data.filin.rows[2].features.fill(std::numeric_limits<double>::quiet_NaN());
    // The input window before any residue: positions that the residue's chain does not fill
    // keep these NaNs.
    for (auto& row : s.values.inout.win_inputs) {
        row.fill(std::numeric_limits<double>::quiet_NaN());
    }
    s.values.inout.bias_input() = 1.0;
    s.values.neurons.hidden1[kHiddenBias - 1] = 1.0;
    s.values.neurons.hidden2[kHiddenBias - 1] = 1.0;

    s.networks.weights.w1[10][0][50] = 0.4;
    s.networks.weights.w1[11][0][50] = 0.3;
    s.networks.weights.w1[9][0][50] = 0.7;
    s.networks.weights.w1[21][0][50] = -0.1;
    s.networks.weights.w2[50][50] = 2.0;
    s.networks.weights.w2[50][55] = 1.0;
    s.networks.weights.w2[101][50] = 0.05;
    s.networks.pwei.w3[50][0] = -1.0;
    s.networks.pwei.w3[50][2] = 1.0;
    s.networks.pwei.w3[55][1] = 1.0;
    s.networks.pwei.w3[101][1] = 0.05;
    return state;
}

using Pass = void (*)(TrainerState&, int32_t, int32_t);

TEST(Calcnet, AHandWorkedNetworkOfTwoResidues) {
    const double g = 0.5;
    // Decay factor 1 / sqrt(1 + d^2) at distance 1: window positions 10 and 12 to hidden-1 unit
    // 51 (on position 11), hidden-1 unit 51 to hidden-2 unit 56 (0.2 x 5), hidden-2 unit 56 to
    // the outputs (on unit 51).
    const double d1 = 1 / std::sqrt(2.0);
    const struct {
        int32_t r;
        double net1;  // net input of hidden-1 unit 51
        double vote;
    } residues[] = {
        // Residue 1 sees positions 11 (itself) and 12 (residue 2).
        {1, 0.5 * 0.4 + -1.0 * 0.3 * d1 + -0.1, kClassValueC},
        // Residue 2 sees positions 10 (residue 1) and 11 (itself); position 12 would be the
        // NaN residue of the next chain.
        {2, 0.5 * 0.7 * d1 + -1.0 * 0.4 + -0.1, kClassValueE},
    };
    const struct {
        const char* name;
        Pass pass;
    } kernels[] = {{"library pass", predict_pass}, {"reference kernels", reference::predict_pass}};
    for (const auto& kernel : kernels) {
        for (const auto& res : residues) {
            SCOPED_TRACE(std::string(kernel.name) + ", residue " + std::to_string(res.r));
            auto state = hand_network();
            TrainerState& s = *state;
            kernel.pass(s, res.r, res.r);

            const double h1 = std::tanh(g * res.net1);
            const double h2_51 = std::tanh(g * (2.0 * h1 + 0.05));
            const double h2_56 = std::tanh(g * (h1 * d1));
            const std::array<double, 3> out = {
                std::tanh(g * -h2_51), std::tanh(g * (h2_56 * d1 + 0.05)), std::tanh(g * h2_51)};
            for (int j = 0; j < kHidden; ++j) {
                EXPECT_NEAR(s.values.neurons.hidden1[j], j == 50 ? h1 : 0.0, 1e-15)
                    << "hidden1 " << j + 1;
                EXPECT_NEAR(s.values.neurons.hidden2[j],
                            j == 50   ? h2_51
                            : j == 55 ? h2_56
                                      : 0.0,
                            1e-15)
                    << "hidden2 " << j + 1;
            }
            const auto& net_out = s.values.neurons.net_out[static_cast<std::size_t>(res.r - 1)];
            for (int k = 0; k < kOutputs; ++k) {
                EXPECT_NEAR(net_out[k], out[k], 1e-15) << "output " << k + 1;
            }
            EXPECT_EQ(s.values.filout.votes[static_cast<std::size_t>(res.r - 1)], res.vote);
        }
    }
}

TEST(Calcnet, WithDecayScaleZeroEveryResidueGetsTheSameOutputs) {
    auto state = testing::make_network_state({.chains = {5, 20}, .decay_scale = 0.0});
    predict_pass(*state, 1, state->data.sinout.n_residues);
    for (int32_t r = 1; r <= state->data.sinout.n_residues; ++r) {
        EXPECT_EQ(state->values.neurons.net_out[static_cast<std::size_t>(r - 1)],
                  state->values.neurons.net_out[0]);
    }
}

}  // namespace
}  // namespace quorel
