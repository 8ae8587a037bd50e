/*
 * Trains small models on planted chains and checks the result from the outside: errors on chains
 * kept apart, equal output for equal seeds, and the epoch count without validation. Two further
 * tests pin down the ends of the network by hand-worked numbers, namely how a window of residues
 * becomes inputs and how the five outputs become angles and an area. The planted rule uses only a
 * residue and its next neighbour, so a window of 3 holds all that there is to learn.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/files.h"
#include "tests/support/upstream_chains.h"
#include "upstream/model.h"
#include "upstream/network.h"
#include "upstream/training.h"

namespace upstream {
namespace {

using testing::planted_chains;

TEST(Training, LearnsAPlantedRuleOnChainsItNeverSaw) {
    // The three sets follow the same rule but come from different seeds, so a low error on the
    // last one cannot come from remembering chains.
    const std::vector<Chain> training = planted_chains(40, 40, 1);
    const std::vector<Chain> validation = planted_chains(8, 40, 2);
    const std::vector<Chain> test = planted_chains(10, 40, 3);
    TrainOptions options;
    options.window = 3;
    options.hidden = {24};
    options.max_epochs = 150;
    options.patience = 20;
    options.rate = 0.003;
    std::ostringstream progress;
    const Model model = train(training, validation, options, progress);

    // The yardstick is an untrained network of the same shape, measured on the same chains.
    const Errors before = evaluate(initial_model(3, {24}, 1), test);
    const Errors after = evaluate(model, test);
    // The rule spans phi over 100 degrees and psi over 240; the model reaches about 1 and 2
    // degrees, an area correlation of 0.986 and 1/300 of the untrained loss.
    EXPECT_LT(after.phi_error, 3.0) << progress.str();
    EXPECT_LT(after.psi_error, 5.0) << progress.str();
    EXPECT_GT(after.area_correlation, 0.97);
    EXPECT_LT(after.loss, before.loss / 100.0);
}

TEST(Training, IsTheSameForTheSameSeedAndDiffersForAnother) {
    const std::vector<Chain> training = planted_chains(6, 25, 4);
    const std::vector<Chain> validation = planted_chains(2, 25, 5);
    TrainOptions options;
    options.window = 5;
    options.hidden = {9, 6};
    options.max_epochs = 4;
    options.batch = 7;
    std::ostringstream progress1, progress2, progress3;
    const std::string first = model_text(train(training, validation, options, progress1));
    // model_text keeps every bit of the weights, so equal texts mean equal models, not just
    // similar ones.
    EXPECT_EQ(model_text(train(training, validation, options, progress2)), first);
    EXPECT_EQ(progress2.str(), progress1.str());
    options.seed = 2;
    EXPECT_NE(model_text(train(training, validation, options, progress3)), first);
}

TEST(Training, WithoutValidationRunsEveryEpoch) {
    const std::vector<Chain> training = planted_chains(3, 20, 6);
    TrainOptions options;
    options.window = 3;
    options.hidden = {5};
    options.max_epochs = 3;
    std::ostringstream progress;
    // With no validation chains there is nothing to stop training early: all three epochs run,
    // each writes one progress line, and the last counts as the best.
    const Model model = train(training, {}, options, progress);
    const std::vector<std::string> lines = test_support::lines_of(progress.str());
    ASSERT_EQ(lines.size(), 3u) << progress.str();
    EXPECT_EQ(lines[2].rfind("epoch   3  train ", 0), 0u) << lines[2];
    EXPECT_NE(model.trained.find("epochs 3 best_epoch 3"), std::string::npos) << model.trained;
}

// A window of 3 around the first of two residues: the first place lies before the chain, the
// second is residue 0, the third residue 1. Each place takes 21 inputs, 20 profile values and then
// a flag, so the flags are at 20, 41 and 62.
TEST(Windows, PositionsOutsideTheChainAreFlaggedAndEmpty) {
    Chain chain;
    chain.residues.resize(2);
    chain.residues[0].profile.fill(0.0);
    chain.residues[1].profile.fill(2.0);
    const ChainFeatures features = chain_features(chain);
    // Filled with -1 so that an input left unwritten is noticed.
    std::vector<double> in(3 * kFeaturesPerPosition, -1.0);
    window_inputs(features, 0, 3, in.data());
    for (int m = 0; m < 20; ++m) {
        EXPECT_EQ(in[static_cast<std::size_t>(m)], 0.0);
        // Profile values pass through the logistic: 0 becomes 0.5. An outside place holds 0.0
        // instead, which the logistic gives for no ordinary profile value.
        EXPECT_EQ(in[static_cast<std::size_t>(21 + m)], 0.5);
        EXPECT_DOUBLE_EQ(in[static_cast<std::size_t>(42 + m)], 1.0 / (1.0 + std::exp(-2.0)));
    }
    EXPECT_EQ(in[20], 1.0);
    EXPECT_EQ(in[41], 0.0);
    EXPECT_EQ(in[62], 0.0);
}

TEST(UpstreamValues, AnglesFromSineAndCosineAndAreaFromItsShare) {
    // Sine and cosine of phi, the same for psi, then the area's share. The pair (-0.5, -0.5) is
    // not of unit length, yet its signs put psi in the third quadrant, at -135 degrees. The share
    // of 1.2 is cut to 1, so G gets its full 136.
    const double out[kOutputs] = {1.0, 0.0, -0.5, -0.5, 1.2};
    const UpstreamValues v = upstream_values(out, 'G');
    EXPECT_DOUBLE_EQ(v.phi, 90.0);
    EXPECT_DOUBLE_EQ(v.psi, -135.0);
    EXPECT_EQ(v.relative_area, 1.0);
    EXPECT_EQ(v.area, 136.0);
    // Other letters take the trainer's rule (common/residue_areas.tsv): B is D, Z is E, any other
    // the mean of the 20, so that the trainer reads back the share predicted.
    EXPECT_EQ(upstream_values(out, 'B').area, 183.0);
    EXPECT_EQ(upstream_values(out, 'Z').area, 286.0);
    EXPECT_EQ(upstream_values(out, 'X').area, 209.7);
}

}  // namespace
}  // namespace upstream
