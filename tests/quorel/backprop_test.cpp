// Training step of the main network (train_pass over one residue): the step against a
// finite-difference gradient, the momentum memory, and the weights of positions outside the
// chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "quorel/passes.h"
#include "quorel/windows.h"
#include "tests/support/trainer_network.h"

namespace quorel {
namespace {

// Half the summed squared output error of residue r with the current weights.
double loss(TrainerState& s, int32_t r) {
    predict_pass(s, r, r);
    const auto& out = s.values.neurons.net_out[static_cast<std::size_t>(r - 1)];
    double sum = 0.0;
    for (int k = 0; k < kOutputs; ++k) {
        const double e = s.values.inout.win_targets[k] - out[k];
        sum += 0.5 * e * e;
    }
    return sum;
}

double relative_error(double a, double b) {
    return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// With learn_rate 1 and momentum 0 every change of one step is minus the gradient of the loss.
TEST(Backprop, OneStepIsTheNegativeGradient) {
    auto state = testing::make_network_state(
        {.chains = {30}, .decay_scale = 0.2, .gain = 1.0, .learn_rate = 1.0, .momentum = 0.0});
    TrainerState& s = *state;
    for (const int32_t r : {15, 3}) {
        SCOPED_TRACE(r);
        readwin(s.data.edges, s.data.filin, s.values.inout, r);
        auto stepped = std::make_unique<TrainerState>(s);
        train_pass(*stepped, r, r);

        struct Sample {
            const char* what;
            double* weight;        // in s
            const double* change;  // in stepped
        };
        std::vector<Sample> samples;
        auto add = [&](const char* what, double& w, const double& change) {
            samples.push_back({what, &w, &change});
        };
        // Samples of w1 link a position to a unit on the same residue, where the decay factor
        // is largest; the last index 21 is the bias row.
        const int lo = s.data.edges.win_first[static_cast<std::size_t>(r - 1)] - 1;
        for (const auto [p, f, j] :
             {std::array{10, 0, 50}, {lo, 29, 5 * lo}, {19, 12, 95}, {12, 5, 60}, {21, 0, 64}}) {
            add("w1", s.networks.weights.w1[p][f][j], stepped->training.oldwei.dw1[p][f][j]);
        }
        for (const auto [m, k] : {std::array{0, 0}, {50, 50}, {100, 3}, {101, 77}}) {
            add("w2", s.networks.weights.w2[m][k], stepped->training.oldwei.dw2[m][k]);
        }
        for (const auto [m, k] : {std::array{0, 0}, {50, 1}, {99, 2}, {101, 2}}) {
            add("w3", s.networks.pwei.w3[m][k], stepped->training.oldwei.dw3[m][k]);
        }
        for (const Sample& sample : samples) {
            const double h = 1e-4;
            const double saved = *sample.weight;
            *sample.weight = saved + h;
            const double up = loss(s, r);
            *sample.weight = saved - h;
            const double down = loss(s, r);
            *sample.weight = saved;
            const double gradient = (up - down) / (2 * h);
            EXPECT_GT(std::fabs(gradient), 1e-5) << sample.what;
            EXPECT_LT(relative_error(-gradient, *sample.change), 1e-6)
                << sample.what << ": finite difference " << -gradient << ", step "
                << *sample.change;
        }
    }
}

// With learn_rate 0 only the momentum term moves a weight: at the n-th step its change is
// momentum^n times its first previous change, a tenth of its initial weight.
TEST(Backprop, MomentumAloneRepeatsTheFirstChange) {
    for (const double mu : {0.0, 0.5, 0.9}) {
        SCOPED_TRACE(mu);
        auto state =
            testing::make_network_state({.chains = {30}, .learn_rate = 0.0, .momentum = mu});
        TrainerState& s = *state;
        const auto start = std::make_unique<TrainerState>(s);
        const int steps = 3;
        for (int n = 0; n < steps; ++n) {
            train_pass(s, 15, 15);
        }
        auto expect_moved = [&](double weight, double change, double w0, double dw0) {
            double expected_change = dw0;
            double expected_weight = w0;
            for (int n = 0; n < steps; ++n) {
                expected_change = mu * expected_change;
                expected_weight += expected_change;
            }
            ASSERT_EQ(change, expected_change);
            ASSERT_EQ(weight, expected_weight);
        };
        for (int p = 0; p < kWinRows; ++p) {
            for (int f = 0; f < kFeatures; ++f) {
                for (int j = 0; j < kHidden; ++j) {
                    if (p == 21 && f > 0) {  // never part of the network: never moves
                        ASSERT_EQ(s.networks.weights.w1[p][f][j],
                                  start->networks.weights.w1[p][f][j]);
                        ASSERT_EQ(s.training.oldwei.dw1[p][f][j],
                                  start->training.oldwei.dw1[p][f][j]);
                        continue;
                    }
                    expect_moved(s.networks.weights.w1[p][f][j], s.training.oldwei.dw1[p][f][j],
                                 start->networks.weights.w1[p][f][j],
                                 start->training.oldwei.dw1[p][f][j]);
                }
            }
        }
        for (int m = 0; m < kHiddenBias; ++m) {
            for (int k = 0; k < kHidden; ++k) {
                expect_moved(s.networks.weights.w2[m][k], s.training.oldwei.dw2[m][k],
                             start->networks.weights.w2[m][k], start->training.oldwei.dw2[m][k]);
            }
            for (int k = 0; k < kOutputs; ++k) {
                expect_moved(s.networks.pwei.w3[m][k], s.training.oldwei.dw3[m][k],
                             start->networks.pwei.w3[m][k], start->training.oldwei.dw3[m][k]);
            }
        }
    }
}

TEST(Backprop, PositionsOutsideTheChainAreNeitherReadNorChanged) {
    auto state = testing::make_network_state({.chains = {30}, .learn_rate = 0.1, .momentum = 0.5});
    TrainerState& s = *state;
    readwin(s.data.edges, s.data.filin, s.values.inout, 1);  // first residue: positions 11..21
    for (int p = 0; p < 10; ++p) {
        s.values.inout.win_inputs[p].fill(std::numeric_limits<double>::quiet_NaN());
    }
    const auto before = std::make_unique<TrainerState>(s);
    train_pass(s, 1, 1);
    EXPECT_EQ(std::memcmp(&s.networks.weights.w1[0], &before->networks.weights.w1[0],
                          10 * sizeof s.networks.weights.w1[0]),
              0);
    EXPECT_EQ(std::memcmp(&s.training.oldwei.dw1[0], &before->training.oldwei.dw1[0],
                          10 * sizeof s.training.oldwei.dw1[0]),
              0);
    for (int p = 10; p < kWindow; ++p) {
        EXPECT_NE(s.networks.weights.w1[p][0][0], before->networks.weights.w1[p][0][0]);
        EXPECT_FALSE(std::isnan(s.networks.weights.w1[p][0][0]));
    }
    EXPECT_FALSE(std::isnan(s.networks.weights.w1[21][0][0]));
}

}  // namespace
}  // namespace quorel
