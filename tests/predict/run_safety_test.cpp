// secstruct predict as a careless or unlucky user meets it: an output folder is one run's whole
// result (inputs there, a folder reused, two runs at once), the searches die with the run
// (SIGTERM, SIGKILL), paths with blanks, models and databases checked before any work, records
// the pipeline cannot take, and the exit status of a wrong command line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/safe_save.h"
#include "fasta/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/predict_runs.h"
#include "tests/support/run_program.h"
#include "tests/support/sequence_package.h"

namespace {

namespace fs = std::filesystem;
using test_support::file_text;
using test_support::have_psiblast;
using test_support::lines_of;
using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::TempDir;
using test_support::write_file;

const std::string kModels = SOURCE_MODELS;

const std::string kTwo =
    ">1xu12R\n"
    "SCRKEQGKFYDHLLRDCISCASICGQHPKQCAYFCE\n"
    ">nohit\n"
    "MKVLAAGIVGLLLA\n";

ProgramRun secstruct_run(const std::vector<std::string>& args, const std::string& cache) {
    ProgramRun run;
    run.program = SECSTRUCT_BINARY;
    run.args = {"predict", "--search", "psiblast"};  // the tests plant psiblast stand-ins
    run.args.insert(run.args.end(), args.begin(), args.end());
    test_support::isolate_predict_run(run, cache);
    return run;
}

// A search tool that never ends by itself: it notes its process id and that of a child it
// starts, then waits. `dir`/bin goes first on PATH; `dir`/fake-db is a database it accepts.
void fake_searches(const TempDir& dir, ProgramRun& run) {
    write_file(dir / "bin/psiblast",
               "#!/bin/sh\necho $$ >> '" + dir / "tool.pids" +
                   "'\nsleep 60 &\necho $! >> '" + dir / "tool.pids" + "'\nwait\n");
    ::chmod((dir / "bin/psiblast").c_str(), 0755);
    write_file(dir / "fake-db.pin", "");
    const char* path = std::getenv("PATH");
    run.env["PATH"] = dir / "bin" + ":" + (path == nullptr ? "" : path);
    run.args.insert(run.args.end(), {"--db", dir / "fake-db"});
}

// A process that has ended (gone, or a zombie nobody has reaped yet).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// The process ids in `path` once it holds `count` of them (waits up to 20 s).
std::vector<pid_t> pids_in(const std::string& path, std::size_t count) {
    for (int k = 0; k < 400; ++k) {
        std::vector<pid_t> pids;
        for (const std::string& line : lines_of(file_text(path))) {
            if (!line.empty()) {
                pids.push_back(static_cast<pid_t>(std::stol(line)));
            }
        }
        if (pids.size() >= count) {
            return pids;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

bool all_end_soon(const std::vector<pid_t>& pids) {
    for (int k = 0; k < 100; ++k) {
        bool all = true;
        for (const pid_t pid : pids) {
            all = all && ended(pid);
        }
        if (all) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(PredictOutputFolder, AnInputAmongItsFilesOrAFolderOfAnotherRunIsRefusedUnchanged) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string input;             // the FASTA file, made with kTwo
        std::vector<std::string> other;  // other files of the folder before the run
        std::vector<std::string> args;
        std::string message;
    };
    const std::string out = dir / "out";
    const std::vector<Case> cases{
        {"the input is the strings file it writes", out + "/predictions.fasta", {}, {"-o", out},
         "Run refused: the input " + out + "/predictions.fasta is " + out +
             "/predictions.fasta, which this run writes in its output folder " + out + "/"},
        {"the input is a record's prediction file", out + "/nohit.pred", {}, {"-o", out},
         "Run refused: the input " + out + "/nohit.pred is"},
        {"even with --force", out + "/predictions.fasta", {}, {"-o", out, "--force"},
         "Run refused: the input " + out + "/predictions.fasta is"},
        {"an input that --force would remove", out + "/old.pred", {}, {"-o", out, "--force"},
         "Run refused: the input " + out + "/old.pred is"},
        {"the results of another run", dir / "in.fa", {out + "/predictions.tsv", out + "/x.pred"},
         {"-o", out},
         "Run refused: the folder " + out + "/ holds the results of another run (predictions.tsv "
         "and 1 more); give --force to replace them as a whole, or another output folder (-o)"},
        {"a user's own table in the current folder", dir / "in.fa", {dir / "predictions.tsv"},
         {}, "Run refused: the folder ./ holds the results of another run (predictions.tsv)"},
    };
    for (const Case& c : cases) {
        fs::remove_all(out);
        fs::remove(dir / "predictions.tsv");
        write_file(c.input, kTwo);
        for (const std::string& file : c.other) {
            write_file(file, "a user's own file\n");
        }
        ProgramRun run = secstruct_run({c.input}, dir / "cache");
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        run.cwd = dir.str();
        fake_searches(dir, run);
        const ProgramResult result = test_support::run_program(run);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(file_text(c.input), kTwo) << c.what;
        for (const std::string& file : c.other) {
            EXPECT_EQ(file_text(file), "a user's own file\n") << c.what;
        }
        EXPECT_FALSE(fs::exists(dir / "tool.pids")) << c.what << ": a search was started";
        EXPECT_FALSE(fs::exists(out + "/" + secstruct::kLockFileName)) << c.what;
    }
}

TEST(PredictOutputFolder, ForceReplacesTheEarlierRunsResultsAsAWhole) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    write_file(dir / "first.fa", kTwo);
    // The same name with another sequence, and without the second record.
    write_file(dir / "second.fa", ">1xu12R\nMKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQ\n");
    const ProgramResult first = test_support::run_program(
        secstruct_run({dir / "first.fa", "-o", dir / "out", "--pairs"}, dir / "cache"));
    ASSERT_EQ(first.status, 0) << first.err;
    for (const char* name : {"1xu12R.pred", "1xu12R.hbm", "nohit.sheetpair", "pairs.tsv"}) {
        ASSERT_TRUE(fs::exists(dir / (std::string("out/") + name))) << name;
    }
    const std::string old_table = file_text(dir / "out/predictions.tsv");

    const ProgramResult refused = test_support::run_program(
        secstruct_run({dir / "second.fa", "-o", dir / "out"}, dir / "cache"));
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("holds the results of another run (1xu12R.hbm and 11 more)"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(file_text(dir / "out/predictions.tsv"), old_table);

    const ProgramResult forced = test_support::run_program(
        secstruct_run({dir / "second.fa", "-o", dir / "out", "--force"}, dir / "cache"));
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("replaced the results of an earlier run: 7 files of it removed"),
              std::string::npos)
        << forced.out;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1xu12R.pred", "1xu12R.svg", "index.html",
                                               "predictions.fasta", "predictions.tsv"}));
    EXPECT_EQ(file_text(dir / "out/predictions.tsv").find("nohit"), std::string::npos);
    EXPECT_NE(file_text(dir / "out/1xu12R.pred").find(", 33 residues"), std::string::npos);
}

