// Filter network (its passes over one residue): the training step against a finite-difference
// gradient, and the weights of positions outside the chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "forward.h"
#include "network_fixture.h"
#include "passes.h"
#include "windows.h"

namespace quorel {
namespace {

double filter_loss(TrainerState& s, int32_t r) {
    predict_pass_filter(s, r, r);
    double sum = 0.0;
    for (int k = 0; k < kOutputs; ++k) {
        const double e = s.inout.win_targets[k] - s.neurons.filt_out[k];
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
        readwinf(s.edges, s.filin, s.neurons, s.inout, r);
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
            samples.push_back({"fw1", &s.filtwei.fw1[p][k][j], &stepped->ofiltwei.dfw1[p][k][j]});
        }
        for (const auto [m, k] : {std::array{0, 0}, {10, 1}, {20, 2}, {21, 1}}) {
            samples.push_back({"fw2", &s.filtwei.fw2[m][k], &stepped->ofiltwei.dfw2[m][k]});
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
    readwinf(s.edges, s.filin, s.neurons, s.inout, 1);  // first residue: positions 11..21
    for (int p = 0; p < 10; ++p) {
        s.neurons.filt_in[p].fill(std::numeric_limits<double>::quiet_NaN());
    }
    const auto before = std::make_unique<TrainerState>(s);
    s.filout.votes[0] = 0.0;
    predict_pass_filter(s, 1, 1);
    EXPECT_EQ(s.filout.votes[0], vote_value(s.neurons.filt_out));
    train_pass_filter(s, 1, 1);
    const std::size_t head = 10 * sizeof s.filtwei.fw1[0];
    EXPECT_EQ(std::memcmp(&s.filtwei.fw1[0], &before->filtwei.fw1[0], head), 0);
    EXPECT_EQ(std::memcmp(&s.ofiltwei.dfw1[0], &before->ofiltwei.dfw1[0], head), 0);
    for (int p = 10; p < kWindow; ++p) {
        for (int k = 0; k < kOutputs; ++k) {
            EXPECT_NE(s.filtwei.fw1[p][k][4], before->filtwei.fw1[p][k][4]);
            EXPECT_FALSE(std::isnan(s.filtwei.fw1[p][k][4]));
        }
    }
    // The unused bias rows of the second and third input stay as drawn.
    EXPECT_EQ(s.filtwei.fw1[21][1], before->filtwei.fw1[21][1]);
    EXPECT_EQ(s.filtwei.fw1[21][2], before->filtwei.fw1[21][2]);
}

}  // namespace
}  // namespace quorel
