// The command lines of both trainable predictors (quorel-upstream, sheetpair-hbm), run as a user
// runs them: the usage for --help wherever it stands, and every wrong command line refused with
// status 1, its message on standard error after the program's name, nothing on standard output
// and nothing written. Each predictor's own files are tested with the predictor.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace {

struct Predictor {
    std::string name;
    std::string path;
    int max_window;
    // An option of its own, with a value it refuses and the message.
    std::vector<std::string> own_refused;
    std::string own_message;
};

void PrintTo(const Predictor& p, std::ostream* out) {
    *out << p.name;
}

class PredictorCommandLine : public ::testing::TestWithParam<Predictor> {
  protected:
    test_support::ProgramResult run(const std::vector<std::string>& args) {
        test_support::ProgramRun run;
        run.program = GetParam().path;
        run.args = args;
        run.cwd = dir_.str();
        run.env["QUOREL_DATA_ROOT"] = dir_.str() + "/";
        return test_support::run_program(run);
    }
    test_support::TempDir dir_;
};

TEST_P(PredictorCommandLine, HelpAnywhereIsTheUsage) {
    const std::string usage = run({"--help"}).out;
    EXPECT_EQ(usage.rfind("Usage: " + GetParam().name + " train ", 0), 0u) << usage;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"},
          {"train", "-h"},
          {"predict", "-m", "m", "--help"},
          {"train", "--epochs", "2", "l", "-h", "--unknown"}}) {
        const test_support::ProgramResult result = run(args);
        EXPECT_EQ(result.status, 0) << args.back();
        EXPECT_EQ(result.out, usage) << args.back();
        EXPECT_EQ(result.err, "");
    }
}

TEST_P(PredictorCommandLine, AWrongCommandLineIsRefusedNamingTheFault) {
    const Predictor& p = GetParam();
    const std::string window = std::to_string(p.max_window + 1);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "a command is needed: train or predict"},
        {{"-m", "M", "L"}, "unknown command \"-m\": train or predict"},
        {{"fit", "-m", "M", "L"}, "unknown command \"fit\": train or predict"},
        {{"train", "L"}, "the model file is needed: -m MODEL"},
        {{"predict", "-m", "M"}, "the protein list is needed: LIST"},
        {{"train", "-m", "M", "A", "B"}, "one protein list only: \"A\" and \"B\""},
        {{"train", "L", "--model"}, "option --model needs a value"},
        {{"predict", "--seed", "3", "-m", "M", "L"}, "unknown option --seed for predict"},
        {{"train", "-o", "O", "-m", "M", "L"}, "unknown option -o for train"},
        {{"train", "--version", "-m", "M", "L"}, "unknown option --version for train"},
        {{"predict", "-m", "M", "--output=", "L"}, "option --output needs a folder"},
        {{"train", "--window", "4", "-m", "M", "L"}, "option --window needs an odd number, not 4"},
        {{"train", "--window=" + window, "-m", "M", "L"},
         "option --window needs a whole number from 1 to " + std::to_string(p.max_window) +
             ", not \"" + window + "\""},
        {{"train", "--epochs", "0", "-m", "M", "L"},
         "option --epochs needs a whole number from 1 to 100000, not \"0\""},
        {{"train", "--validation-fraction", "1", "-m", "M", "L"},
         "option --validation-fraction needs a number in [0.000000, 1.000000), not \"1\""},
        {p.own_refused, p.own_message},
    };
    for (const auto& c : cases) {
        const test_support::ProgramResult result = run(c.args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_EQ(result.err, p.name + ": " + c.message + "\nTry '" + p.name + " --help'.\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// Both spellings of a value, and "--" before a list that starts with "-": the command line is
// read, and the run goes on to the list (here missing, or sharing a protein with the
// validation list).
TEST_P(PredictorCommandLine, ValuesAfterAnEqualsSignAndAListAfterTwoDashes) {
    const std::string name = GetParam().name;
    const test_support::ProgramResult missing =
        run({"train", "--model=m.model", "--epochs=2", "--seed", "3", "--", "-proteins"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, name + ": read error: file -proteins cannot be opened for reading\n");

    test_support::write_file(dir_ / "train.list", "p1\np2\n");
    test_support::write_file(dir_ / "held.list", "p3\np2\n");
    const test_support::ProgramResult shared =
        run({"train", "--validation-list=held.list", "-m", "m.model", "train.list"});
    EXPECT_EQ(shared.status, 1);
    EXPECT_EQ(shared.err, name + ": protein p2 is in both train.list and held.list\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "m.model"));
}

INSTANTIATE_TEST_SUITE_P(
    BothPredictors, PredictorCommandLine,
    ::testing::Values(Predictor{"quorel-upstream",
                                UPSTREAM_BINARY,
                                41,
                                {"train", "--hidden", "8,8,8", "-m", "M", "L"},
                                "option --hidden takes one or two layer sizes, not \"8,8,8\""},
                      Predictor{"sheetpair-hbm",
                                HBM_BINARY,
                                15,
                                {"train", "--features=x", "-m", "M", "L"},
                                "option --features needs full or separation, not \"x\""}),
    [](const ::testing::TestParamInfo<Predictor>& info) {
        return info.param.name == "quorel-upstream" ? std::string("Upstream") : std::string("Hbm");
    });

}  // namespace
