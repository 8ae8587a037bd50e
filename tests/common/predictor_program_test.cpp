// What the two predictors' programs share, in-process: the command line with the shared and a
// predictor's own options, the protein lists, and the validation proteins held out.
#include "common/predictor_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/stop.h"
#include "tests/support/files.h"

namespace secstruct {
namespace {

// Calls the shared command-line reader, the protein list readers, the choice of validation
// proteins and the output folder helpers directly, without starting a program. Command lines go
// through read(), which supplies a program name and a callback for one extra option; refusal()
// wraps it and turns a Stop into the bare message that the table of faults compares. The list and
// folder tests work on real files in a temporary folder of their own, so they share no state. The
// validation test fixes the seeds, because it compares whole draws with each other.
struct Read {
    PredictorCommand command;
    TrainingSchedule schedule;
    std::string own;  // what the predictor's own option took
};

// The command line read by a predictor whose own option is --own VALUE (train only).
Read read(const Arguments& args) {
    Read r;
    // The 9 is the upper limit for --window: the tests below accept 9 itself and expect 11 to be
    // refused as not from 1 to 9.
    read_predictor_command_line("prog", args, 9, r.command, r.schedule,
                                [&r](CommandLine& line, bool train) {
                                    // Returning true claims the option for the predictor. Because
                                    // train is part of the condition, --own under predict falls
                                    // through to false, and the reader then reports it as an
                                    // unknown option.
                                    if (train && line.is("--own")) {
                                        r.own = line.value();
                                        return true;
                                    }
                                    return false;
                                });
    return r;
}

// Gives the Stop's message without its closing pointer to --help, so the table holds only the part
// that differs. A command line read without a Stop gives "accepted", which equals none of the
// expected messages and so fails the comparison.
std::string refusal(const Arguments& args) {
    try {
        read(args);
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        const std::string pointer = "\nTry 'prog --help'.\n";
        EXPECT_EQ(stop.message.substr(stop.message.size() - pointer.size()), pointer);
        return stop.message.substr(0, stop.message.size() - pointer.size());
    }
    return "accepted";
}

TEST(PredictorCommandLine, SharedAndOwnOptionsInEitherSpelling) {
    // Mixes "--name=value" with "--name value" in one line. The "--" ends the options, which is
    // why "-list" is taken as the list name although it begins with a dash.
    const Read train =
        read({"train", "--seed=7", "--epochs", "3", "--patience=2", "--window", "9", "--batch",
              "16", "--validation-list", "v.list", "--validation-fraction=0.25", "--own", "x",
              "--model=m", "--", "-list"});
    EXPECT_EQ(train.command.command, PredictorCommand::Command::train);
    EXPECT_EQ(train.command.model, "m");
    EXPECT_EQ(train.command.list, "-list");
    EXPECT_EQ(train.command.validation_list, "v.list");
    // Exact comparison of doubles holds here because 0.25 is a power of two and has no rounding
    // error.
    EXPECT_EQ(train.command.validation_fraction, 0.25);
    EXPECT_EQ(train.schedule.seed, 7u);
    EXPECT_EQ(train.schedule.max_epochs, 3);
    EXPECT_EQ(train.schedule.patience, 2);
    EXPECT_EQ(train.schedule.window, 9);
    EXPECT_EQ(train.schedule.batch, 16);
    EXPECT_EQ(train.own, "x");

    // The list stands between two options here, so its place after the command is free.
    const Read predict = read({"predict", "-m", "m", "l", "--output", "out"});
    EXPECT_EQ(predict.command.command, PredictorCommand::Command::predict);
    EXPECT_EQ(predict.command.output, "out");
    EXPECT_EQ(predict.command.list, "l");

    // Help wins over faults elsewhere on the line: the last case names no model and has an unknown
    // option after --help, yet is still read as help.
    for (const Arguments& help :
         {Arguments{"-h"}, Arguments{"--help"}, Arguments{"train", "-m", "m", "l", "-h"},
          Arguments{"predict", "l", "--help", "--bad"}}) {
        EXPECT_EQ(read(help).command.command, PredictorCommand::Command::help) << help.back();
    }
}

TEST(PredictorCommandLine, AWrongCommandLineNamesTheFault) {
    // The two --window rows separate two rules: 4 lies within 1 to 9 but is even, while 11 is odd
    // but out of range, and each gets its own message. The fraction 1 is refused because the range
    // excludes its upper end.
    const struct {
        Arguments args;
        std::string message;
    } cases[] = {
        {{}, "a command is needed: train or predict"},
        {{"-m", "m", "l"}, "unknown command \"-m\": train or predict"},
        {{"--", "train"}, "unknown command \"--\": train or predict"},
        {{"train", "l"}, "the model file is needed: -m MODEL"},
        {{"train", "-m", "m"}, "the protein list is needed: LIST"},
        {{"train", "-m", "m", "a", "b"}, "one protein list only: \"a\" and \"b\""},
        {{"train", "l", "-m"}, "option -m needs a value"},
        {{"predict", "--seed", "3", "-m", "m", "l"}, "unknown option --seed for predict"},
        {{"predict", "--own", "3", "-m", "m", "l"}, "unknown option --own for predict"},
        {{"train", "-o", "out", "-m", "m", "l"}, "unknown option -o for train"},
        {{"train", "--x=1", "-m", "m", "l"}, "unknown option --x=1 for train"},
        {{"predict", "-m", "m", "-o", "", "l"}, "option -o needs a folder"},
        {{"predict", "-m", "m", "--output=", "l"}, "option --output needs a folder"},
        {{"train", "--window", "4", "-m", "m", "l"}, "option --window needs an odd number, not 4"},
        {{"train", "--window", "11", "-m", "m", "l"},
         "option --window needs a whole number from 1 to 9, not \"11\""},
        {{"train", "--seed", "-1", "-m", "m", "l"},
         "option --seed needs a whole number from 0 to 9223372036854775807, not \"-1\""},
        {{"train", "--epochs", "0", "-m", "m", "l"},
         "option --epochs needs a whole number from 1 to 100000, not \"0\""},
        {{"train", "--patience", "x", "-m", "m", "l"},
         "option --patience needs a whole number from 1 to 100000, not \"x\""},
        {{"train", "--batch", "65537", "-m", "m", "l"},
         "option --batch needs a whole number from 1 to 65536, not \"65537\""},
        {{"train", "--validation-fraction", "1", "-m", "m", "l"},
         "option --validation-fraction needs a number in [0.000000, 1.000000), not \"1\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.args), c.message) << c.message;
    }
}

TEST(ProteinLists, NamesOneALineAndNoneInBothLists) {
    test_support::TempDir dir;
    // Trailing blanks, an empty line, a line of only blanks and a carriage return before the
    // newline must all vanish, leaving exactly p1 and p2.
    test_support::write_file(dir / "l", "p1  \n\n \t\np2\r\n");
    test_support::write_file(dir / "v", "p3\n");
    test_support::write_file(dir / "both", "p3\np2\n");
    PredictorCommand command;
    command.list = dir / "l";
    EXPECT_EQ(read_protein_lists(command).training, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(read_protein_lists(command).validation.empty());
    command.validation_list = dir / "v";
    EXPECT_EQ(read_protein_lists(command).validation, (std::vector<std::string>{"p3"}));
    // Only p2 is shared with the training list. p3 comes first in this file, so the message has to
    // name the protein that clashes, not simply the first one read.
    command.validation_list = dir / "both";
    try {
        read_protein_lists(command);
        ADD_FAILURE() << "accepted";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message,
                  "protein p2 is in both " + (dir / "l") + " and " + (dir / "both") + "\n");
    }

    const struct {
        const char* text;
        std::string message;
    } refused[] = {
        {"a\n../b\n",
         "line 2: protein \"../b\" is not a plain file name (no \"/\", not \".\" or "
         "\"..\")\n"},
        {".\n", "line 1: protein \".\" is not a plain file name"},
        {"a\n\na\n", "line 3: protein \"a\" is listed twice\n"},
        {"\n \n", " names no protein\n"},
    };
    for (const auto& c : refused) {
        test_support::write_file(dir / "bad", c.text);
        try {
            read_protein_list(dir / "bad");
            ADD_FAILURE() << c.text << " accepted";
        } catch (const Stop& stop) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test.
            EXPECT_EQ(stop.message.rfind("read error: file " + (dir / "bad"), 0), 0u);
            EXPECT_NE(stop.message.find(c.message), std::string::npos) << stop.message;
        }
    }
}

TEST(ValidationProteins, AShareDrawnFromTheSeedHeldOutInOrder) {
    EXPECT_TRUE(validation_choice(10, 0.0, 1).empty());
    // A single protein must stay for training, so nothing is held out even at a share of one half.
    EXPECT_TRUE(validation_choice(1, 0.5, 1).empty());
    EXPECT_EQ(validation_choice(2, 0.01, 1).size(), 1u);   // at least one
    EXPECT_EQ(validation_choice(3, 0.99, 1).size(), 2u);   // and one left to train on
    EXPECT_EQ(validation_choice(10, 0.25, 1).size(), 3u);  // rounded
    const std::vector<std::size_t> chosen = validation_choice(50, 0.2, 7);
    EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
    // The set drops repeats, so a size of 10 shows that 50 * 0.2 = 10 different indexes were
    // drawn.
    EXPECT_EQ(std::set<std::size_t>(chosen.begin(), chosen.end()).size(), 10u);
    EXPECT_EQ(validation_choice(50, 0.2, 7), chosen);
    EXPECT_NE(validation_choice(50, 0.2, 8), chosen);

    // Each element holds its own index, so the values moved or kept can be compared directly with
    // the chosen indexes.
    std::vector<int> training(50);
    for (int k = 0; k < 50; ++k) {
        training[static_cast<std::size_t>(k)] = k;
    }
    // The -1 plays a validation protein that was already there. Held-out ones are appended after
    // it, which is why the loop below compares validation[k + 1] with chosen[k].
    std::vector<int> validation = {-1};
    hold_out_validation(training, validation, 0.2, 7);
    ASSERT_EQ(validation.size(), 11u);
    EXPECT_EQ(validation[0], -1);
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        EXPECT_EQ(validation[k + 1], static_cast<int>(chosen[k]));
    }
    EXPECT_EQ(training.size(), 40u);
    EXPECT_TRUE(std::is_sorted(training.begin(), training.end()));
    for (const int kept : training) {
        EXPECT_EQ(std::count(chosen.begin(), chosen.end(), static_cast<std::size_t>(kept)), 0);
    }
}

TEST(PredictOutput, FoldersMadeInTheOutputRootWhichMustExist) {
    test_support::TempDir dir;
    EXPECT_EQ(output_root("", "/data/"), "/data/");
    // A slash is added to a root that lacks one, and the next line checks that a root already
    // ending in one is not given a second.
    EXPECT_EQ(output_root(dir.str(), "/data/"), dir.str() + "/");
    EXPECT_EQ(output_root(dir / "", "/data/"), dir / "");
    // An existing folder is no fault, and the file inside it must survive the call that also makes
    // "made".
    std::filesystem::create_directory(dir / "kept");
    test_support::write_file(dir / "kept/file", "x");
    make_output_folders(dir / "", {"kept", "made"});
    EXPECT_TRUE(std::filesystem::exists(dir / "kept/file"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
    // The root itself is not created when absent, only the folders in it. In the second case
    // "kept/file" is a regular file, so the system refuses a folder below it.
    const struct {
        std::string root;
        std::vector<std::string> names;
        std::string message;
    } cases[] = {
        {dir / "absent/", {"x"}, "write error: the output folder " + dir / "absent/" +
                                     " does not exist\n"},
        {dir / "", {"kept/file/x"}, "write error: folder " + dir / "kept/file/x" +
                                        " could not be made: Not a directory\n"},
    };
    for (const auto& c : cases) {
        try {
            make_output_folders(c.root, c.names);
            ADD_FAILURE() << "accepted " << c.root;
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.message, c.message);
        }
    }
}

}  // namespace
}  // namespace secstruct
