// The frame of the networks' checkpointed training, over a fake network whose steps depend on its
// weights, its optimiser's state and its step size, and whose validation losses are set by epoch.
#include "common/training_frame.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/stop.h"
#include "tests/support/files.h"

namespace secstruct {
namespace {

using test_support::file_text;
using test_support::TempDir;
using test_support::write_file;

// Validation losses of epochs 1 to 7: lower, lower, higher, lowest, then three higher.
const std::vector<double> kValidationLosses = {5.0, 4.0, 4.5, 3.0, 3.5, 3.6, 3.7};

class FakeNetwork final : public TrainedNetwork {
  public:
    explicit FakeNetwork(double rate, std::size_t weight_count = 3)
        : rate_(rate), weights_(weight_count, 1.0f) {}

    Loss train_epoch(int epoch) override {
        epoch_ = epoch;
        for (int step = 0; step < 2; ++step) {
            ++steps_;
            for (float& w : weights_) {
                w = 0.5f * w + static_cast<float>(rate_ * steps_) + 0.25f * static_cast<float>(epoch);
            }
        }
        return {weights_[0], " (fake)"};
    }
    Loss validate() override {
        return {kValidationLosses.at(static_cast<std::size_t>(epoch_ - 1)), "  scores"};
    }
    std::string timing(double, double) const override { return "  TIME"; }
    std::vector<float> weights() const override { return weights_; }
    void set_weights(const std::vector<float>& weights) override { weights_ = weights; }
    std::string optimiser_state() const override { return std::to_string(steps_); }
    void restore_optimiser(const std::string& bytes) override { steps_ = std::stoi(bytes); }
    void set_rate(double rate) override { rate_ = rate; }

    // Minus the accuracies of epochs 1 to 7, when set: the best epoch is then 6, not 4.
    double criterion(const Loss& validation) const override {
        static const std::vector<double> accuracies = {0.5, 0.6, 0.6, 0.7, 0.7, 0.8, 0.75};
        return by_accuracy ? -accuracies.at(static_cast<std::size_t>(epoch_ - 1))
                           : validation.loss;
    }
    bool by_accuracy = false;