TEST(PredictSearches, ASecondRunIsRefusedAtOnceAndSigtermEndsTheSearchesWithTheRun) {
    TempDir dir;
    write_file(dir / "in.fa", kTwo);
    ProgramRun run = secstruct_run({dir / "in.fa", "-o", dir / "out", "-j", "2"}, dir / "cache");
    fake_searches(dir, run);
    fs::create_directory(dir / "tmp");
    run.env["TMPDIR"] = dir / "tmp";
    test_support::Program first(run);
    const std::vector<pid_t> tools = pids_in(dir / "tool.pids", 4);
    ASSERT_EQ(tools.size(), 4u) << "the two searches did not start";

    const ProgramResult second = test_support::run_program(run);
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("is in use by another run of quorel (process " +
                              std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.err;

    first.send_signal(SIGTERM);
    const ProgramResult stopped = first.wait();
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
    EXPECT_NE(stopped.err.find("secstruct predict: stopping 2 searches…\n"), std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find("stopped by SIGTERM: nothing written"), std::string::npos)
        << stopped.err;
    EXPECT_TRUE(all_end_soon(tools)) << "a search outlived the run";
    EXPECT_FALSE(fs::exists(dir / "out/predictions.tsv"));
    EXPECT_FALSE(fs::exists(dir / ("out/" + std::string(secstruct::kLockFileName))));
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the private folder of the searches was left";
}

TEST(PredictSearches, AfterSigkillOfTheRunNoSearchNorItsChildGoesOn) {
    TempDir dir;
    write_file(dir / "in.fa", kTwo);
    ProgramRun run = secstruct_run({dir / "in.fa", "-o", dir / "out"}, dir / "cache");
    fake_searches(dir, run);
    fs::create_directory(dir / "tmp");
    run.env["TMPDIR"] = dir / "tmp";
    test_support::Program program(run);
    const std::vector<pid_t> tools = pids_in(dir / "tool.pids", 2);
    ASSERT_EQ(tools.size(), 2u) << "the search did not start";
    program.send_signal(SIGKILL);
    EXPECT_EQ(program.wait().status, 128 + SIGKILL);
    EXPECT_TRUE(all_end_soon(tools)) << "the search (or its child) outlived the killed run";
    // The killed run's private folder is in TMPDIR, not the output folder, and is stale: the
    // next run removes it as it makes its own.
    EXPECT_EQ(fasta::remove_stale_work_folders(dir / "tmp", "secstruct-predict-").size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{secstruct::kLockFileName})
        << left.front();
}

// The files of a folder, by name, with their bytes; not the lock nor a killed run's
// temporaries (the next run removes them).
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != secstruct::kLockFileName && name.find(".part-") == std::string::npos) {
            files[name] = file_text(entry.path());
        }
    }
    return files;
}

