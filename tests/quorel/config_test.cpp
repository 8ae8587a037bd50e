#include "quorel/config.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/stop.h"
#include "tests/support/files.h"

namespace quorel {
namespace {

using test_support::TempDir;
using test_support::write_file;

std::string config_text(int32_t n_requested, int32_t fold, const std::string& test_fraction,
                        const std::string& list = "'proteins.list'") {
    return "5\n" + std::to_string(n_requested) + "\n0\n0.01\n0.9\n1.0\n2.0\n" +
           std::to_string(fold) + "\n" + test_fraction + "\n" + list + " quorel\n";
}

// A list of n lines "line1" .. "lineN", so a name shows its list line.
std::string numbered_list(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += "line" + std::to_string(i) + "\n";
    }
    return text;
}

// An empty optional means the file is not written at all, which differs from an empty file and is
// how the missing-file cases are made.
struct RunFiles {
    std::optional<std::string> config;
    std::optional<std::string> list;  // written as proteins.list
};

// Receives the values getdefs returns through reference arguments; the -1 defaults make a number
// that was never set show up in a comparison.
struct Settings {
    std::string results_file;
    int32_t max_epochs = -1;
    int32_t n_requested = -1;
    int32_t fold = -1;
};

// Runs getdefs in a scratch run directory holding the given files.
Settings run_getdefs(TrainerState& state, const TempDir& dir, const RunFiles& files) {
    if (files.config) {
        write_file(dir / "quorel.in", *files.config);
    }
    if (files.list) {
        write_file(dir / "proteins.list", *files.list);
    }
    state.settings.run_dir = dir.str();
    Settings s;
    getdefs(state, s.results_file, s.max_epochs, s.n_requested, s.fold);
    return s;
}

// List lines in set order for a test block first..last of n lines.
std::vector<int32_t> expected_order(int32_t n, int32_t first, int32_t last) {
    // Builds the expectation independently of the code under test: all lines outside the block in
    // list order, then the block. For n = 4 and block 2..2 this gives 1, 3, 4, 2. With last =
    // first - 1 the block is empty and the plain list order results.
    std::vector<int32_t> order;
    for (int32_t j = 1; j <= n; ++j) {
        if (j < first || j > last) {
            order.push_back(j);
        }
    }
    for (int32_t j = first; j <= last; ++j) {
        order.push_back(j);
    }
    return order;
}

// Halves matter because the set sizes are rounded products: 5% of 30 proteins is 1.5 and must give
// 2 validation proteins. The negative cases tell this rule from rounding halves up, which would
// turn -2.5 into -2.
TEST(ConfigTest, NintRoundsHalvesAwayFromZero) {
    const struct {
        double x;
        int32_t n;
    } cases[] = {{0.0, 0},   {0.5, 1},   {1.5, 2},   {1.4999, 1}, {45.0, 45},
                 {-0.5, -1}, {-2.5, -3}, {-0.49, 0}, {99.5, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(nint(c.x), c.n) << c.x;
    }
}

TEST(ConfigTest, ReadsTheTenLinesWithRemarksBlankLinesAndSlashes) {
    TempDir dir;
    auto state = std::make_unique<TrainerState>();
    state->training.learn.momentum = 0.75;  // line 5 holds only a slash: the value stays
    const std::string config =
        "7   epochs, then a remark\n"
        "\n"
        "  4 proteins\n"
        "3\n"
        "0.002d0 learn rate\n"
        "/ momentum left as it was\n"
        "1.5,gain\n"
        "2.0E0\n"
        "2 fold\n"
        "0.25\n"
        "\"proteins.list\" 'quorel' the list and the run stem\n";
    const Settings s = run_getdefs(*state, dir, {config, numbered_list(4)});
    EXPECT_EQ(s.results_file, "quorel.valdav");
    EXPECT_EQ(s.max_epochs, 7);
    EXPECT_EQ(s.n_requested, 4);
    EXPECT_EQ(s.fold, 2);
    EXPECT_EQ(state->training.learn.learn_rate, 0.002);
    EXPECT_EQ(state->training.learn.momentum, 0.75);
    EXPECT_EQ(state->networks.gain, 1.5);
    EXPECT_EQ(state->networks.dcays.decay_scale, 2.0);
    EXPECT_EQ(state->training.misc.test_fraction, 0.25);
    EXPECT_EQ(state->data.sinout.n_proteins, 4);
    EXPECT_EQ(state->data.sinout.protein_order, (std::vector<int32_t>{1, 3, 4, 2}));
}

TEST(ConfigTest, WorkedExampleOfAThousandLinesFoldThree) {
    TempDir dir;
    auto state = std::make_unique<TrainerState>();
    run_getdefs(*state, dir, {config_text(1000, 3, "0.1"), numbered_list(1000)});
    const Sinout& s = state->data.sinout;
    EXPECT_EQ(s.n_proteins, 1000);
    EXPECT_EQ(s.n_trainval, 900);
    EXPECT_EQ(s.n_train, 855);
    EXPECT_EQ(s.protein_order, expected_order(1000, 201, 300));
    // Validation set: lines 956-1000; names follow the order.
    EXPECT_EQ(s.protein_order[855], 956);
    ASSERT_EQ(s.protein_names.size(), 1000u);
    for (std::size_t k = 0; k < s.protein_names.size(); ++k) {
        EXPECT_EQ(s.protein_names[k], "line" + std::to_string(s.protein_order[k]));
    }
}

TEST(ConfigTest, ThirtySevenProteinsStepTheTestBlockThroughTheList) {
    const struct {
        int32_t fold;
        int32_t first, last;  // the test block
    } cases[] = {{1, 1, 7}, {2, 9, 15}, {3, 16, 22}, {4, 24, 30}, {5, 31, 37}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fold);
        TempDir dir;
        auto state = std::make_unique<TrainerState>();
        run_getdefs(*state, dir, {config_text(37, c.fold, "0.2"), numbered_list(37)});
        const Sinout& s = state->data.sinout;
        EXPECT_EQ(s.n_proteins, 37);
        EXPECT_EQ(s.n_trainval, 30);
        EXPECT_EQ(s.n_train, 28);
        EXPECT_EQ(s.protein_order, expected_order(37, c.first, c.last));
        if (c.fold == 2) {
            // Order 1-8, 16-37, 9-15; the validation set is lines 36 and 37.
            EXPECT_EQ(s.protein_order[28], 36);
            EXPECT_EQ(s.protein_order[29], 37);
        }
    }
}

TEST(ConfigTest, ListLinesAreUsedWholeAndOnlyTheRequestedHead) {
    TempDir dir;
    auto state = std::make_unique<TrainerState>();
    const std::string long_name(150, 'x');
    const std::string list = "a\n\nb   \t\r\n" + long_name + "\nunused1\nunused2";
    // 4 of 6 lines, test_fraction 0.25: one test protein, the block at line 1.
    run_getdefs(*state, dir, {config_text(4, 1, "0.25"), list});
    const Sinout& s = state->data.sinout;
    EXPECT_EQ(s.n_proteins, 4);
    EXPECT_EQ(s.n_trainval, 3);
    EXPECT_EQ(s.n_train, 3);
    EXPECT_EQ(s.protein_order, (std::vector<int32_t>{2, 3, 4, 1}));
    EXPECT_EQ(s.protein_names, (std::vector<std::string>{"", "b", long_name, "a"}));
}

TEST(ConfigTest, ShortListUsesTheFullSetWithAMessage) {
    TempDir dir;
    auto state = std::make_unique<TrainerState>();
    ::testing::internal::CaptureStdout();
    const Settings s = run_getdefs(*state, dir, {config_text(40, 1, "0.2"), numbered_list(12)});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              " Protein set too small for number of proteins selected, using full set.\n");
    EXPECT_EQ(s.n_requested, 40);
    EXPECT_EQ(state->data.sinout.n_proteins, 12);
    EXPECT_EQ(state->data.sinout.n_trainval, 10);  // n_test = NINT(2.4) = 2
    EXPECT_EQ(state->data.sinout.n_train, 9);      // n_valid = NINT(0.5) = 1
}