  private:
    double rate_;
    std::vector<float> weights_;
    int steps_ = 0;
    int epoch_ = 0;
};

const CheckpointFormat kWithRate{"test checkpoint", 2, "test checkpoint", true};
const CheckpointFormat kFixedRate{"test fixed checkpoint", 1, "test fixed checkpoint", false};

EpochOptions options_of(const CheckpointFormat& format) {
    EpochOptions options;
    options.max_epochs = 10;
    options.validating = true;
    options.patience = 3;
    options.rate = 0.5;
    options.rate_patience = format.holds_rate ? 1 : 0;
    return options;
}

// The progress without the lines of stopping and resuming.
std::string epoch_lines(const std::string& progress) {
    std::istringstream in(progress);
    std::string kept, line;
    while (std::getline(in, line)) {
        if (line.rfind("epoch ", 0) == 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

// Stopped after every epoch and resumed each time by a new network (as a new process would),
// a training reaches the weights, epochs, step size and progress lines of an unbroken one: the
// best epoch's weights, after early stopping, with the step size halved after each worse epoch.
TEST(TrainingFrame, ARunStoppedAfterEveryEpochEndsAsAnUnbrokenOne) {
    for (const CheckpointFormat& format : {kWithRate, kFixedRate}) {
        SCOPED_TRACE(std::string(format.name));
        const EpochOptions options = options_of(format);
        FakeNetwork whole_network(options.rate);
        std::ostringstream whole_progress;
        const TrainOutcome whole =
            train_epochs(whole_network, options, format, "s", whole_progress);
        ASSERT_TRUE(whole.finished);
        EXPECT_EQ(whole.epochs, 7);  // three epochs without a lower loss after epoch 4
        EXPECT_EQ(whole.best_epoch, 4);
        EXPECT_NE(whole.weights, whole_network.weights());
        if (format.holds_rate) {
            EXPECT_EQ(whole.rate, 0.5 / 16);
            EXPECT_NE(whole_progress.str().find("  validation 4.50000  scores  TIME  rate now 0.25\n"),
                      std::string::npos)
                << whole_progress.str();
        }
        EXPECT_NE(whole_progress.str().find("epoch   4  train "), std::string::npos);
        EXPECT_NE(whole_progress.str().find("  validation 3.00000  scores  TIME  *\n"),
                  std::string::npos)
            << whole_progress.str();

        TempDir dir;
        EpochOptions pieces = options;
        pieces.checkpoint = dir / "c.checkpoint";
        std::ostringstream progress;
        for (int epoch = 1; epoch < whole.epochs; ++epoch) {
            pieces.stop_after = epoch;
            FakeNetwork network(options.rate);
            EXPECT_FALSE(train_epochs(network, pieces, format, "s", progress).finished);
        }
        pieces.stop_after = 0;
        FakeNetwork network(options.rate);
        const TrainOutcome resumed = train_epochs(network, pieces, format, "s", progress);
        ASSERT_TRUE(resumed.finished);
        EXPECT_EQ(resumed.weights, whole.weights);
        EXPECT_EQ(resumed.epochs, whole.epochs);
        EXPECT_EQ(resumed.best_epoch, whole.best_epoch);
        EXPECT_EQ(resumed.rate, whole.rate);
        EXPECT_EQ(epoch_lines(progress.str()), whole_progress.str());
        EXPECT_NE(progress.str().find("resumed from " + pieces.checkpoint + " after epoch 6\n"),
                  std::string::npos);
        EXPECT_EQ(file_text(pieces.checkpoint).rfind(std::string(format.name) + " " +
                                                      std::to_string(format.version) +
                                                      "\nsettings s\nepoch 7 best_epoch 4 ",
                                                  0),
                  0u);
    }
}

// A network's own criterion, not the loss, chooses the best epoch, its weights and the patience.
TEST(TrainingFrame, TheNetworksCriterionChoosesTheBestEpoch) {
    EpochOptions options = options_of(kWithRate);
    options.max_epochs = 7;
    options.patience = 3;  // by the loss it would stop after epoch 7 all the same
    FakeNetwork network(options.rate);
    network.by_accuracy = true;
    std::ostringstream progress;
    const TrainOutcome outcome = train_epochs(network, options, kWithRate, "s", progress);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.best_epoch, 6);  // the loss is lowest at epoch 4
    EXPECT_EQ(outcome.epochs, 7);
    FakeNetwork six(options.rate);
    six.by_accuracy = true;
    EpochOptions six_epochs = options;
    six_epochs.max_epochs = 6;
    EXPECT_EQ(train_epochs(six, six_epochs, kWithRate, "s", progress).weights, outcome.weights);
    EXPECT_NE(progress.str().find("  validation 3.60000  scores  TIME  *\n"), std::string::npos)
        << progress.str();
}

// A checkpoint that does not belong to the run is refused, with what is wrong with it.
TEST(TrainingFrame, RefusesACheckpointOfAnotherRun) {
    TempDir dir;
    EpochOptions options = options_of(kWithRate);
    options.checkpoint = dir / "c.checkpoint";
    options.stop_after = 1;
    FakeNetwork first(options.rate);
    std::ostringstream progress;
    train_epochs(first, options, kWithRate, "s", progress);
    const std::string good = file_text(options.checkpoint);
    std::string damaged = good;
    damaged[good.size() / 2] ^= 1;
    std::string older = good;
    older.replace(0, good.find('\n'), "test checkpoint 1");
    const struct {
        std::string text, settings;
        std::size_t weight_count;
        std::string message;
    } cases[] = {
        {good, "other", 3, "it was made with other settings or other chains"},
        {good, "s", 4, "its weights do not fit the network"},
        {damaged, "s", 3, "the checksum does not match the content: the file is damaged"},
        {older, "s", 3, "a checkpoint of another format (not test checkpoint 2)"},
        {"something else\n", "s", 3, "not a test checkpoint"},
    };
    for (const auto& c : cases) {
        write_file(options.checkpoint, c.text);
        FakeNetwork network(options.rate, c.weight_count);
        try {
            train_epochs(network, options, kWithRate, c.settings, progress);
            ADD_FAILURE() << "resumed: " << c.message;
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.message, "checkpoint error: file " + options.checkpoint + ": " +
                                        c.message + "; remove it to train from the start\n");
        }
        EXPECT_EQ(file_text(options.checkpoint), c.text);  // left as it was
    }
}

}  // namespace
}  // namespace secstruct
