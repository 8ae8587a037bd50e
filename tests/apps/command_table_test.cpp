// The command table (apps/commands.tsv) is the single list of secstruct's commands: the usage
// secstruct prints, the commands it runs and the command index of its man page all agree with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace {

using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::lines_of;

struct Row {
    std::string name;
    std::string kind;
    std::string installed;  // "" for secstruct's own
    std::string summary;
};

// The rows as secstruct is built with them (apps/commands.cmake made the file from the table).
const std::vector<Row> kRows = {
#define SECSTRUCT_OWN_COMMAND(name, summary, function, usage) {name, "command", "", summary},
#define SECSTRUCT_PROGRAM_COMMAND(name, installed, summary, function, frame) \
    {name, "program", installed, summary},
#define SECSTRUCT_WORKFLOW_COMMAND(name, installed, script, summary) \
    {name, "workflow", installed, summary},
#include "apps/command_table.inc"
};

ProgramResult secstruct(std::vector<std::string> args) {
    ProgramRun run;
    run.program = SECSTRUCT_BINARY;
    run.args = std::move(args);
    return test_support::run_program(run);
}

// `text` with every run of blanks (line ends and tabs included) one space, none at the ends.
std::string folded(const std::string& text) {
    std::istringstream words(text);
    std::string out;
    for (std::string word; words >> word;) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The table's entries as a listing shows them: the name, and the summary with the program or
// script it runs (`installed` turns its name into that note).
Entries expected(std::string (*installed)(const std::string&)) {
    Entries all;
    for (const Row& row : kRows) {
        all.push_back(
            {row.name, folded(row.summary + (row.installed.empty() ? "" : installed(row.installed)))});
    }
    return all;
}

TEST(CommandTable, TheUsageListsEveryCommandWithItsSummaryInTheTablesOrder) {
    const ProgramResult help = secstruct({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    // The two lists: the lines after "Commands:" and after the workflows' heading, to a blank.
    // An entry starts with its name two blanks in; its summary goes on in further lines.
    Entries listed;
    bool listing = false;
    for (const std::string& line : lines_of(help.out)) {
        EXPECT_LE(line.size(), 88u) << line;
        listing = !line.empty() && listing;
        if (listing && line.rfind("   ", 0) != 0) {
            const std::size_t end = line.find(' ', 2);
            listed.push_back({line.substr(2, end - 2), folded(line.substr(end))});
        } else if (listing && !listed.empty()) {
            listed.back().second = folded(listed.back().second + " " + line);
        }
        listing = listing || line == "Commands:" || line.ends_with("shows their options):");
    }
    EXPECT_EQ(listed, expected([](const std::string& name) { return " (= " + name + ")"; }));
}

// man/secstruct.1.scd's section COMMANDS: after its opening paragraph, an entry a command, its
// name in bold on a line of its own and its summary on the indented lines under it.
TEST(CommandTable, TheManPagesIndexIsTheTable) {
    std::ifstream page(SOURCE_DIR "/man/secstruct.1.scd");
    ASSERT_TRUE(page) << "man/secstruct.1.scd cannot be read";
    Entries index;
    bool section = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind("# ", 0) == 0) {
            section = line == "# COMMANDS";
        } else if (section && line.size() > 2 && line.front() == '*' && line.back() == '*') {
            index.push_back({line.substr(1, line.size() - 2), ""});
        } else if (section && !index.empty() && line.rfind('\t', 0) == 0) {
            index.back().second = folded(index.back().second + " " + line);
        }
    }
    EXPECT_EQ(index, expected([](const std::string& name) { return " (= *" + name + "*(1))"; }));
}

// Each command runs what its row says: --help answers under the command's name (a workflow
// answers as its script; tests/conventions runs each).
TEST(CommandTable, EveryCommandAnswersHelpUnderItsName) {
    for (const Row& row : kRows) {
        const ProgramResult help = secstruct({row.name, "--help"});
        EXPECT_EQ(help.status, 0) << row.name << ": " << help.err;
        EXPECT_EQ(help.err, "") << row.name;
        if (row.kind != "workflow") {
            EXPECT_NE(help.out.find("secstruct " + row.name), std::string::npos)
                << row.name << ": " << help.out;
        }
    }
}

// Every program and script a command runs has its man page.
TEST(CommandTable, EveryProgramAndScriptHasItsManPage) {
    for (const Row& row : kRows) {
        if (!row.installed.empty()) {
            EXPECT_TRUE(std::filesystem::is_regular_file(SOURCE_DIR "/man/" + row.installed +
                                                         ".1.scd"))
                << row.name << ": no man/" << row.installed << ".1.scd";
        }
    }
}

}  // namespace
