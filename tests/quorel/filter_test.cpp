// Filter network (its passes over one residue): a network small enough to work out by hand, the
// training step against a finite-difference gradient, and the weights of positions outside the
// chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "quorel/feature_store.h"
#include "quorel/forward.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/reference/kernels.h"
#include "quorel/windows.h"
#include "tests/support/trainer_network.h"

namespace quorel {
namespace {

// A chain of two residues and, after it, a one-residue chain whose main outputs are NaN.
// Decay scale 1, gain 0.5, main outputs (E, C, H) (0.5, -0.5, 0.2) for residue 1 and
// (-1, 0.25, 0) for residue 2, every filter weight 0 but these (1-based indices):
//   fw1(11, E, 11) = 0.6, fw1(12, C, 11) = 0.8, fw1(10, H, 11) = 0.9, bias fw1(22, 1, 11) = 0.1,
//   fw1(12, E, 12) = 0.5; fw2(11, E) = 1, fw2(12, H) = 1, bias fw2(22, C) = 0.05.
std::unique_ptr<TrainerState> hand_filter() {
    auto state = testing::hand_state_of_two_chains();
    TrainerState& s = *state;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s.values.neurons.net_out = {{0.5, -0.5, 0.2}, {-1.0, 0.25, 0.0}, {nan, nan, nan}};
    for (auto& row : s.values.neurons.filt_in) {
        row.fill(nan);
    }
    s.values.neurons.filt_hidden[kFiltHiddenBias - 1] = 1.0;

    s.networks.filtwei.fw1[10][0][10] = 0.6;
    s.networks.filtwei.fw1[11][1][10] = 0.8;
    s.networks.filtwei.fw1[9][2][10] = 0.9;
    s.networks.filtwei.fw1[21][0][10] = 0.1;
    s.networks.filtwei.fw1[11][0][11] = 0.5;
    s.networks.filtwei.fw2[10][0] = 1.0;
    s.networks.filtwei.fw2[11][2] = 1.0;
    s.networks.filtwei.fw2[21][1] = 0.05;
    return state;
}

TEST(Calcnetf, AHandWorkedFilterOfTwoResidues) {
    const double g = 0.5;
    // Decay factor at distance 1: window positions 10 and 12 to hidden unit 11, hidden unit 12
    // to the outputs (on unit 11).
    const double d1 = 1 / std::sqrt(2.0);
    const struct {
        int32_t r;
        double net11;  // net inputs of hidden units 11 and 12
        double net12;
        double vote;
    } residues[] = {
        // Residue 1 sees positions 11 (itself) and 12 (residue 2); the bias has no input factor.
        {1, 0.5 * 0.6 + 0.25 * 0.8 * d1 + 0.1, -1.0 * 0.5, kClassValueE},
        // Residue 2 sees positions 10 (residue 1) and 11 (itself).
        {2, 0.2 * 0.9 * d1 + -1.0 * 0.6 + 0.1, 0.0, kClassValueC},
    };
    const struct {
        const char* name;
        void (*pass)(TrainerState&, int32_t, int32_t);
    } kernels[] = {{"library pass", predict_pass_filter},
                   {"reference kernels", reference::predict_pass_filter}};
    for (const auto& kernel : kernels) {
        for (const auto& res : residues) {
            SCOPED_TRACE(std::string(kernel.name) + ", residue " + std::to_string(res.r));
            auto state = hand_filter();
            TrainerState& s = *state;
            kernel.pass(s, res.r, res.r);

            const double h11 = std::tanh(g * res.net11);
            const double h12 = std::tanh(g * res.net12);
            const std::array<double, 3> out = {std::tanh(g * h11), std::tanh(g * 0.05),
                                               std::tanh(g * (h12 * d1))};
            for (int j = 0; j < kFiltHidden; ++j) {
                EXPECT_NEAR(s.values.neurons.filt_hidden[j],
                            j == 10   ? h11
                            : j == 11 ? h12
                                      : 0.0,
                            1e-15)
                    << "hidden " << j + 1;
            }
            for (int k = 0; k < kOutputs; ++k) {
                EXPECT_NEAR(s.values.neurons.filt_out[k], out[k], 1e-15) << "output " << k + 1;
            }
            EXPECT_EQ(s.values.filout.votes[static_cast<std::size_t>(res.r - 1)], res.vote);
        }
    }
}

double filter_loss(TrainerState& s, int32_t r) {
    predict_pass_filter(s, r, r);
    double sum = 0.0;
    for (int k = 0; k < kOutputs; ++k) {
        const double e = s.values.inout.win_targets[k] - s.values.neurons.filt_out[k];
        sum += 0.5 * e * e;
    }
    return sum;
}

TEST(Backpropf, OneStepIsTheNegativeGradient) {
    auto state = testing::make_network_state(
        {.chains = {30}, .decay_scale = 0.5, .gain = 1.0, .learn_rate = 1.0, .momentum = 0.0});
    TrainerState& s = *state;
    for (const int32_t r : {15, 22}) {  // full window; positions 1..20
        SCOPED_TRACE(r);
        readwinf(s.data.edges, s.data.filin, s.values.neurons, s.values.inout, r);
        auto stepped = std::make_unique<TrainerState>(s);
        train_pass_filter(*stepped, r, r);

        struct Sample {
            const char* what;
            double* weight;
            const double* change;
        };
        std::vector<Sample> samples;
        for (const auto [p, k, j] :
             {std::array{10, 0, 10}, {1, 2, 1}, {13, 1, 13}, {18, 2, 18}, {21, 0, 7}}) {
            samples.push_back({"fw1", &s.networks.filtwei.fw1[p][k][j],
                               &stepped->training.ofiltwei.dfw1[p][k][j]});
        }
        for (const auto [m, k] : {std::array{0, 0}, {10, 1}, {20, 2}, {21, 1}}) {
            samples.push_back(
                {"fw2", &s.networks.filtwei.fw2[m][k], &stepped->training.ofiltwei.dfw2[m][k]});
        }
        for (const Sample& sample : samples) {
            const double h = 1e-4;
            const double saved = *sample.weight;
            *sample.weight = saved + h;
            const double up = filter_loss(s, r);
            *sample.weight = saved - h;
            const double down = filter_loss(s, r);
            *sample.weight = saved;
            const double gradient = (up - down) / (2 * h);
            EXPECT_GT(std::fabs(gradient), 1e-5) << sample.what;
            EXPECT_LT(std::fabs(-gradient - *sample.change) /
                          std::max(std::fabs(gradient), std::fabs(*sample.change)),
                      1e-6)
                << sample.what << ": finite difference " << -gradient << ", step "
                << *sample.change;
        }
    }
}

TEST(Backpropf, PositionsOutsideTheChainAreNeitherReadNorChanged) {
    auto state = testing::make_network_state({.chains = {30}, .learn_rate = 0.1, .momentum = 0.5});
    TrainerState& s = *state;
    readwinf(s.data.edges, s.data.filin, s.values.neurons, s.values.inout,
             1);  // first residue: positions 11..21
    for (int p = 0; p < 10; ++p) {
        s.values.neurons.filt_in[p].fill(std::numeric_limits<double>::quiet_NaN());
    }
    const auto before = std::make_unique<TrainerState>(s);
    s.values.filout.votes[0] = 0.0;
    predict_pass_filter(s, 1, 1);
    EXPECT_EQ(s.values.filout.votes[0], vote_value(s.values.neurons.filt_out));
    train_pass_filter(s, 1, 1);
    const std::size_t head = 10 * sizeof s.networks.filtwei.fw1[0];
    EXPECT_EQ(std::memcmp(&s.networks.filtwei.fw1[0], &before->networks.filtwei.fw1[0], head), 0);
    EXPECT_EQ(std::memcmp(&s.training.ofiltwei.dfw1[0], &before->training.ofiltwei.dfw1[0], head),
              0);
    for (int p = 10; p < kWindow; ++p) {
        for (int k = 0; k < kOutputs; ++k) {
            EXPECT_NE(s.networks.filtwei.fw1[p][k][4], before->networks.filtwei.fw1[p][k][4]);
            EXPECT_FALSE(std::isnan(s.networks.filtwei.fw1[p][k][4]));
        }
    }
    // The unused bias rows of the second and third input stay as drawn.
    EXPECT_EQ(s.networks.filtwei.fw1[21][1], before->networks.filtwei.fw1[21][1]);
    EXPECT_EQ(s.networks.filtwei.fw1[21][2], before->networks.filtwei.fw1[21][2]);
}

}  // namespace
}  // namespace quorel
