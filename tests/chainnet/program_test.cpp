#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/protein_list.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace {

using test_support::file_text;
using test_support::ProgramRun;
using test_support::run_program;
using test_support::TempDir;
using test_support::write_file;

const std::string kRoot = std::string(CHAINNET_EXAMPLES) + "/";

// chainnet with `args` on the example data root.
ProgramRun chainnet(std::vector<std::string> args) {
    ProgramRun run;
    run.program = CHAINNET_BINARY;
    run.args = std::move(args);
    // The lists hold bare chain names, so the program needs this root to find their files although
    // the lists lie in a temporary folder.
    run.env["QUOREL_DATA_ROOT"] = kRoot;
    return run;
}

// Lists of example chains in `dir`: train.list (8), validation.list (3).
void write_lists(const TempDir& dir) {
    const auto names = secstruct::read_protein_list(kRoot + "proteins.list");
    std::string train, validation;
    // The first 8 names go to training and the next 3 to validation, so no position of the list is
    // used for both.
    for (std::size_t k = 0; k < 11; ++k) {
        (k < 8 ? train : validation) += names[k] + "\n";
    }
    write_file(dir / "train.list", train);
    write_file(dir / "validation.list", validation);
}

std::vector<std::string> train_args(const TempDir& dir, const std::string& model, int epochs) {
    // Everything but the model name and the number of epochs is fixed, so two calls with equal
    // epochs describe the same training and their models can be compared byte for byte.
    return {"train", "-m", dir / model, "--validation-list", dir / "validation.list",
            "--blocks", "2", "--channels", "12", "--kernel", "3", "--batch", "4",
            "--epochs", std::to_string(epochs), dir / "train.list"};
}

TEST(Program, TrainsPredictsTheUpstreamFilesAndEvaluates) {
    TempDir dir;
    write_lists(dir);
    const auto trained =
        run_program(chainnet(train_args(dir, "m.model", 2)));
    ASSERT_EQ(trained.status, 0) << trained.err;
    EXPECT_NE(trained.out.find("training: 8 proteins"), std::string::npos) << trained.out;
    EXPECT_NE(trained.out.find("epoch   2  train"), std::string::npos) << trained.out;
    EXPECT_NE(trained.out.find("model: " + (dir / "m.model")), std::string::npos);
    // The checkpoint only serves an unfinished run; a finished training must not leave one that a
    // later run could pick up.
    EXPECT_FALSE(std::filesystem::exists(dir / "m.model.checkpoint"));

    std::filesystem::create_directory(dir / "out");
    const auto predicted = run_program(chainnet({"predict", "-m", dir / "m.model", "-o", dir / "out",
                                         dir / "validation.list"}));
    ASSERT_EQ(predicted.status, 0) << predicted.err;
    const std::string name = secstruct::read_protein_list(dir / "validation.list")[0];
    const std::string upstream = file_text(dir / ("out/uprout/" + name + ".uprout"));
    EXPECT_EQ(upstream.rfind("# quorel-upstream prediction: pos aa - phi psi relative_area", 0),
              0u);
    const std::string states = file_text(dir / ("out/ss8/" + name + ".ss8"));
    // One line per residue of the profile after each file's header.
    const auto lines = [](const std::string& text) {
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_EQ(lines(upstream), lines(states));
    // Equal line counts alone would also hold for two files with nothing but a header, so a
    // minimum is asked for as well.
    EXPECT_GT(lines(upstream), 10);

    const auto evaluated = run_program(chainnet({"evaluate", "-m", dir / "m.model", dir / "validation.list"}));
    ASSERT_EQ(evaluated.status, 0) << evaluated.err;
    // The 3 is the number of chains in the validation list.
    EXPECT_NE(evaluated.out.find("all            3"), std::string::npos) << evaluated.out;

    // A model file damaged on disk is refused, and nothing is written.
    std::string text = file_text(dir / "m.model");
    // The new character always differs from the old: a 3 becomes 4 and anything else becomes 3.
    // The length stays the same, so the checksum has to catch it.
    text[text.size() / 3] = text[text.size() / 3] == '3' ? '4' : '3';
    write_file(dir / "bad.model", text);
    const auto refused = run_program(chainnet({"predict", "-m", dir / "bad.model", "-o", dir / "out2",
                                       dir / "validation.list"}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("chainnet: model error: file " + (dir / "bad.model") +
                               ": the checksum does not match the content"),
              std::string::npos)
        << refused.err;
    // The model must be checked before any output folder is made; out2 was deliberately not
    // created above.
    EXPECT_FALSE(std::filesystem::exists(dir / "out2"));
}

// The eight probabilities of each residue line of a .ss8 file.
std::vector<double> state_values(const std::string& text) {
    std::vector<double> values;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string position, letter, ss8, ss3;
        words >> position >> letter >> ss8 >> ss3;
        for (double p = 0.0; words >> p;) {
            values.push_back(p);
        }
    }
    return values;
}

TEST(Program, SeveralModelsPredictTheMeanOfTheirOutputs) {
    TempDir dir;
    write_lists(dir);
    auto second = train_args(dir, "b.model", 1);
    second.insert(second.end() - 1, {"--seed", "2"});
    for (const auto& args : {train_args(dir, "a.model", 1), second}) {
        const auto trained = run_program(chainnet(args));
        ASSERT_EQ(trained.status, 0) << trained.err;
    }
    const std::string name = secstruct::read_protein_list(dir / "validation.list")[0];
    const auto predicted = [&](const std::vector<std::string>& models, const std::string& out) {
        std::vector<std::string> args{"predict"};
        for (const std::string& model : models) {
            args.insert(args.end(), {"-m", dir / model});
        }
        args.insert(args.end(), {"-o", dir / out, dir / "validation.list"});
        std::filesystem::create_directory(dir / out);
        const auto run = run_program(chainnet(args));
        EXPECT_EQ(run.status, 0) << run.err;
        return file_text(dir / (out + "/ss8/" + name + ".ss8"));
    };
    const std::string a = predicted({"a.model"}, "a");
    EXPECT_EQ(predicted({"a.model", "a.model"}, "aa"), a);
    const std::vector<double> mean = state_values(predicted({"a.model", "b.model"}, "ab"));
    const std::vector<double> one = state_values(a);
    const std::vector<double> other = state_values(predicted({"b.model"}, "b"));
    ASSERT_EQ(mean.size(), one.size());
    ASSERT_EQ(mean.size(), other.size());
    ASSERT_FALSE(mean.empty());
    for (std::size_t k = 0; k < mean.size(); ++k) {
        EXPECT_NEAR(mean[k], (one[k] + other[k]) / 2, 1.5e-4) << "value " << k;
    }
    EXPECT_NE(one, other);
    const auto twice = run_program(chainnet({"train", "-m", dir / "c.model", "-m", dir / "d.model",
                                             dir / "train.list"}));
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("train writes one model"), std::string::npos) << twice.err;
}

