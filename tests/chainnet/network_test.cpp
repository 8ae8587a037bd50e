#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "chainnet/inputs.h"
#include "chainnet/model.h"
#include "chainnet/network.h"
#include "chainnet/training.h"
#include "common/checksum.h"
#include "common/protein_list.h"
#include "common/stop.h"
#include "tests/support/files.h"

namespace chainnet {
namespace {

const std::string kRoot = std::string(CHAINNET_EXAMPLES) + "/";

// The first `count` example chains from `first` on, with their targets.
std::vector<ChainData> example_chains(std::size_t first, std::size_t count) {
    const std::vector<std::string> names =
        secstruct::read_protein_list(kRoot + "proteins.list");
    std::vector<ChainData> chains;
    // The list must hold at least first + count names, as the index is not checked. Callers take
    // training and validation chains from ranges that do not overlap, such as 0 to 11 and 12 to
    // 15.
    for (std::size_t k = first; k < first + count; ++k) {
        chains.push_back(*read_training_data(kRoot, names[k], "chainnet"));
    }
    return chains;
}

TrainOptions small_options() {
    TrainOptions options;
    options.shape = {2, 12, 3};
    options.max_epochs = 3;
    options.batch = 4;
    options.rate = 0.003;
    return options;
}

Losses losses_of(const Network& network, const std::vector<ChainData>& chains) {
    // The identity order puts all chains into one batch, so two networks measured here see exactly
    // the same input and their losses can be compared.
    std::vector<std::size_t> order(chains.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    return network.losses(make_batch(chains, order, 0, chains.size(), true));
}

TEST(Training, LowersTheLossAndIsTheSameForTheSameSeed) {
    const auto training = example_chains(0, 12);
    const auto validation = example_chains(12, 4);
    const TrainOptions options = small_options();
    std::ostringstream progress1, progress2, progress3;
    const TrainResult first = train(training, validation, options, "s", progress1);
    ASSERT_TRUE(first.finished);
    // Comparing the model text asks for more than similar losses: with equal seeds, even the
    // written weights must agree. The run with seed 2 below shows that the seed does have an
    // effect.
    EXPECT_EQ(model_text(train(training, validation, options, "s", progress2).model),
              model_text(first.model));
    TrainOptions other = options;
    other.seed = 2;
    EXPECT_NE(model_text(train(training, validation, other, "s", progress3).model),
              model_text(first.model));

    // Built from a seed, the network has untrained weights; built from a weight list, it is the
    // trained one. Both are measured on the training chains.
    const Losses before = losses_of(Network(options.shape, options.seed), training);
    const Losses after = losses_of(Network(first.model.shape, first.model.weights), training);
    // The total must fall by more than a tenth. The state loss is checked separately, since a gain
    // in the other terms could hide a rise in it.
    EXPECT_LT(after.total(), 0.9 * before.total()) << progress1.str();
    EXPECT_LT(after.states, before.states);
}

// The default options (no weight decay, no dropout, a fixed step size) keep the model of a
// fixed small training to the bit: the digest is that of the model file the trainer wrote
// before those options existed (Debian's libtorch 1.13, one thread, on a CPU with AVX-512,
// whose kernels libtorch picks at run time: on another kind of CPU the bits may differ, and the
// test is skipped).
TEST(Training, DefaultOptionsKeepTheModelBytes) {
    if (!__builtin_cpu_supports("avx512f")) {
        GTEST_SKIP() << "the digest was recorded on a CPU with AVX-512";
    }
    const auto training = example_chains(0, 12);
    const auto validation = example_chains(12, 4);
    std::ostringstream progress;
    const TrainResult result = train(training, validation, small_options(), "s", progress);
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(secstruct::fnv1a_64(model_text(result.model))));
    EXPECT_STREQ(digest, "dc833d4d4413fa1e") << result.model.trained;
}

TEST(Training, StoppedAfterAnEpochResumesToTheSameModel) {
    const auto training = example_chains(0, 8);
    const auto validation = example_chains(8, 3);
    TrainOptions options = small_options();
    std::ostringstream progress;
    const std::string whole = model_text(train(training, validation, options, "s", progress).model);

    test_support::TempDir dir;
    options.checkpoint = dir / "m.checkpoint";
    options.stop_after = 1;
    EXPECT_FALSE(train(training, validation, options, "s", progress).finished);
    ASSERT_TRUE(std::filesystem::exists(options.checkpoint));
    options.stop_after = 2;
    EXPECT_FALSE(train(training, validation, options, "s", progress).finished);
    options.stop_after = 0;
    const TrainResult resumed = train(training, validation, options, "s", progress);
    ASSERT_TRUE(resumed.finished);
    EXPECT_EQ(model_text(resumed.model), whole);
    EXPECT_NE(progress.str().find("resumed from " + options.checkpoint + " after epoch 2"),
              std::string::npos)
        << progress.str();

    // A checkpoint of other settings, or a damaged one, is refused rather than resumed.
    options.stop_after = 1;
    train(training, validation, options, "s", progress);
    options.stop_after = 0;
    try {
        train(training, validation, options, "other settings", progress);
        ADD_FAILURE() << "a checkpoint of other settings was resumed";
    } catch (const secstruct::Stop& stop) {
        EXPECT_NE(stop.message.find("made with other settings"), std::string::npos) << stop.message;
    }
    const std::string good = test_support::file_text(options.checkpoint);
    std::string damaged = good;
    damaged[good.size() / 2] ^= 1;
    std::string older = good;
    older.replace(0, older.find('\n'), "chainnet checkpoint 1");  // before the step size was in it
    const struct {
        std::string text, message;
    } refused[] = {{damaged, "the file is damaged"},
                   {older, "a checkpoint of another format (not chainnet checkpoint 2)"}};
    for (const auto& c : refused) {
        test_support::write_file(options.checkpoint, c.text);
        try {
            train(training, validation, options, "s", progress);
            ADD_FAILURE() << "resumed: " << c.message;
        } catch (const secstruct::Stop& stop) {
            EXPECT_NE(stop.message.find(c.message), std::string::npos) << stop.message;
        }
    }
}

TEST(Training, WithDropoutAndDecayIsRepeatableAndResumesToTheSameModel) {
    const auto training = example_chains(0, 8);
    const auto validation = example_chains(8, 3);
    TrainOptions options = small_options();
    options.max_epochs = 5;
    options.rate = 0.05;  // large enough for a worse epoch, whose step size is halved
    options.rate_patience = 1;
    options.regularisation = {0.05, 0.2};
    std::ostringstream progress;
    const std::string whole = model_text(train(training, validation, options, "s", progress).model);
    EXPECT_EQ(model_text(train(training, validation, options, "s", progress).model), whole);
    EXPECT_NE(model_text(train(training, validation, small_options(), "s", progress).model), whole);
    EXPECT_NE(whole.find(" weight_decay 0.05 dropout 0.2 rate_patience 1 final_rate "),
              std::string::npos);
    // The step size was halved before the last epoch, so the resumed runs below carry it over.
    EXPECT_NE(progress.str().find("rate now 0.025"), std::string::npos) << progress.str();

    // Stopped after each of the first epochs, the step size and the masks go on as in one run.
    test_support::TempDir dir;
    options.checkpoint = dir / "m.checkpoint";
    std::ostringstream pieces;
    for (int epoch = 1; epoch < options.max_epochs; ++epoch) {
        options.stop_after = epoch;
        EXPECT_FALSE(train(training, validation, options, "s", pieces).finished);
    }
    options.stop_after = 0;
    EXPECT_EQ(model_text(train(training, validation, options, "s", pieces).model), whole)
        << pieces.str();
}

// Stopping on Q3 keeps the epoch of the highest validation Q3, whatever its loss, and says so in
// the model.
TEST(Training, StoppingOnQ3KeepsTheMostAccurateEpoch) {
    const auto training = example_chains(0, 8);
    const auto validation = example_chains(8, 3);
    TrainOptions options = small_options();
    options.max_epochs = 6;
    options.patience = 6;
    options.stop_on = TrainOptions::StopOn::q3;
    std::ostringstream progress;
    const TrainResult result = train(training, validation, options, "s", progress);
    std::istringstream lines(progress.str());
    std::string line;
    int epoch = 0, marked = 0;
    double best_q3 = -1.0, marked_q3 = -1.0;
    while (std::getline(lines, line)) {
        if (line.rfind("epoch ", 0) != 0) {
            continue;
        }
        ++epoch;
        const double q3 = std::stod(line.substr(line.find("Q3 ") + 3));
        best_q3 = std::max(best_q3, q3);
        if (line.find("  *") != std::string::npos) {
            marked = epoch;
            marked_q3 = q3;
        }
    }
    ASSERT_EQ(epoch, 6) << progress.str();
    EXPECT_EQ(marked_q3, best_q3) << progress.str();
    EXPECT_NE(result.model.trained.find("best_epoch " + std::to_string(marked) + " "),
              std::string::npos)
        << result.model.trained;
    EXPECT_NE(result.model.trained.find(" stop_on q3"), std::string::npos);
}

// Weight decay is decoupled and leaves the biases alone: one step from the same weights and
// batch differs from plain Adam's by -rate x decay x the weight before the step.
TEST(Optimiser, DecaysTheConvolutionWeightsApartFromTheGradient) {
    const auto chains = example_chains(0, 3);
    const Shape shape{2, 6, 3};
    const Batch batch = make_batch(chains, {0, 1, 2}, 0, 3, true);
    const double rate = 0.01, decay = 0.5;
    Network plain(shape, 5), decayed(shape, 5);
    const std::vector<float> before = plain.weights();
    Optimiser(plain, rate).step(batch);
    Optimiser(decayed, rate, {decay, 0.0}).step(batch);
    const std::vector<float> a = plain.weights(), b = decayed.weights();
    // The biases: each convolution's last `out` values (weights(): weight, then bias).
    std::vector<bool> bias(a.size(), false);
    std::size_t at = 0;
    const auto conv = [&](int in, int out, int width) {
        at += static_cast<std::size_t>(in * out * width);
        for (int k = 0; k < out; ++k) {
            bias[at++] = true;
        }
    };
    conv(kInputs, shape.channels, 1);
    for (int k = 0; k < 2 * shape.blocks; ++k) {
        conv(shape.channels, shape.channels, shape.kernel);
    }
    conv(shape.channels, kOutputs, 1);
    ASSERT_EQ(at, a.size());
    int decayed_count = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (bias[k]) {
            ASSERT_EQ(a[k], b[k]) << "bias " << k;
        } else {
            ASSERT_NEAR(b[k] - a[k], -rate * decay * before[k], 1e-6) << "weight " << k;
            decayed_count += std::fabs(before[k]) > 1e-2 ? 1 : 0;
        }
    }
    EXPECT_GT(decayed_count, 100);
}

TEST(Network, GivesAChainTheSameOutputsAloneAsPaddedInABatch) {
    const auto chains = example_chains(20, 3);
    ASSERT_NE(chains[0].length(), chains[1].length());
    const Network network(Shape{3, 8, 5}, 7);
    // Padded in one batch to the longest, each chain's values agree with its own: the padding
    // leaks nothing (the sums' order may differ in the last bits).
    const std::vector<std::size_t> order{0, 1, 2};
    const Batch batch = make_batch(chains, order, 0, chains.size(), false);
    const std::vector<float> together = network.predict(batch);
    const auto length = static_cast<std::size_t>(batch.length);
    // predict_chains predicts each chain alone: the same bits among others as by itself.
    const auto each = predict_chains(network, chains);
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const auto alone = predict_chains(network, {chains[c]});
        ASSERT_EQ(alone[0].size(), chains[c].length() * kOutputs);
        EXPECT_EQ(alone[0], each[c]) << "chain " << c;
        for (std::size_t k = 0; k < alone[0].size(); ++k) {
            ASSERT_NEAR(alone[0][k], together[c * length * kOutputs + k], 1e-5)
                << "chain " << c << " value " << k;
        }
    }
}