// A run killed (SIGKILL) after some chunks are written goes on, when started again with the same
// command, from the records written whole (a NAME.pred cut short, or a NAME.sheetpair that its
// NAME.hbm does not give, is predicted again), and its results, pairs.tsv among them, are byte
// for byte those of a run that was never stopped; a run with other settings is refused, and
// --force starts over.
TEST(PredictResume, AKilledRunGoesOnFromTheRecordsWrittenWhole) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    // First a chain with strand pairs (1cs4B of the held-out examples), so that the pair table
    // of a run that goes on holds rows of records written before the kill.
    const std::string heldout = file_text(std::string(SOURCE_EXAMPLES) + "/fasta/heldout.fasta");
    const std::size_t at = heldout.find(">1cs4B\n");
    ASSERT_NE(at, std::string::npos);
    const std::string beta = heldout.substr(at, heldout.find('>', at + 1) - at);
    write_file(dir / "in.fa", beta + kTwo + ">third\nSCRKEQGKFYDHLLRDCISCASICGQHPKQCAYFCE\n>fourth\n"
                                      "MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQ\n>fifth\nMKVLAAGIVGLLLA\n");
    // A slow psiblast: a second a search, so that the run is killed between chunks.
    write_file(dir / "bin/psiblast",
               "#!/bin/sh\nsleep 1\nexec '" + test_support::tool("psiblast") + "' \"$@\"\n");
    ::chmod((dir / "bin/psiblast").c_str(), 0755);
    const char* path = std::getenv("PATH");
    auto run_into = [&](const std::string& out, const std::vector<std::string>& more) {
        std::vector<std::string> args{dir / "in.fa", "-o", dir / out, "--chunk", "1", "--pairs"};
        args.insert(args.end(), more.begin(), more.end());
        ProgramRun run = secstruct_run(args, dir / "cache");
        run.env["PATH"] = dir / "bin" + ":" + (path == nullptr ? "" : path);
        return run;
    };
    const ProgramResult whole = test_support::run_program(run_into("whole", {}));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::map<std::string, std::string> expected = folder_files(dir / "whole");
    EXPECT_EQ(expected.count(".secstruct-run"), 0u);
    ASSERT_NE(expected.at("pairs.tsv").find("\n1cs4B\t1\t"), std::string::npos);

    test_support::kill_after(run_into("out", {}), dir / "out/nohit.pred",
                             std::chrono::milliseconds(200));
    ASSERT_FALSE(fs::exists(dir / "out/predictions.tsv")) << "the run ended before the kill";
    EXPECT_FALSE(fs::exists(dir / "out/pairs.tsv"));
    ASSERT_TRUE(fs::exists(dir / "out/.secstruct-run"));
    // Other settings are refused, the folder unchanged.
    const std::map<std::string, std::string> killed = folder_files(dir / "out");
    const ProgramResult other = test_support::run_program(run_into("out", {"--format", "json"}));
    EXPECT_EQ(other.status, 1) << other.err;
    EXPECT_NE(other.err.find("holds the unfinished results of a run with other settings "
                             "(format: tsv there, json here"),
              std::string::npos)
        << other.err;
    EXPECT_EQ(folder_files(dir / "out"), killed);

    // nohit.pred cut short and a report of 1xu12R that its matrix does not give: both predicted
    // again, with every record not written whole (1cs4B's pairs are read back from its matrix).
    std::size_t done = 0;
    for (const auto& [name, text] : killed) {
        done += name.size() > 5 && name.compare(name.size() - 5, 5, ".pred") == 0 ? 1 : 0;
    }
    const std::string cut = killed.at("nohit.pred");
    write_file(dir / "out/nohit.pred", cut.substr(0, cut.size() / 2));
    write_file(dir / "out/1xu12R.sheetpair", killed.at("1xu12R.sheetpair") + "\n");
    const ProgramResult resumed = test_support::run_program(run_into("out", {}));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("secstruct predict: " + std::to_string(done - 2) +
                               " of 6 sequences already predicted in " + dir / "out/" +
                               " (an earlier run of the same command); going on with the rest"),
              std::string::npos)
        << resumed.err;
    EXPECT_EQ(folder_files(dir / "out"), expected);

    // A finished set is another run's results again: refused, and --force starts over, the
    // earlier set removed as a whole before its first chunk is put in place. SIGTERM after two
    // chunks says what is written.
    EXPECT_EQ(test_support::run_program(run_into("out", {})).status, 1);
    test_support::Program forced(run_into("out", {"--format", "json", "--force"}));
    const auto wait_for = [](const fs::path& file) {
        for (int k = 0; k < 400 && !fs::exists(file); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    };
    wait_for(dir / "out/.secstruct-run");
    EXPECT_FALSE(fs::exists(dir / "out/third.pred")) << "the earlier set was kept";
    wait_for(dir / "out/nohit.pred");
    forced.send_signal(SIGTERM);
    const ProgramResult stopped = forced.wait();
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
    EXPECT_NE(stopped.err.find("stopped by SIGTERM: the results of 3 sequences are written in " +
                               dir / "out/" + "; the same command goes on with the rest"),
              std::string::npos)
        << stopped.err;
    EXPECT_FALSE(fs::exists(dir / "out/predictions.tsv")) << "the earlier set was kept";
    EXPECT_FALSE(fs::exists(dir / "out/third.pred")) << "the earlier set was kept";
    EXPECT_NE(file_text(dir / "out/.secstruct-run").find("\nformat json\n"), std::string::npos);
}

