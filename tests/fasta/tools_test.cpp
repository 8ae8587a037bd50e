// The settings of the sequence pipeline from the program's environment record: where the tools
// are found (PATH) and where databases come from and go.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fasta/databases.h"
#include "fasta/external_tools.h"
#include "tests/support/files.h"

namespace {

using test_support::TempDir;
using test_support::write_file;

// Checks how an external program is looked up and run, and how the database settings follow from
// an environment record. The lookup and run tests work on files in a temporary folder, while the
// settings test fills the record by hand, so the PATH and HOME of the machine have no say in the
// expected values. The tests share no state; each walks a table of cases and then, where needed,
// checks what does not fit the table.
TEST(FindProgram, LooksInTheGivenSearchPathOnlyTakingTheFirstExecutable) {
    TempDir dir;
    // This file gets no execute bit, unlike the two below: a lookup that asked just whether the
    // file exists would wrongly return it in the third case.
    write_file(dir / "plain/tool", "not executable\n");
    write_file(dir / "first/tool", "#!/bin/sh\n");
    write_file(dir / "second/tool", "#!/bin/sh\n");
    ::chmod((dir / "first/tool").c_str(), 0755);
    ::chmod((dir / "second/tool").c_str(), 0755);
    struct Case {
        std::string search_path;
        std::string found;
    };
    const Case cases[] = {
        {"", ""},
        {dir / "plain", ""},
        {dir / "plain:" + dir / "second:" + dir / "first", dir / "second/tool"},
        {dir / "missing:" + dir / "first", dir / "first/tool"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fasta::find_program("tool", c.search_path), c.found) << c.search_path;
    }
    // A name with a folder stands as it is, whatever the search path.
    EXPECT_EQ(fasta::find_program(dir / "first/tool", ""), dir / "first/tool");
    EXPECT_EQ(fasta::find_program(dir / "plain/tool", dir / "first"), "");
}

TEST(RunTool, StatusSignalAStartFailureAndTheWorkingFolder) {
    TempDir dir;
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    // $$ is the shell's own process number, so the third command kills itself and is reported as
    // 128 + 9 = 137, as shells do. The status -1 is kept apart for a tool that did not start.
    const Case cases[] = {
        {{"/bin/sh", "-c", "exit 0"}, 0},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "kill -9 $$"}, 128 + 9},
        {{dir / "missing-tool"}, -1},
    };
    for (const Case& c : cases) {
        // Clears what an earlier case left in errno, so that a reason found there after the call
        // belongs to this run.
        errno = 0;
        EXPECT_EQ(fasta::run_tool(c.argv, dir / "log"), c.status) << c.argv.back();
        if (c.status < 0) {
            EXPECT_EQ(fasta::tool_status_text(c.status),
                      "could not be started: No such file or directory");
        }
    }
    // Output and log apart, relative names taken from the working folder, the output files
    // opened before it is entered.
    write_file(dir / "in folder/data", "given\n");
    EXPECT_EQ(fasta::run_tool_in(dir / "in folder", {"/bin/sh", "-c", "cat data; echo note >&2"},
                                 dir / "out", dir / "log"),
              0);
    EXPECT_EQ(test_support::file_text(dir / "out"), "given\n");
    EXPECT_EQ(test_support::file_text(dir / "log"), "note\n");
}

TEST(DatabaseSettings, CacheSourceAndSearchPathFromTheEnvironment) {
    struct Case {
        const char* what;
        secstruct::Environment environment;
        std::string cache;
        std::string source;
        std::string search_path;
    };
    secstruct::Environment all;
    all.xdg_cache_home = "/xdg";
    all.home = "/home/u";
    all.secstruct_sequence_source = "/seqs";
    all.path = "/bin:/usr/bin";
    secstruct::Environment relative_xdg;
    // The XDG rules accept absolute paths alone, so "xdg" is passed over and HOME gives
    // /home/u/.cache/secstruct.
    relative_xdg.xdg_cache_home = "xdg";
    relative_xdg.home = "/home/u";
    relative_xdg.secstruct_sequence_source = "";
    secstruct::Environment empty_home;
    empty_home.home = "";
    const Case cases[] = {
        {"every variable", all, "/xdg/secstruct", "/seqs", "/bin:/usr/bin"},
        {"a relative XDG_CACHE_HOME", relative_xdg, "/home/u/.cache/secstruct",
         fasta::kSequencePackageFolder, ""},
        {"an empty HOME", empty_home, "", fasta::kSequencePackageFolder, ""},
        {"none", secstruct::Environment(), "", fasta::kSequencePackageFolder, ""},
    };
    for (const Case& c : cases) {
        const fasta::DatabaseSettings settings = fasta::database_settings(c.environment);
        EXPECT_EQ(settings.cache, c.cache) << c.what;
        EXPECT_EQ(settings.source, c.source) << c.what;
        EXPECT_EQ(settings.search_path, c.search_path) << c.what;
    }
}

}  // namespace