TEST(ModelFile, ReloadsToTheSameOutputs) {
    const auto chains = example_chains(30, 4);
    const Network network(Shape{2, 10, 3}, 3);
    const Model model{network.shape(), network.weights(), "test"};
    const Model read = parse_model(model_text(model), "m");
    // Equality is exact here and for the outputs: the text form must keep every weight without
    // rounding loss.
    EXPECT_EQ(read.weights, model.weights);
    EXPECT_EQ(read.trained, "test");
    EXPECT_EQ(predict_chains(Network(read.shape, read.weights), chains),
              predict_chains(network, chains));
}

TEST(ModelFile, RefusesADamagedOrForeignFile) {
    const Network network(Shape{1, 4, 3}, 1);
    const std::string good = model_text({network.shape(), network.weights(), ""});
    std::string flipped = good;
    // The replacement always differs from the old character: a 1 becomes 2 and anything else
    // becomes 1. The cut text below loses its second half and with it the closing checksum line.
    flipped[good.size() / 2] = flipped[good.size() / 2] == '1' ? '2' : '1';
    const std::string cut = good.substr(0, good.size() / 2);
    // Each case has its own expected reason. The last one changes only the first line, and must be
    // reported as an unsupported version rather than as damage.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {flipped, "the checksum does not match the content: the file is damaged"},
        {cut, "does not end with its checksum line"},
        {"quorel-upstream model 1\nend\nchecksum 0000000000000000\n",
         "is not a chainnet model file"},
        {"chainnet model 2\n" + good.substr(good.find('\n') + 1), "model format version 2"},
    };
    for (const auto& c : cases) {
        try {
            parse_model(c.text, "m.model");
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const secstruct::Stop& stop) {
            EXPECT_NE(stop.message.find("model error: file m.model"), std::string::npos);
            EXPECT_NE(stop.message.find(c.message), std::string::npos) << stop.message;
        }
    }
}

}  // namespace
}  // namespace chainnet
