// --help and --version of every program, answered only as the sole argument; every other
// command line keeps its meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "tests/support/run_program.h"

namespace {

using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::run_program;

// Starts the built programs as separate processes and compares their exit status and exact output
// for --help and --version. programs() lists each program's name with its path, and run() starts
// one with chosen arguments, working folder and destination for standard output. The first tests
// loop over that list, a further one covers the commands of secstruct, and the last two check
// command lines with other meanings. Those last tests give the trainer an empty folder, so files
// left by a refused start would be noticed.
struct Installed {
    std::string name;
    std::string path;
};

// Every program the project builds.
const std::vector<Installed>& programs() {
    // The paths are macros that the build must define. The names are compared with what the
    // programs print, so an entry must spell its program's name exactly; a program missing here is
    // skipped by the loops below.
    static const std::vector<Installed> all = {
        {"sheetpair", SHEETPAIR_BINARY},
        {"quorel", QUOREL_BINARY},
        {"quorel-predict", QUOREL_PREDICT_BINARY},
        {"quorel-upstream", UPSTREAM_BINARY},
        {"sheetpair-hbm", HBM_BINARY},
        {"secstruct", SECSTRUCT_BINARY},
    };
    return all;
}

ProgramResult run(const std::string& path, std::vector<std::string> args,
                  const std::string& cwd = "", const std::string& stdout_path = "") {
    // Copies the arguments into the request that run_program() takes; stdout_path lets a test send
    // standard output to a file or device in place of the captured text.
    ProgramRun program;
    program.program = path;
    program.args = std::move(args);
    program.cwd = cwd;
    program.stdout_path = stdout_path;
    return run_program(program);
}

TEST(StandardOptions, VersionIsOneLineWithTheProgramAndTheBuildVersion) {
    // An empty version stops the test here, because the comparison below builds its expected line
    // from the same function and could not notice it.
    ASSERT_FALSE(secstruct::version().empty());
    for (const Installed& p : programs()) {
        const ProgramResult result = run(p.path, {"--version"});
        EXPECT_EQ(result.status, 0) << p.name;
        EXPECT_EQ(result.out, p.name + " " + std::string(secstruct::version()) + "\n");
        EXPECT_EQ(result.err, "") << p.name;
    }
}

TEST(StandardOptions, HelpIsTheUsageOnStandardOutput) {
    for (const Installed& p : programs()) {
        const ProgramResult result = run(p.path, {"--help"});
        EXPECT_EQ(result.status, 0) << p.name;
        // A prefix test: the search starts at position 0, so it finds the usage line only at the
        // very beginning.
        EXPECT_EQ(result.out.rfind("Usage: " + p.name + " ", 0), 0u) << p.name << result.out;
        EXPECT_NE(result.out.find("--version"), std::string::npos) << p.name;
        EXPECT_NE(result.out.find("Exit status"), std::string::npos) << p.name;
        EXPECT_EQ(result.out.back(), '\n') << p.name;
        EXPECT_EQ(result.err, "") << p.name;
    }
}

TEST(StandardOptions, AnAnswerThatCannotBeWrittenFails) {
    for (const Installed& p : programs()) {
        for (const char* option : {"--help", "--version"}) {
            // On Linux every write to /dev/full fails as if the disk were full. The note must then
            // arrive on standard error, and the status must be 1 even though the option itself was
            // understood.
            const ProgramResult result = run(p.path, {option}, "", "/dev/full");
            EXPECT_EQ(result.status, 1) << p.name << " " << option;
            EXPECT_EQ(result.err, p.name + ": write error: standard output could not be written\n")
                << p.name << " " << option;
        }
    }
}

// Every command of the front door answers --help and --version as a program of its own does,
// under the name "secstruct COMMAND".
TEST(StandardOptions, EveryCommandOfTheFrontDoorAnswersBoth) {
    // This list is kept by hand, so a new command is tested only once its word is added here.
    for (const char* command :
         {"predict", "db", "profiles", "train", "upstream", "hbm", "pairs"}) {
        const std::string name = std::string("secstruct ") + command;
        const ProgramResult version = run(SECSTRUCT_BINARY, {command, "--version"});
        EXPECT_EQ(version.status, 0) << name << version.err;
        EXPECT_EQ(version.out, name + " " + std::string(secstruct::version()) + "\n");
        const ProgramResult help = run(SECSTRUCT_BINARY, {command, "--help"});
        EXPECT_EQ(help.status, 0) << name << help.err;
        EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << name << help.out;
        EXPECT_EQ(help.err, "") << name;
    }
}

// Where the command line is fixed, --help and --version beside other arguments keep the fixed
// meaning: the trainer reads only its first argument as the seed offset, sheetpair takes exactly
// one path.
TEST(StandardOptions, BesideOtherArgumentsTheFixedCommandLinesKeepTheirMeaning) {
    // The process number in the name keeps test runs at the same time out of each other's folder.
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / ("standard-options-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    for (const char* option : {"--help", "--version"}) {
        // The refusal is expected on standard output, not standard error, which is where the
        // trainer writes its messages.
        const ProgramResult trainer = run(QUOREL_BINARY, {option, "3"}, empty.string());
        EXPECT_EQ(trainer.status, 1);
        EXPECT_EQ(trainer.out, std::string("read error: command-line argument \"") + option +
                                   "\" is not a number (usage: quorel [seed offset])\n");
        const ProgramResult pairing = run(SHEETPAIR_BINARY, {option, "x.hbm"});
        EXPECT_EQ(pairing.status, 1);
        EXPECT_EQ(pairing.out, "need parameter: Predicted H-bond Matrix\n");
        // "./--help" is a sole argument but not the option itself, so it is taken as a path, and
        // opening it fails because no such file exists.
        const ProgramResult path = run(SHEETPAIR_BINARY, {std::string("./") + option});
        EXPECT_EQ(path.status, 1);
        EXPECT_EQ(path.out, std::string("can't open file: ./") + option + "\n");
    }
    // A refused start must leave nothing behind, and this has to be checked before the folder is
    // removed.
    EXPECT_TRUE(std::filesystem::is_empty(empty));
    std::filesystem::remove_all(empty);
}

// The trainer started in a folder that is no run folder says what one needs.
TEST(StandardOptions, TheTrainerOutsideARunFolderSaysWhatItNeeds) {
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / ("no-run-folder-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    // With no arguments the trainer goes on to look for its configuration in the working folder,
    // so an empty folder leads to this message.
    const ProgramResult result = run(QUOREL_BINARY, {}, empty.string());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "read error: file quorel.in cannot be opened for reading: a run folder needs the "
              "configuration quorel.in and the protein list it names (see quorel --help)\n");
    EXPECT_TRUE(std::filesystem::is_empty(empty));
    std::filesystem::remove_all(empty);
}

}  // namespace
