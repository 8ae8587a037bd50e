// secstruct profiles: every record's profile into one folder, resumable, never mixed with
// profiles of another database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/progress_line.h"
#include "fasta/external_tools.h"
#include "fasta/profile_search.h"
#include "fasta/profile_set.h"
#include "tests/support/files.h"
#include "tests/support/predict_runs.h"
#include "tests/support/run_program.h"
#include "tests/support/sequence_package.h"

namespace {

using test_support::file_text;
using test_support::have_psiblast;
using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::TempDir;
using test_support::write_file;

const std::string kRecords =
    ">1xu12R held-out chain\n"
    "SCRKEQGKFYDHLLRDCISCASICGQHPKQCAYFCE\n"
    ">sp|Q1|odd second\n"
    "RRRRDGGRRRRDGGRRPIPRRCGSGGRRRRDG\n"
    ">nohit\n"
    "MKVLAAGIVGLLLA\n";

// A database of the example sequences, made by the test.
std::string make_database(const TempDir& dir, const std::string& name) {
    // This is a path prefix, not one file: makeblastdb writes several files that begin with it, so
    // databases of different names can share the db folder.
    const std::string db = dir / ("db/" + name);
    std::filesystem::create_directories(dir / "db");
    // An ASSERT_ macro needs a function returning void, so a failure here is only recorded and the
    // path is returned all the same.
    EXPECT_EQ(fasta::run_tool({test_support::tool("makeblastdb"), "-in",
                               std::string(SOURCE_MODELS) + "/example-sequences.fasta", "-dbtype",
                               "prot", "-out", db},
                              dir / "db/log"),
              0);
    return db;
}

ProgramRun profiles_run(const TempDir& dir, const std::string& db,
                        const std::vector<std::string>& more = {}) {
    ProgramRun run;
    run.program = SECSTRUCT_BINARY;
    run.args = {"profiles", dir / "in.fa", "-o", dir / "prf", "--search", "psiblast",
                "--db=" + db};
    run.args.insert(run.args.end(), more.begin(), more.end());
    return run;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets the list be compared with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProfileSet, EveryRecordOnceAndARerunMakesOnlyWhatIsMissing) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    write_file(dir / "in.fa", kRecords);
    const std::string db = make_database(dir, "example");
    ProgramResult result = test_support::run_program(profiles_run(dir, db, {"-j", "2"}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("3 records: 3 made (1 without hits), 0 there already, 0 failed"),
              std::string::npos)
        << result.err;
    const std::vector<std::string> expected{"1xu12R.mat", "nohit.mat", "nohit.no-hits",
                                            "odd.mat", "profiles.database"};
    std::vector<std::string> names = names_in(dir / "prf");
    // The lock file is left out of the comparison, whether or not it is there.
    names.erase(std::remove(names.begin(), names.end(), ".profiles.lock"), names.end());
    EXPECT_EQ(names, expected);
    const std::string matrix = file_text(dir / "prf/1xu12R.mat");
    EXPECT_NE(matrix.find("Last position-specific scoring matrix"), std::string::npos);

    // One profile removed: only it is made again, the others stay as they were.
    std::filesystem::remove(dir / "prf/odd.mat");
    // Taken before the rerun, so that a rewrite of this profile would show as a later time.
    const auto kept = std::filesystem::last_write_time(dir / "prf/1xu12R.mat");
    result = test_support::run_program(profiles_run(dir, db));
    ASSERT_EQ(result.status, 0) << result.err;
    // Only odd is made, and it has hits; nohit counts as there already, so the number without hits
    // falls to 0.
    EXPECT_NE(result.err.find("3 records: 1 made (0 without hits), 2 there already"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(kept, std::filesystem::last_write_time(dir / "prf/1xu12R.mat"));

    // Another database into the same folder is refused, and nothing changes.
    const std::string other = make_database(dir, "other");
    // Both databases hold the same sequences, so the refusal rests on the recorded description,
    // which includes the path, and not on the contents.
    result = test_support::run_program(profiles_run(dir, other));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("were made against another database (" + db + " (--db))"),
              std::string::npos)
        << result.err;
}

// A batch job's log (standard error not a terminal) gets whole progress lines, here one per
// profile.
TEST(ProfileSet, ALogGetsWholeProgressLines) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    if (secstruct::stderr_is_terminal()) {
        GTEST_SKIP() << "standard error is a terminal: the progress line updates in place";
    }
    TempDir dir;
    write_file(dir / "in.fa", kRecords);
    fasta::ProfileSetOptions options;
    options.fasta = dir / "in.fa";
    options.output = dir / "prf";
    const std::string db = make_database(dir, "example");
    // The options get a bare pointer from this owner, so it has to live until make_profile_set
    // returns.
    const auto search = fasta::psiblast_search(test_support::tool("psiblast"), db, db + " (--db)");
    options.search = search.get();
    options.database_description = search->description();
    // With no interval to wait out, each finished profile gets its own line: 1, 2 and 3 of 3.
    options.progress_interval = std::chrono::seconds(0);
    std::ostringstream err;
    ASSERT_EQ(fasta::make_profile_set(options, err), 0) << err.str();
    // The whole text has to match, so an extra or partial line fails; [^\n]* keeps each open part
    // within its line.
    const std::regex lines("secstruct profiles: 1 record is named by the entry name [^\n]*\n"
                           "secstruct profiles: 1 of 3 made \\(0 there already\\), [0-9]+ s\n"
                           "secstruct profiles: 2 of 3 made \\(0 there already\\), [0-9]+ s\n"
                           "secstruct profiles: 3 of 3 made \\(0 there already\\), [0-9]+ s\n"
                           "secstruct profiles: 3 records: 3 made [^\n]*\n");
    EXPECT_TRUE(std::regex_match(err.str(), lines)) << err.str();
}

TEST(ProfileSet, AKilledRunLeavesOnlyWholeProfilesAndAFailingRecordIsNamed) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    write_file(dir / "in.fa", kRecords);
    const std::string db = make_database(dir, "example");
    // psiblast that writes half a profile and hangs for the record "nohit", fails for
    // "odd" (sp|Q1|odd) and is the real one otherwise.
    write_file(dir / "bin/psiblast",
               "#!/bin/sh\n"
               "case \"$*\" in\n"
               "  *nohit*) for a; do [ \"$prev\" = -out_ascii_pssm ] && echo half > \"$a\"; "
               "prev=$a; done; sleep 30 ;;\n"
               "  */odd.*) echo 'no such luck' >&2; exit 3 ;;\n"
               "esac\n"
               "exec " + test_support::tool("psiblast") + " \"$@\"\n");
    ::chmod((dir / "bin/psiblast").c_str(), 0755);
    // In the script, the loop goes over the arguments with the one before in prev, so "half" is
    // written to the path that follows -out_ascii_pssm. The odd record is recognised by a file
    // name beginning with "odd." among the arguments.
    ProgramRun run = profiles_run(dir, db);
    // The script's folder comes first in PATH, so it is found in place of the real psiblast.
    run.env["PATH"] = dir / "bin" + ":" + std::getenv("PATH");
    test_support::kill_after(run, dir / "prf/1xu12R.mat", std::chrono::milliseconds(300));
    EXPECT_TRUE(std::filesystem::exists(dir / "prf/1xu12R.mat"));
    // Half a matrix under the final name would pass for a finished profile, and the rerun would
    // skip it.
    EXPECT_FALSE(std::filesystem::exists(dir / "prf/nohit.mat"));

    // The rerun (real psiblast for nohit now) goes on, removes the killed run's work folder and
    // names the record that fails.
    write_file(dir / "bin/psiblast",
               "#!/bin/sh\n"
               "case \"$*\" in */odd.*) echo 'no such luck' >&2; exit 3 ;; esac\n"
               "exec " + test_support::tool("psiblast") + " \"$@\"\n");
    // The run still has the script's folder first in PATH, so replacing the script is enough to
    // change what psiblast does.
    const ProgramResult result = test_support::run_program(run);
    // A failed record gives 2 even though the others have their profiles; the refused database
    // above gives 1.
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("record sp|Q1|odd (line 3): psiblast ended with status 3: no such "
                              "luck"),
              std::string::npos)
        << result.err;
    // The three records in turn: nohit is made, without hits; 1xu12R is left from the killed run;
    // odd fails.
    EXPECT_NE(result.err.find("3 records: 1 made (1 without hits), 1 there already, 1 failed"),
              std::string::npos)
        << result.err;
    for (const std::string& name : names_in(dir / "prf")) {
        EXPECT_EQ(name.find("work"), std::string::npos) << name;
    }
}

}  // namespace