TEST(PredictPaths, BlanksAndShellLettersInTheCacheDatabaseOutputAndInput) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    const std::string odd = dir / "it's a $folder; (x)";
    write_file(odd + "/in put.fa", kTwo);
    // The default database, made in a cache whose name has blanks.
    const ProgramResult made = test_support::run_program(
        secstruct_run({odd + "/in put.fa", "-o", odd + "/out one"}, odd + "/my cache"));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(lines_of(file_text(odd + "/out one/predictions.fasta")).size(), 4u);
    // That database named with --db from a folder with blanks.
    std::string database;
    for (const auto& entry : fs::directory_iterator(odd + "/my cache/secstruct")) {
        if (entry.path().filename().string().rfind("database-", 0) == 0) {
            database = entry.path().string() + "/sequences";
        }
    }
    ASSERT_FALSE(database.empty());
    const ProgramResult given = test_support::run_program(
        secstruct_run({odd + "/in put.fa", "-o", odd + "/out two", "--db", database},
                      dir / "unused cache"));
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(file_text(odd + "/out two/predictions.fasta"),
              file_text(odd + "/out one/predictions.fasta"));
    EXPECT_FALSE(fs::exists(dir / "unused cache"));
}

TEST(PredictChecks, MissingOrDamagedModelsAndAMissingDatabaseStopTheRunBeforeAnyWork) {
    TempDir dir;
    write_file(dir / "in.fa", kTwo);
    fs::copy(kModels, dir / "models", fs::copy_options::recursive);
    const std::string fort77 = file_text(dir / "models/quorel/fort.77");
    const std::string manifest = file_text(dir / "models/quorel/quorel.model");
    std::string flipped = fort77;
    const std::size_t digit = flipped.find_first_of("123456789", 100);
    flipped[digit] = flipped[digit] == '1' ? '2' : '1';
    std::string edited = manifest;
    edited.replace(edited.find("gain 1"), 6, "gain 2");
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // written before the run
        std::vector<std::string> args;
        std::optional<std::string> models;  // QUOREL_MODELS
        std::string message;
    };
    const std::string quorel = dir / "models/quorel";
    const std::vector<Case> cases{
        {"QUOREL_MODELS names no folder", {}, {}, dir / "missing",
         "read error: models folder not found: " + dir / "missing (QUOREL_MODELS)"},
        {"-w names no folder", {}, {"-w", dir / "missing"}, std::nullopt,
         "read error: models folder not found: " + dir / "missing (-w)"},
        {"a digit flipped in fort.77", {{quorel + "/fort.77", flipped}}, {}, dir / "models",
         "read error: file " + quorel + "/fort.77 is damaged: its checksum differs"},
        {"the manifest's gain edited",
         {{quorel + "/fort.77", fort77}, {quorel + "/quorel.model", edited}}, {}, dir / "models",
         "read error: file " + quorel + "/quorel.model is damaged"},
        {"--db names no database", {{quorel + "/quorel.model", manifest}},
         {"--db", dir / "db dir/none"}, dir / "models",
         "read error: the database " + dir / "db dir/none" + " (--db) was not found"},
    };
    for (const Case& c : cases) {
        for (const auto& [path, text] : c.files) {
            write_file(path, text);
        }
        ProgramRun run = secstruct_run({dir / "in.fa", "-o", dir / "out"}, dir / "cache");
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        run.env["QUOREL_MODELS"] = c.models;
        const ProgramResult result = test_support::run_program(run);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(result.err.find("ignore"), std::string::npos) << c.what << ": " << result.err;
        EXPECT_FALSE(fs::exists(dir / "out")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "cache")) << c.what;
    }
}

