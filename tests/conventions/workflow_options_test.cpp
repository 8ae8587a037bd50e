// The user workflows (Python scripts) follow the programs' conventions: --help and --version,
// the version the programs'; `secstruct COMMAND` runs each with its arguments as given.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "tests/support/run_program.h"

namespace {

using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::run_program;

struct Script {
    std::string name;  // the installed name
    std::string path;  // the script in the checkout
};

// WORKFLOW_SCRIPTS: "NAME=PATH,NAME=PATH,...", from the top CMakeLists.txt's list.
std::vector<Script> workflows() {
    std::vector<Script> all;
    std::stringstream list(WORKFLOW_SCRIPTS);
    std::string entry;
    while (std::getline(list, entry, ',')) {
        const std::size_t equals = entry.find('=');
        all.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
    }
    return all;
}

ProgramResult run(const std::string& path, std::vector<std::string> args) {
    ProgramRun program;
    program.program = path;
    program.args = std::move(args);
    return run_program(program);
}

// The release (N.N.N) of a version N.N.N[+DESCRIPTION].
std::string release(const std::string& version) { return version.substr(0, version.find('+')); }

// In a checkout the version is worked out when asked, so its description may be newer than the
// build's; the release is the programs'. The install test compares installed scripts whole.
TEST(WorkflowOptions, VersionIsOneLineWithTheInstalledNameAndTheProgramsRelease) {
    const std::regex line(R"(([a-z-]+) (\d+\.\d+\.\d+)(\+\S+)?\n)");
    for (const Script& s : workflows()) {
        const ProgramResult result = run(s.path, {"--version"});
        EXPECT_EQ(result.status, 0) << s.name;
        EXPECT_EQ(result.err, "") << s.name;
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(result.out, parts, line)) << s.name << ": " << result.out;
        EXPECT_EQ(parts[1], s.name);
        EXPECT_EQ(parts[2], release(std::string(secstruct::version()))) << s.name;
    }
}

TEST(WorkflowOptions, HelpIsTheUsageOnStandardOutputAndNamesVersion) {
    for (const Script& s : workflows()) {
        const ProgramResult result = run(s.path, {"--help"});
        EXPECT_EQ(result.status, 0) << s.name;
        EXPECT_NE(result.out.find("usage: "), std::string::npos) << s.name << result.out;
        EXPECT_NE(result.out.find("--version"), std::string::npos) << s.name << result.out;
        EXPECT_EQ(result.err, "") << s.name;
    }
}

// secstruct's workflow commands run the workflow of the checkout (this secstruct is in its
// build folder): the same answer as the script's own.
TEST(WorkflowCommands, EachCommandRunsItsWorkflow) {
    // The workflow rows of the command table (apps/commands.tsv), as secstruct is built with them.
    const struct {
        const char* command;
        const char* workflow;
    } commands[] = {
#define SECSTRUCT_OWN_COMMAND(name, summary, function, usage)
#define SECSTRUCT_PROGRAM_COMMAND(name, installed, summary, function, frame)
#define SECSTRUCT_WORKFLOW_COMMAND(name, installed, script, summary) {name, installed},
#include "apps/command_table.inc"
    };
    for (const auto& c : commands) {
        const ProgramResult result = run(SECSTRUCT_BINARY, {c.command, "--version"});
        EXPECT_EQ(result.status, 0) << c.command << result.err;
        EXPECT_EQ(result.out.rfind(std::string(c.workflow) + " ", 0), 0u)
            << c.command << ": " << result.out;
    }
}

// The arguments reach the workflow as they are (no shell between), and its status and messages
// are the command's.
TEST(WorkflowCommands, TheArgumentsAndTheStatusPassUnchanged) {
    const std::string folder = "no such 'folder' $HOME; *";
    const ProgramResult result = run(SECSTRUCT_BINARY, {"chunks", "--run-chunk", folder, "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "fasta-chunks: " + folder +
                              "/chunks.txt cannot be read: make the chunks with --prepare first\n");
    const ProgramResult unknown = run(SECSTRUCT_BINARY, {"crossvalidate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("secstruct: unknown command 'crossvalidate'\n", 0), 0u);
}

}  // namespace