TEST(ConfigTest, EmptySetsAreAccepted) {
    const struct {
        int32_t n_requested;
        int32_t fold;
        const char* test_fraction;
        int32_t n_train, n_trainval, n_proteins;
    } cases[] = {
        {0, 1, "0.2", 0, 0, 0},
        {-3, 1, "0.2", 0, 0, 0},
        // No test set: any fold leaves the list order.
        {8, 0, "0", 8, 8, 8},
        {8, 99, "0.0", 8, 8, 8},
        // All proteins in the test set.
        {8, 1, "1", 0, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n_requested << " " << c.fold);
        TempDir dir;
        auto state = std::make_unique<TrainerState>();
        run_getdefs(*state, dir,
                    {config_text(c.n_requested, c.fold, c.test_fraction), numbered_list(8)});
        const Sinout& s = state->data.sinout;
        EXPECT_EQ(s.n_train, c.n_train);
        EXPECT_EQ(s.n_trainval, c.n_trainval);
        EXPECT_EQ(s.n_proteins, c.n_proteins);
        EXPECT_EQ(s.protein_order, expected_order(c.n_proteins, 1, c.n_proteins - c.n_trainval));
    }
}

TEST(ConfigTest, MoreThan2640ProteinsAndLongPathsAreNotCut) {
    TempDir dir;
    auto state = std::make_unique<TrainerState>();
    // The list lies in a folder whose name alone is longer than 120 characters.
    const std::string folder(130, 'd');
    write_file(dir / (folder + "/proteins.list"), numbered_list(3000));
    run_getdefs(*state, dir, {config_text(3000, 10, "0.1", "'" + folder + "/proteins.list'"), {}});
    const Sinout& s = state->data.sinout;
    EXPECT_EQ(s.n_proteins, 3000);
    EXPECT_EQ(s.protein_order, expected_order(3000, 2701, 3000));
    EXPECT_EQ(s.protein_names.back(), "line3000");
}