TEST(Program, AKilledTrainingResumesToTheSameModel) {
    // Plain, and with dropout, weight decay and a falling step size.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{},
          std::vector<std::string>{"--dropout", "0.2", "--weight-decay", "0.05", "--rate-patience",
                                   "1"}}) {
        SCOPED_TRACE(extra.empty() ? "plain" : "regularised");
        TempDir dir;
        write_lists(dir);
        const auto args = [&](const std::string& model) {
            std::vector<std::string> a = train_args(dir, model, 4);
            a.insert(a.end() - 1, extra.begin(), extra.end());
            return a;
        };
        const auto whole = run_program(chainnet(args("whole.model")));
        ASSERT_EQ(whole.status, 0) << whole.err;

        // Killed once its first checkpoint is in place (or later), then run again.
        test_support::Program first(chainnet(args("m.model")));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(dir / "m.model.checkpoint") &&
               !std::filesystem::exists(dir / "m.model") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const bool checkpointed = std::filesystem::exists(dir / "m.model.checkpoint");
        first.send_signal(SIGKILL);
        first.wait();
        const auto resumed = run_program(chainnet(args("m.model")));
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        if (checkpointed) {
            EXPECT_NE(resumed.out.find("resumed from"), std::string::npos) << resumed.out;
        }
        EXPECT_EQ(file_text(dir / "m.model"), file_text(dir / "whole.model")) << resumed.out;
    }
}

TEST(Program, AnswersHelpAndVersion) {
    const auto help = run_program(chainnet({"--help"}));
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 tests for a prefix: the usage must be the very start of the output.
    EXPECT_EQ(help.out.rfind("Usage: chainnet train [options] -m MODEL LIST\n", 0), 0u);
    const auto version = run_program(chainnet({"--version"}));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("chainnet ", 0), 0u) << version.out;
}

TEST(Program, AWrongCommandLineIsRefused) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "a command is needed: train, predict or evaluate"},
        {{"fit", "-m", "m", "l"}, "unknown command \"fit\""},
        {{"train", "l"}, "the model file is needed: -m MODEL"},
        {{"train", "-m", "m", "--kernel", "4", "l"}, "option --kernel needs an odd number"},
        {{"predict", "-m", "m", "--seed", "2", "l"}, "unknown option --seed for predict"},
        {{"train", "-m", "m", "--dropout", "1", "l"}, "option --dropout needs a number in [0.000000, 1.000000)"},
        {{"predict", "-m", "m", "--weight-decay", "0.1", "l"},
         "unknown option --weight-decay for predict"},
        {{"train", "-m", "m", "--stop-on", "q8", "l"}, "option --stop-on needs loss or q3, not \"q8\""},
    };
    for (const auto& c : cases) {
        const auto result = run_program(chainnet(c.args));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Try 'chainnet --help'."), std::string::npos) << result.err;
    }
}

}  // namespace
