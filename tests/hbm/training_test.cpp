// Training learns a planted rule, and the same data and options give the same model.
#include <gtest/gtest.h>

#include <sstream>

#include "hbm/model.h"
#include "hbm/predict.h"
#include "hbm/training.h"
#include "tests/support/hbm_chains.h"

namespace hbm {
namespace {

// Trains on chains that follow a planted pairing rule and measures the model on chains drawn from
// another seed, so that a good score means the rule was learned and not the chains. The tests
// start from small_options or call pair_samples directly to look at the training pairs themselves.
// The progress text goes to a string, and the checks on learning show it when they fail.
TrainOptions small_options() {
    TrainOptions options;
    options.max_epochs = 30;
    // As large as max_epochs, so waiting for an improvement cannot end the training before its
    // last epoch.
    options.patience = 30;
    options.rate = 0.03;
    options.l2 = 0.0;
    options.negative_share = 0.5;
    options.window = 1;
    return options;
}

TEST(Training, LearnsThePlantedHairpinRule) {
    const std::vector<Chain> training = testing::planted_chains(30, 1);
    const std::vector<Chain> held_out = testing::planted_chains(10, 2, "h");
    std::ostringstream progress;
    const Model model = train(training, held_out, small_options(), progress);
    const PairErrors errors = evaluate(model, held_out);
    // Requires enough partner pairs for their mean to say something; with a handful, one odd pair
    // could decide the checks below.
    ASSERT_GT(errors.partners, 20);
    // The hairpin partners of unseen chains stand out from every other pair.
    EXPECT_GT(errors.mean_partner, 0.6) << progress.str();
    EXPECT_LT(errors.mean_other, 0.05) << progress.str();
    // A model that knows only the separation cannot tell the partners apart so well.
    TrainOptions separation = small_options();
    separation.features = FeatureSet::separation;
    const PairErrors baseline = evaluate(train(training, held_out, separation, progress), held_out);
    EXPECT_LT(baseline.mean_partner, errors.mean_partner - 0.2);
    EXPECT_GT(baseline.loss, errors.loss);
}

TEST(Training, SameDataAndSeedGiveTheSameModelAnotherSeedAnother) {
    const std::vector<Chain> training = testing::planted_chains(8, 3);
    const std::vector<Chain> held_out = testing::planted_chains(2, 4, "h");
    TrainOptions options = small_options();
    // Three epochs will do, since the models are compared with each other and need not have
    // learned the rule.
    options.max_epochs = 3;
    std::ostringstream progress;
    const std::string first = model_text(train(training, held_out, options, progress));
    EXPECT_EQ(model_text(train(training, held_out, options, progress)), first);
    options.seed = 2;
    EXPECT_NE(model_text(train(training, held_out, options, progress)), first);
}

TEST(Training, NegativesAreSubsampledWithWeightsThatKeepTheirTotal) {
    const std::vector<Chain> chains = testing::planted_chains(20, 5);
    const std::vector<PairSample> all = pair_samples(chains, 1.0, 1);
    // A quarter of the other pairs is kept, each with weight 1 / 0.25 = 4: of 1000 pairs about 250
    // stay, and 250 * 4 gives 1000 again.
    const std::vector<PairSample> some = pair_samples(chains, 0.25, 1);
    double all_negative = 0.0, some_negative = 0.0;
    int all_positive = 0, some_positive = 0;
    for (const PairSample& s : all) {
        if (s.target > 0) {
            ++all_positive;
        } else {
            all_negative += s.weight;
        }
    }
    for (const PairSample& s : some) {
        if (s.target > 0) {
            ++some_positive;
        } else {
            some_negative += s.weight;
        }
        EXPECT_EQ(s.weight, s.target > 0 ? 1.0 : 4.0);
    }
    EXPECT_EQ(some_positive, all_positive);  // every partner pair is kept
    // The total matches on average and not exactly, because the draw decides how many pairs stay;
    // hence the leeway of a tenth.
    EXPECT_NEAR(some_negative / all_negative, 1.0, 0.1);
    EXPECT_LT(some.size(), all.size() / 2);
}

}  // namespace
}  // namespace hbm
