// Network set-up: the random number generator, the seed from the time of day, the order of
// the weight draws, the bias units and the decay tables.
#include "quorel/netinit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/stop.h"
#include "tests/support/trainer_network.h"

namespace quorel {
namespace {

using testing::NetworkSetup;

constexpr double kDivisor = 2147483711.0;

TEST(Randnm, DrawsAndStatesFromAStartingSeed) {
    struct Case {
        int32_t seed;
        std::vector<double> draws;
        std::vector<int32_t> states;
    };
    const Case cases[] = {
        // The minimal-standard sequence from 1.
        {1, {1 / kDivisor, 16807 / kDivisor, 282475249 / kDivisor}, {16807, 282475249, 1622650073}},
        // 0 is moved up to 2147483647, whose product with 16807 leaves 0 again.
        {0, {2147483647 / kDivisor, 2147483647 / kDivisor}, {0, 0}},
        // A negative state is moved up by 2147483647 before the step.
        {-5, {2147483642 / kDivisor}, {2147483647 - 5 * 16807}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        Misc misc;
        misc.seed = c.seed;
        for (std::size_t i = 0; i < c.draws.size(); ++i) {
            EXPECT_EQ(randnm(misc), c.draws[i]);
            EXPECT_EQ(misc.seed, c.states[i]);
        }
    }
}

TEST(Seed, WorkedExamplesOfTheClock) {
    struct Case {
        TimeArray time;
        int32_t offset;
        int32_t seed;
    };
    const Case cases[] = {
        {{0, 0, 0}, 7, 6},
        {{12, 34, 56}, 7, 47291},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(time_seed(c.time, c.offset), c.seed);
    }
}

TEST(Seed, AnOffsetThatLeavesThe32BitRangeIsRefused) {
    // At second 16, exp(c) is about 1.4e9, so S is about 3.6e9 and the seed at least 2.6e9.
    try {
        time_seed({0, 0, 16}, INT32_MAX);
        FAIL() << "no stop";
    } catch (const secstruct::Stop& stop) {
        EXPECT_NE(stop.message.find("Seed offset 2147483647 is too large"), std::string::npos)
            << stop.message;
        EXPECT_NE(stop.status, 0);
    }
    // An offset that makes the sum negative: its logarithm is not a number, P is taken as 0
    // and the seed is c + |S| = 0.357 + 996.571.
    EXPECT_EQ(time_seed({0, 0, 0}, -1000), 996);
}

TEST(Clock, PinnedTimeOfDay) {
    struct Case {
        const char* text;
        std::optional<TimeArray> time;
    };
    const Case cases[] = {
        {"12:34:56", TimeArray{12, 34, 56}}, {"00:00:00", TimeArray{0, 0, 0}},
        {"23:59:59", TimeArray{23, 59, 59}}, {"24:00:00", std::nullopt},
        {"12:60:00", std::nullopt},          {"12:00:60", std::nullopt},
        {"1:02:03", std::nullopt},           {"12:34", std::nullopt},
        {"12:34:56 ", std::nullopt},         {"12-34-56", std::nullopt},
        {"ab:cd:ef", std::nullopt},          {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_clock(c.text), c.time);
        TimeArray time{-1, -1, -1};
        if (c.time) {
            itime(std::string(c.text), time);
            EXPECT_EQ(time, *c.time);
        } else {
            EXPECT_THROW(itime(std::string(c.text), time), secstruct::Stop);
        }
    }
}

TEST(Clock, LocalTimeWhenNotPinned) {
    TimeArray time{-1, -1, -1};
    itime(std::nullopt, time);
    EXPECT_TRUE(time[0] >= 0 && time[0] <= 23 && time[1] >= 0 && time[1] <= 59 && time[2] >= 0 &&
                time[2] <= 60);
}

// The generator's state before draw i (0 for the first) of a run started from `seed`, by
// skipping ahead: seed x 16807^i mod (2^31 - 1), the power formed by repeated squaring.
int64_t state_before_draw(int64_t seed, int64_t i) {
    const int64_t modulus = 2147483647;
    int64_t state = seed % modulus;
    for (int64_t factor = 16807; i > 0; i >>= 1, factor = factor * factor % modulus) {
        if (i & 1) {
            state = state * factor % modulus;
        }
    }
    return state;
}

TEST(Netinit, PrintsTheSeedAndDrawsTheWeightsInFileOrder) {
    auto state = std::make_unique<TrainerState>();
    state->networks.dcays.decay_scale = 0.5;
    {
        state->settings.environment.quorel_clock = "12:34:56";
        ::testing::internal::CaptureStdout();
        netinit(*state, 7);
        const std::string line = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(line, " random seed =        47291\n");
    }
    const Weights& w = state->networks.weights;
    const Oldwei& dw = state->training.oldwei;

    // The first two draws by hand: the seed itself, then 47291 x 16807 = 794819837.
    EXPECT_EQ(w.w1[0][0][0], 47291 / kDivisor - 0.5);
    EXPECT_EQ(dw.dw1[0][0][0], (47291 / kDivisor - 0.5) / 10);
    EXPECT_EQ(w.w1[0][0][1], 794819837 / kDivisor - 0.5);

    // Where a weight's draw stands in the run follows from the file order (last index
    // innermost; w1 22 x 30 x 101, w2 102 x 101, w3 102 x 3, fw1 22 x 3 x 21, fw2 22 x 3, in
    // this order): draw d gives the weight u - 0.5 and the previous change (u - 0.5) / 10.
    const struct {
        const char* what;
        double weight;
        double change;
        int64_t draw;
    } samples[] = {
        {"w1(1, 2, 1)", w.w1[0][1][0], dw.dw1[0][1][0], 101},
        {"w1(2, 1, 1)", w.w1[1][0][0], dw.dw1[1][0][0], 3030},
        {"w1(11, 30, 51)", w.w1[10][29][50], dw.dw1[10][29][50], 10 * 3030 + 29 * 101 + 50},
        {"w1(22, 30, 101)", w.w1[21][29][100], dw.dw1[21][29][100], 66659},
        {"w2(1, 1)", w.w2[0][0], dw.dw2[0][0], 66660},
        {"w2(2, 1)", w.w2[1][0], dw.dw2[1][0], 66761},
        {"w2(102, 101)", w.w2[101][100], dw.dw2[101][100], 76961},
        {"w3(1, 1)", state->networks.pwei.w3[0][0], state->training.oldwei.dw3[0][0], 76962},
        {"w3(2, 1)", state->networks.pwei.w3[1][0], state->training.oldwei.dw3[1][0], 76965},
        {"w3(102, 3)", state->networks.pwei.w3[101][2], state->training.oldwei.dw3[101][2], 77267},
        {"fw1(1, 1, 1)", state->networks.filtwei.fw1[0][0][0],
         state->training.ofiltwei.dfw1[0][0][0], 77268},
        {"fw1(1, 2, 1)", state->networks.filtwei.fw1[0][1][0],
         state->training.ofiltwei.dfw1[0][1][0], 77289},
        {"fw1(2, 1, 1)", state->networks.filtwei.fw1[1][0][0],
         state->training.ofiltwei.dfw1[1][0][0], 77331},
        {"fw1(22, 3, 21)", state->networks.filtwei.fw1[21][2][20],
         state->training.ofiltwei.dfw1[21][2][20], 78653},
        {"fw2(1, 1)", state->networks.filtwei.fw2[0][0], state->training.ofiltwei.dfw2[0][0],
         78654},
        {"fw2(22, 3)", state->networks.filtwei.fw2[21][2], state->training.ofiltwei.dfw2[21][2],
         78719},
    };
    for (const auto& sample : samples) {
        const double u = static_cast<double>(state_before_draw(47291, sample.draw)) / kDivisor;
        EXPECT_EQ(sample.weight, u - 0.5) << sample.what << ", draw " << sample.draw;
        EXPECT_EQ(sample.change, (u - 0.5) / 10) << sample.what << ", draw " << sample.draw;
    }
    // 78720 draws in all.
    EXPECT_EQ(state->training.misc.seed, state_before_draw(47291, 78720));

    EXPECT_EQ(state->values.inout.bias_input(), 1.0);
    EXPECT_EQ(state->values.neurons.hidden1[101], 1.0);
    EXPECT_EQ(state->values.neurons.hidden2[101], 1.0);
    EXPECT_EQ(state->values.neurons.filt_hidden[21], 1.0);
}

TEST(Netinit, APinnedClockGivesIdenticalWeights) {
    const auto a = testing::make_network_state();
    const auto b = testing::make_network_state();
    EXPECT_EQ(std::memcmp(&a->networks.weights, &b->networks.weights, sizeof a->networks.weights),
              0);
    EXPECT_EQ(std::memcmp(&a->training.oldwei, &b->training.oldwei, sizeof a->training.oldwei), 0);
    EXPECT_EQ(std::memcmp(&a->networks.pwei, &b->networks.pwei, sizeof a->networks.pwei), 0);
    EXPECT_EQ(std::memcmp(&a->networks.filtwei, &b->networks.filtwei, sizeof a->networks.filtwei),
              0);
    EXPECT_EQ(
        std::memcmp(&a->training.ofiltwei, &b->training.ofiltwei, sizeof a->training.ofiltwei), 0);
}

TEST(DecayTables, FactorsFallOffWithDistance) {
    Dcays dcays;
    const double D = 0.75;
    dcays.decay_scale = D;
    build_decay_tables(dcays);

    // Connections whose two ends lie on the same residue carry decay_scale itself.
    EXPECT_EQ(dcays.decay_w1[10][50], D);  // position 11, unit 51: both at the centre
    EXPECT_EQ(dcays.decay_w1[0][0], D);
    EXPECT_EQ(dcays.decay_w1[20][100], D);
    EXPECT_EQ(dcays.decay_w3[0 + 50], D);
    EXPECT_EQ(dcays.decay_fw2[0 + 10], D);
    for (int m = 0; m < kHidden; ++m) {
        EXPECT_EQ(dcays.decay_w2[m][m], D);
    }
    for (int p = 0; p < kWindow; ++p) {
        EXPECT_EQ(dcays.decay_fw1[p][p], D);
    }

    // Farther apart: D / sqrt(1 + d^2).
    struct Case {
        const char* what;
        double value;
        double distance;
    };
    const Case cases[] = {
        {"decay_fw2(10)", dcays.decay_fw2[10 + 10], 10},
        {"decay_fw2(-3)", dcays.decay_fw2[-3 + 10], 3},
        {"decay_fw1(1, 21)", dcays.decay_fw1[0][20], 20},
        {"decay_w1(1, 6)", dcays.decay_w1[0][5], 1},
        {"decay_w1(21, 1)", dcays.decay_w1[20][0], 20},
        {"decay_w1(11, 53)", dcays.decay_w1[10][52], 0.4},
        {"decay_w2(1, 101)", dcays.decay_w2[0][100], 20},
        {"decay_w2(7, 2)", dcays.decay_w2[6][1], 1},
        {"decay_w3(-50)", dcays.decay_w3[0], 10},
        {"decay_w3(1)", dcays.decay_w3[51], 0.2},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.value, D / std::sqrt(1 + c.distance * c.distance), 1e-15) << c.what;
    }
    EXPECT_DOUBLE_EQ(dcays.decay_fw2[20], D / std::sqrt(101.0));
}

}  // namespace
}  // namespace quorel