// Each case spoils one thing in an otherwise usable run directory. The upper fold limit in the
// messages is the last fold whose block still fits: with 10 proteins and fraction 0.3, fold 3 ends
// at 9 but fold 4 would end at 12.
TEST(ConfigTest, FailuresEndTheRunWithStatusOne) {
    const std::string good_list = numbered_list(37);
    const struct {
        const char* what;
        RunFiles files;
        std::string message;  // expected text, or a part of it when `exact` is false
        // When false, the message is only searched for the text, so a scratch directory's changing
        // path in front of it does not matter.
        bool exact;
    } cases[] = {
        {"missing configuration",
         {std::nullopt, good_list},
         "quorel.in cannot be opened for reading: a run folder needs the configuration quorel.in "
         "and the protein list it names (see quorel --help)\n",
         false},
        {"list path without quotes",
         {config_text(37, 1, "0.2", "lists/p.list"), good_list},
         "/lists cannot be opened for reading: line 10 of quorel.in gives the list as lists/p.list "
         "without quotes, and a slash ends an unquoted name; write it in quotes: 'lists/p.list'\n",
         false},
        {"nine lines",
         {"5\n37\n0\n0.1\n0.9\n1\n1\n1\n0.2\n", good_list},
         "quorel.in: end of file after line 9, expected a text",
         false},
        {"real for an integer",
         {"1.5\n" + config_text(37, 1, "0.2").substr(2), good_list},
         "quorel.in, line 1: expected an integer, found \"1.5\"",
         false},
        {"text for a real",
         {config_text(37, 1, "abc"), good_list},
         "quorel.in, line 9: expected a real number, found \"abc\"",
         false},
        {"no run stem",
         {"5\n37\n0\n0.01\n0.9\n1.0\n2.0\n1\n0.2\n'proteins.list'\n", good_list},
         "quorel.in: end of file after line 10, expected a text",
         false},
        {"missing list",
         {config_text(37, 1, "0.2", "nolist"), std::nullopt},
         "/nolist cannot be opened for reading\n",
         false},
        {"test_fraction above 1",
         {config_text(37, 1, "1.5"), good_list},
         " Invalid test_fraction 1.5 in quorel.in: it must lie between 0 and 1.\n",
         true},
        {"negative test_fraction",
         {config_text(37, 1, "-0.1"), good_list},
         " Invalid test_fraction -0.1 in quorel.in: it must lie between 0 and 1.\n",
         true},
        {"fold past the list",
         {config_text(10, 4, "0.3"), good_list},
         " Invalid fold 4: its test block does not lie within the 10 proteins used; valid folds "
         "are 1 to 3.\n",
         true},
        {"fold 0",
         {config_text(37, 0, "0.2"), good_list},
         " Invalid fold 0: its test block does not lie within the 37 proteins used; valid folds "
         "are 1 to 5.\n",
         true},
        {"fold 6", {config_text(37, 6, "0.2"), good_list}, "valid folds are 1 to 5.\n", false},
        // The block end of such folds lies beyond any integer range: refused, not overflowed.
        {"huge fold",
         {config_text(37, 2000000000, "0.2"), good_list},
         "valid folds are 1 to 5.\n",
         false},
        {"huge negative fold",
         {config_text(37, -2000000000, "0.2"), good_list},
         "valid folds are 1 to 5.\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto state = std::make_unique<TrainerState>();
        try {
            run_getdefs(*state, dir, c.files);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "the run must stop";
        } catch (const secstruct::Stop& stop) {
            EXPECT_EQ(stop.status, 1);
            if (c.exact) {
                EXPECT_EQ(stop.message, c.message);
            } else {
                EXPECT_NE(stop.message.find(c.message), std::string::npos) << stop.message;
            }
        }
        // Reading created nothing.
        EXPECT_EQ(std::filesystem::exists(dir / "quorel.in"), c.files.config.has_value());
        EXPECT_EQ(std::filesystem::exists(dir / "proteins.list"), c.files.list.has_value());
    }
}

TEST(ConfigTest, CountsThatDoNotAddUpStopTheRun) {
    auto state = std::make_unique<TrainerState>();
    state->training.misc.test_fraction = 0.3;
    std::vector<int32_t> order;
    try {
        plst(*state, 10, 8, 3, 1, order);
        FAIL() << "the run must stop";
    } catch (const secstruct::Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        EXPECT_EQ(stop.message, " Problem generating protein list\n");
    }
}

}  // namespace
}  // namespace quorel
