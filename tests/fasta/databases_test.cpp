// The search database made from the sequence package, on a tiny package written by the test
// (three BLAST databases with duplicates and near-duplicates): what it holds, where it goes,
// two builds at once, a killed build, and the fallback when the package is missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fasta/databases.h"
#include "fasta/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/sequence_package.h"

namespace {

using test_support::file_text;
using test_support::lines_of;
using test_support::Program;
using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::TempDir;
using test_support::write_file;
using test_support::have_package_tools;
using test_support::write_package;

ProgramRun db_run(const TempDir& dir, const std::vector<std::string>& args) {
    ProgramRun run;
    run.program = SECSTRUCT_BINARY;
    run.args = {"db"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env["XDG_CACHE_HOME"] = dir / "cache";
    run.env["SECSTRUCT_SEQUENCE_SOURCE"] = dir / "package";
    return run;
}

std::vector<std::string> made_folders(const std::string& cache) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(cache, error)) {
        if (entry.is_directory()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SequenceDatabase, FolderNamesHoldTheVersionAndTheLevelAsSafeCharacters) {
    EXPECT_EQ(fasta::database_folder_name("2.0.1-8", 50), "swissprot-2.0.1-8-id50");
    EXPECT_EQ(fasta::database_folder_name("1:2.0~rc/x", 100), "swissprot-1_2.0_rc_x-id100");
}

TEST(SequenceDatabase, TheUnionMergesIdenticalSequencesAndEachLevelClustersItsOwnFolder) {
    if (!have_package_tools()) {
        GTEST_SKIP() << "ncbi-blast+ or mmseqs2 not installed";
    }
    TempDir dir;
    write_package(dir / "package");
    const auto source = fasta::find_sequence_source(dir / "package", test_support::search_path());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->version.rfind("local-", 0), 0u) << source->version;

    struct Case {
        std::string level;
        int identity;
        long long sequences;
    };
    // Four distinct sequences (kLongA twice, kLongB twice); at 0.5 and 0.9 kNearA joins kLongA.
    for (const Case& c : {Case{"1.0", 100, 4}, Case{"0.9", 90, 3}, Case{"0.5", 50, 3}}) {
        const ProgramResult result = test_support::run_program(db_run(dir, {"--identity", c.level}));
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string folder =
            dir / ("cache/secstruct/" + fasta::database_folder_name(source->version, c.identity));
        EXPECT_EQ(result.out, folder + "/sequences\n");
        EXPECT_NE(result.err.find("secstruct db: made " + folder), std::string::npos) << result.err;
        const auto info = fasta::find_made_database(*source, c.identity, dir / "cache/secstruct");
        ASSERT_TRUE(info) << c.level;
        EXPECT_EQ(info->sequences, c.sequences) << c.level;
        EXPECT_EQ(info->identity, c.identity);
        // The merged kLongA is named by its first accession in order (the clustering may keep
        // kNearA in its place).
        std::string titles;
        fasta::run_tool(
            {test_support::tool("blastdbcmd"), "-db", info->path, "-entry", "all", "-outfmt", "%t"},
            dir / "titles.txt", dir / "titles.log");
        titles = file_text(dir / "titles.txt");
        EXPECT_EQ(titles.find("P00001") != std::string::npos,
                  c.identity == 100 || titles.find("P00004") == std::string::npos)
            << titles;
        EXPECT_EQ(titles.find("P00002"), std::string::npos) << titles;
    }
    // A second run finds it and changes nothing.
    const auto before = std::filesystem::last_write_time(
        dir / ("cache/secstruct/" + fasta::database_folder_name(source->version, 50) + "/database.tsv"));
    const ProgramResult again = test_support::run_program(db_run(dir, {}));
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("there already"), std::string::npos) << again.err;
    EXPECT_EQ(before, std::filesystem::last_write_time(dir / ("cache/secstruct/" +
              fasta::database_folder_name(source->version, 50) + "/database.tsv")));
}

// A slow mmseqs: the real one after a pause, so that a build can be caught in the middle (and
// none when the build was killed meanwhile).
void write_slow_mmseqs(const TempDir& dir) {
    write_file(dir / "bin/mmseqs", "#!/bin/sh\nsleep 2\nkill -0 $PPID || exit 1\nexec " +
                                       test_support::tool("mmseqs") + " \"$@\"\n");
    ::chmod((dir / "bin/mmseqs").c_str(), 0755);
}

TEST(SequenceDatabase, TwoBuildsAtOnceMakeOneDatabaseAndAKilledBuildLeavesNothingWhole) {
    if (!have_package_tools()) {
        GTEST_SKIP() << "ncbi-blast+ or mmseqs2 not installed";
    }
    TempDir dir;
    write_package(dir / "package");
    write_slow_mmseqs(dir);
    const std::string path = dir / "bin";
    ProgramRun run = db_run(dir, {});
    run.env["PATH"] = path + ":" + std::getenv("PATH");

    // Killed while clustering: no database folder, and the next build is whole.
    {
        Program killed(run);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        killed.send_signal(SIGKILL);
        killed.wait();
        for (const std::string& name : made_folders(dir / "cache/secstruct")) {
            EXPECT_EQ(name.rfind("building-", 0), 0u) << name;
        }
    }
    Program first(run);
    Program second(run);
    const ProgramResult a = first.wait();
    const ProgramResult b = second.wait();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    // One of them made it, the other found it; the killed build's folder is gone.
    EXPECT_NE((a.err + b.err).find("there already"), std::string::npos) << a.err << b.err;
    // The BLAST database and the MMseqs2 one of the same sequences (too few to be indexed).
    const auto folders = made_folders(dir / "cache/secstruct");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].rfind("swissprot-local-", 0), 0u) << folders[0];
    EXPECT_EQ(folders[1], folders[0] + "-mmseqs");
    const auto mmseqs = fasta::find_mmseqs_database(a.out.substr(0, a.out.size() - 1));
    ASSERT_TRUE(mmseqs);
    EXPECT_TRUE(std::filesystem::exists(mmseqs->path + ".dbtype")) << mmseqs->path;
    EXPECT_FALSE(std::filesystem::exists(mmseqs->path + ".idx")) << mmseqs->path;
    EXPECT_NE(mmseqs->description.find("; as an MMseqs2 database: " + mmseqs->path),
              std::string::npos)
        << mmseqs->description;
}

TEST(SequenceDatabase, AMissingPackageOrToolSaysHowToInstallIt) {
    TempDir dir;
    ProgramRun run = db_run(dir, {});
    run.env["SECSTRUCT_SEQUENCE_SOURCE"] = dir / "nothing";
    ProgramResult result = test_support::run_program(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("apt-get install metastudent-data"), std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "cache"));

    if (!have_package_tools()) {
        return;
    }
    write_package(dir / "package");
    std::filesystem::create_directories(dir / "empty-bin");
    run = db_run(dir, {});
    run.env["PATH"] = dir / "empty-bin";
    result = test_support::run_program(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("blastdbcmd (Debian package ncbi-blast+)"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("mmseqs (Debian package mmseqs2)"), std::string::npos)
        << result.err;
}

}  // namespace