TEST(PredictRecords, ShortAndNucleotideRecordsAreNamedAndTheOthersWritten) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    write_file(dir / "in.fa", ">one\nM\n>five\nMKVLA\n" + kTwo +
                                  ">dna\nATGGCGTTAGCCAGTACGATCGATTTGACGNNACGT\n>rna\nAUGGCGUUAGCCAGUACG\n");
    const ProgramResult result = test_support::run_program(
        secstruct_run({dir / "in.fa", "-o", dir / "out"}, dir / "cache"));
    EXPECT_EQ(result.status, 2) << result.err;
    for (const std::string& expected :
         {std::string("secstruct predict: warning: record one (line 1): too short: 1 residue, at "
                      "least 6 needed\n"),
          std::string("warning: record five (line 3): too short: 5 residues, at least 6 needed\n"),
          std::string("warning: record dna (line 9): looks like a nucleotide sequence (only the "
                      "letters A, C, G, T, U and N): not predicted\n"),
          std::string("warning: record rna (line 11): looks like a nucleotide sequence"),
          std::string("4 records were not predicted (the others are written):\n  one (line 1): "
                      "too short: 1 residue, at least 6 needed\n")}) {
        EXPECT_NE(result.err.find(expected), std::string::npos) << expected << result.err;
    }
    EXPECT_TRUE(fs::exists(dir / "out/1xu12R.pred"));
    EXPECT_TRUE(fs::exists(dir / "out/nohit.pred"));
    EXPECT_FALSE(fs::exists(dir / "out/five.pred"));
    EXPECT_FALSE(fs::exists(dir / "out/dna.pred"));
}

TEST(PredictCommandLine, EveryWrongCommandLineEndsWithStatus2) {
    TempDir dir;
    write_file(dir / "in.fa", kTwo);
    const std::vector<std::vector<std::string>> lines{
        {dir / "in.fa", "--bogus"},
        {dir / "in.fa", "-j", "zero"},
        {dir / "in.fa", "-j", "0"},
        {dir / "in.fa", "--hbm-model", "x"},
        {dir / "in.fa", "-o"},
        {dir / "in.fa", "--skip-missing"},
        {"-o", dir / "out"},
        {dir / "in.fa", "-o", dir / "out", dir / "in.fa"},
        {dir / "in.fa", "--format", "xml"},
    };
    for (const std::vector<std::string>& args : lines) {
        const ProgramResult result =
            test_support::run_program(secstruct_run(args, dir / "cache"));
        EXPECT_EQ(result.status, 2) << args.back() << ": " << result.err;
        EXPECT_NE(result.err.find("Try 'secstruct predict --help'."), std::string::npos)
            << result.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
