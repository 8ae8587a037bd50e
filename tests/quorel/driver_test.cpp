/*
 * Tests the parts of the training driver that need no network: reading the seed offset from the
 * command line, the epoch loop with its early stop, and the progress line. The epoch loop reaches
 * training, saving and reporting only through hooks, so EpochScript replaces them with a scripted
 * series of validation accuracies and recorders. The tests then compare what was recorded with the
 * outcome run_epochs returns.
 */
#include "quorel/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/stop.h"

namespace quorel {
namespace {

// Only the first value counts, so "7 8" gives 7, and a null argument gives the default 7. Rounding
// comes before the range check: 2147483647.4 is above the largest 32-bit integer but rounds to it
// and is accepted.
TEST(SeedOffset, OneRealReadFreeFormatAndRoundedHalvesAwayFromZero) {
    struct Case {
        const char* argument;
        int32_t offset;
    };
    const Case cases[] = {
        {nullptr, 7},   {"12", 12},
        {"3.7", 4},     {"-2.5", -3},
        {"3.5", 4},     {"-0.5", -1},
        {"0.49", 0},    {"7 8", 7},
        {"7,x", 7},     {"  5  ", 5},
        {"1.5D0", 2},   {"-2147483648.4", -2147483648},
        {"+2.5e1", 25}, {"2147483647.4", 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(seed_offset_from(c.argument), c.offset) << (c.argument ? c.argument : "none");
    }
}

// The last two cases lie just past the limits: 2147483647.5 rounds away from zero to 2147483648,
// which no longer fits. Infinity counts as out of range, while NaN counts as no number.
TEST(SeedOffset, TextThatIsNoNumberOrOutOfRangeIsARefusal) {
    struct Case {
        const char* argument;
        const char* says;
    };
    const Case cases[] = {
        {"abc", "is not a number"},
        {"", "is not a number"},
        {"   ", "is not a number"},
        {"'5'", "is not a number"},
        {",", "is not a number"},
        {"/", "is not a number"},
        {"NaN", "is not a number"},
        {"5x", "is not a number"},
        {"Inf", "is out of range"},
        {"1e300", "is out of range"},
        {"2147483647.5", "is out of range"},
        {"-2147483648.5", "is out of range"},
    };
    for (const Case& c : cases) {
        try {
            seed_offset_from(c.argument);
            ADD_FAILURE() << "accepted \"" << c.argument << "\"";
        } catch (const secstruct::Stop& stop) {
            EXPECT_EQ(stop.status, 1);
            // rfind with position 0 matches only at the start, so this requires the message to
            // begin with the quoted argument.
            EXPECT_EQ(
                stop.message.rfind(
                    "read error: command-line argument \"" + std::string(c.argument) + "\"", 0),
                0u)
                << stop.message;
            EXPECT_NE(stop.message.find(c.says), std::string::npos) << stop.message;
            EXPECT_EQ(stop.message.back(), '\n');
        }
    }
}

// Runs the epoch loop on a scripted series of validation accuracies and records what it does.
struct EpochScript {
    // Must hold at least one value if any epoch runs, because the last one is repeated once the
    // script is used up.
    std::vector<double> valid;  // validation accuracy of epoch 1, 2, ...
    int32_t max_epochs = 0;

    std::vector<int64_t> saved_at;
    std::vector<std::string> epoch_lines;
    std::vector<std::string> stop_lines;
    int64_t epochs_run = 0;

    PhaseEpochs run() {
        PhaseHooks hooks;
        hooks.run_epoch = [this](int64_t epoch) {
            // save_best receives no epoch number, so the hook for it relies on this value; an
            // epoch must be run before it is saved.
            epochs_run = epoch;
            const std::size_t i = static_cast<std::size_t>(epoch - 1);
            const double v = i < valid.size() ? valid[i] : valid.back();
            // The order is the one in the report line: the scripted validation accuracy is in the
            // middle, between two constants.
            return EpochAccuracies{0.5, v, 0.25};
        };
        hooks.save_best = [this] { saved_at.push_back(epochs_run); };
        hooks.epoch_report = [this](const std::string& line) { epoch_lines.push_back(line); };
        hooks.stop_report = [this](const std::string& line) { stop_lines.push_back(line); };
        Progress quiet(false);
        return run_epochs(max_epochs, 321, hooks, quiet);
    }
};

// An epoch that does not beat the best is a stall, and the 101st in a row stops the loop. With the
// best at 40, epochs 41 to 140 are 100 stalls and 141 is the last. NaN never compares as greater,
// so that run stalls from the start and stops at 101 with best epoch 0.
TEST(RunEpochs, StrictImprovementSavesAndOneHundredOneStallsStop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> best_at_40(200, 0.5);
    best_at_40[39] = 0.7;
    struct Case {
        const char* what;
        std::vector<double> valid;
        int32_t max_epochs;
        std::vector<int64_t> saved_at;
        // The stopping epoch after an early stop, otherwise one past the last epoch. Limits of 102
        // and 101 therefore both end with 102, and only the stopped flag tells them apart.
        int64_t epoch;  // epoch value after the loop
        int64_t best_epoch;
        bool stopped;
    };
    const Case cases[] = {
        {"one epoch always improves", {0.0}, 1, {1}, 2, 1, false},
        {"equal is no improvement", {0.5, 0.5, 0.6, 0.6, 0.55}, 5, {1, 3}, 6, 3, false},
        {"worked example: best at 40", best_at_40, 1000, {1, 40}, 141, 40, true},
        {"stall reaches 101 on the last epoch", {0.5}, 102, {1}, 102, 1, true},
        {"loop runs out one stall short", {0.5}, 101, {1}, 102, 1, false},
        {"no validation residue never improves", {nan}, 300, {}, 101, 0, true},
        {"max_epochs 0 runs nothing", {0.5}, 0, {}, 1, 0, false},
        {"max_epochs below 0 runs nothing", {0.5}, -4, {}, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EpochScript script;
        script.valid = c.valid;
        script.max_epochs = c.max_epochs;
        const PhaseEpochs outcome = script.run();
        EXPECT_EQ(script.saved_at, c.saved_at);
        EXPECT_EQ(outcome.epoch, c.epoch);
        EXPECT_EQ(outcome.best_epoch, c.best_epoch);
        EXPECT_EQ(outcome.stopped_early, c.stopped);
        // Undoes that difference to get the number of epochs really run, each of which must have
        // produced one report line.
        const int64_t ran = c.max_epochs < 1 ? 0 : (c.stopped ? c.epoch : c.max_epochs);
        EXPECT_EQ(static_cast<int64_t>(script.epoch_lines.size()), ran);
        EXPECT_EQ(script.stop_lines.size(), c.stopped ? 1u : 0u);
    }
}

TEST(RunEpochs, ReportsEveryEpochAndTheStopLine) {
    EpochScript script;
    script.valid = {0.5, 0.75};
    script.max_epochs = 500;
    const PhaseEpochs outcome = script.run();
    // The best comes at epoch 2, so epochs 3 to 103 are the 101 stalls that end the run.
    ASSERT_EQ(script.epoch_lines.size(), 103u);
    EXPECT_EQ(script.epoch_lines[1], "     2        0.5000        0.7500        0.2500\n");
    ASSERT_EQ(script.stop_lines.size(), 1u);
    // The middle number is the 321 that the script passes to run_epochs.
    EXPECT_EQ(script.stop_lines[0], "          103         321       0.75000000000000000\n");
    EXPECT_EQ(outcome.best, 0.75);
}

TEST(ProgressLine, ShowsPhaseEpochValidationBestAndPace) {
    ProgressStatus status;
    status.phase = "main";
    status.epoch = 1;
    status.max_epochs = 3000;
    // Before any epoch has finished, the validation, best and pace parts are left out. The phase
    // is padded to six characters, the length of "filter", so both phases line up.
    EXPECT_EQ(progress_text(status), "main   epoch 1/3000");
    status.epoch = 12;
    status.last_valid = 0.61234;
    status.best = 0.6234;
    status.best_epoch = 9;
    status.seconds_per_epoch = 3.214;
    EXPECT_EQ(progress_text(status),
              "main   epoch 12/3000  validation 0.6123  best 0.6234 (epoch 9)  3.21 s/epoch");
}

TEST(ProgressLine, WritesToStandardErrorOnlyWhenEnabled) {
    for (const bool enabled : {false, true}) {
        std::ostringstream captured;
        // Redirects cerr for this pass; the old buffer must be put back before captured is
        // destroyed, or cerr would keep a dangling pointer.
        std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
        {
            // Lives in an inner block so that its destructor, which erases the line, runs while
            // the output is still captured.
            Progress progress(enabled);
            progress.phase_started("filter", 2);
            progress.epoch_started(1);
            progress.epoch_ended(0.5, 0.5, 1);
            progress.epoch_started(2);
        }
        std::cerr.rdbuf(old);
        if (enabled) {
            // Only the start is compared, since a measured pace may follow. Nothing appears
            // between the two epoch texts, so epoch_ended stores its figures for the next line
            // without writing.
            EXPECT_EQ(captured.str().rfind("\rfilter epoch 1/2\033[K\rfilter epoch 2/2  validation "
                                           "0.5000  best 0.5000 (epoch 1)",
                                           0),
                      0u);
            // The line is removed at the end.
            EXPECT_EQ(captured.str().substr(captured.str().size() - 4), "\r\033[K");
        } else {
            EXPECT_EQ(captured.str(), "");
        }
    }
}

}  // namespace
}  // namespace quorel
