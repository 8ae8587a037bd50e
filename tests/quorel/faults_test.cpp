// Faults while the trainer saves what the user keeps: a file-size limit, a full disk, a write
// error on the results file, a failed rename between two files, a run killed or stopped by a
// signal, a second run in the same folder, links planted where the run writes. The run must end
// with a message naming the file and a non-zero status, and the previous model and results must
// stay whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/checksum.h"
#include "quorel/weightfiles.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/trainer_runs.h"

#ifdef QUOREL_BINARY

namespace quorel {
namespace {

namespace fs = std::filesystem;
using secstruct::sha256_hex;
using test_support::Program;
using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::file_text;
using test_support::lines_of;
using test_support::TempDir;

const std::vector<std::string> kWeightFiles{"fort.77", "fort.78", "fort.79", "fort.87", "fort.88"};
// What a folder holds after a complete run.
const std::set<std::string> kRunFolder{"fort.77",       "fort.78",       "fort.79",
                                       "fort.87",       "fort.88",       "quorel.in",
                                       "proteins.list", "quorel.valdav", "quorel.summary.json",
                                       "quorel.model"};

// quorel in `dir` with the clock pinned and the test data.
ProgramRun quorel_in_dir(const std::string& dir, const std::vector<std::string>& args = {}) {
    return test_support::trainer_program_run(QUOREL_BINARY, dir, args, QUOREL_TEST_DATA);
}

ProgramResult run_in(const std::string& dir, const std::vector<std::string>& args = {}) {
    return test_support::run_program(quorel_in_dir(dir, args));
}

std::string config(int epochs) {
    return std::to_string(epochs) +
           "\n12\n0\n0.002\n0.5\n1.0\n1.0\n2\n0.15\n'proteins.list' quorel\n";
}

void write_config(const std::string& dir, int epochs) {
    test_support::write_file(dir + "/quorel.in", config(epochs));
    test_support::write_file(dir + "/proteins.list",
                        file_text(std::string(QUOREL_TEST_DATA) + "/proteins.list"));
}

// Names of the files in a directory.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// What a complete run left: the weight files, the results and the manifest, by name.
using Saved = std::vector<std::pair<std::string, std::string>>;

Saved saved_files(const std::string& dir) {
    Saved saved;
    for (const std::string& name : kWeightFiles) {
        saved.emplace_back(name, file_text(dir + "/" + name));
    }
    saved.emplace_back("quorel.valdav", file_text(dir + "/quorel.valdav"));
    saved.emplace_back("quorel.summary.json", file_text(dir + "/quorel.summary.json"));
    saved.emplace_back("quorel.model", file_text(dir + "/quorel.model"));
    return saved;
}

// A first run leaves a good model in `dir`.
Saved first_run(const std::string& dir, int epochs = 2) {
    write_config(dir, epochs);
    const ProgramResult run = run_in(dir);
    EXPECT_EQ(run.status, 0) << run.out;
    return saved_files(dir);
}

void expect_unchanged(const std::string& dir, const Saved& saved,
                      const std::set<std::string>& extra = {}) {
    for (const auto& [name, text] : saved) {
        EXPECT_TRUE(file_text(dir + "/" + name) == text) << name << " changed";
    }
    std::set<std::string> expected = kRunFolder;
    expected.insert(extra.begin(), extra.end());
    EXPECT_EQ(names_in(dir), expected) << "no temporary file may be left behind";
}

// The weight files on disk are exactly those the manifest names, checksum for checksum.
void expect_whole_model(const std::string& dir) {
    const std::optional<ModelManifest> manifest = read_manifest(dir + "/quorel.model");
    ASSERT_TRUE(manifest.has_value());
    ASSERT_EQ(manifest->files.size(), kWeightFiles.size());
    for (const ModelFile& file : manifest->files) {
        const std::string text = file_text(dir + "/" + file.name);
        EXPECT_EQ(sha256_hex(text), file.sha256) << file.name;
        EXPECT_EQ(static_cast<int64_t>(text.size()), file.bytes) << file.name;
    }
}

// Waits (up to 30 s) until `ready` holds.
template <class Ready>
bool wait_for(Ready ready) {
    for (int i = 0; i < 6000; ++i) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Epoch lines in the results file a running run is writing.
std::size_t epochs_written(const std::string& dir) {
    for (const std::string& name : names_in(dir)) {
        if (name.rfind("quorel.valdav.part-", 0) == 0) {
            return lines_of(file_text(dir + "/" + name)).size();
        }
    }
    return 0;
}

TEST(FaultTest, FileSizeLimitWhileSavingWeights) {
    TempDir top;
    const std::string dir = top / "run";
    fs::create_directories(dir);
    const Saved saved = first_run(dir);
    // 200 KiB: the results file fits, the first weight file (about 1.8 MB) does not.
    ProgramRun run = quorel_in_dir(dir, {"3"});
    run.file_size_limit = 200 * 1024;
    const ProgramResult result = test_support::run_program(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("write error: file fort.77 could not be saved"), std::string::npos)
        << result.out;
    expect_unchanged(dir, saved);
}

TEST(FaultTest, WriteErrorOnTheResultsFile) {
    TempDir top;
    const std::string dir = top / "run";
    fs::create_directories(dir);
    const Saved saved = first_run(dir);
    // An evaluation writes no weights; 100 bytes hold the lock's process id but not the results.
    write_config(dir, 0);
    ProgramRun run = quorel_in_dir(dir, {"3"});
    run.file_size_limit = 100;
    const ProgramResult result = test_support::run_program(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("write error: file quorel.valdav could not be written"),
              std::string::npos)
        << result.out;
    expect_unchanged(dir, saved);
}

// A real full disk: a small memory file system that holds the old files but not a new copy of
// the largest one. Needs the right to mount (root); skipped otherwise.
TEST(FaultTest, FullDiskWhileSavingWeights) {
    TempDir top;
    const std::string dir = top / "disk";
    fs::create_directories(dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=3m") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    }
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};
    const Saved saved = first_run(dir, 1);  // one save of each network: room for that
    write_config(dir, 3);
    const ProgramResult run = run_in(dir, {"3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("fort.77"), std::string::npos) << run.out;
    expect_unchanged(dir, saved);
}

// The five files and the results are put in place one after another: a rename that fails half
// way (here fort.79 has become a folder, which no file can replace) puts back the files already
// replaced, so nothing of two runs is mixed.
TEST(FaultTest, AFailedRenameBetweenFilesPutsBackTheFilesAlreadyReplaced) {
    TempDir top;
    const std::string dir = top / "run";
    fs::create_directories(dir);
    Saved saved = first_run(dir);
    fs::remove(dir + "/fort.79");
    fs::create_directories(dir + "/fort.79/in-the-way");
    saved.erase(saved.begin() + 2);  // fort.79, now a folder
    write_config(dir, 3);
    const ProgramResult run = run_in(dir, {"5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("write error: file fort.79 could not be saved"), std::string::npos)
        << run.out;
    expect_unchanged(dir, saved);
    EXPECT_TRUE(fs::is_directory(dir + "/fort.79/in-the-way"));
}

// Killed at random moments of a long run, the files on disk always form a whole model: every
// weight file is the one the manifest names, checksum for checksum. Each run removes the
// temporaries of the killed run before it.
TEST(FaultTest, KilledRunsLeaveAWholeModelAndTheNextRunRemovesTheirTemporaries) {
    TempDir top;
    const std::string dir = top / "run";
    fs::create_directories(dir);
    const Saved saved = first_run(dir);
    expect_whole_model(dir);
    write_config(dir, 400);
    std::mt19937 rng(5);
    for (int round = 0; round < 6; ++round) {
        Program run(quorel_in_dir(dir, {std::to_string(round + 10)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 700));
        run.send_signal(SIGKILL);
        EXPECT_EQ(run.wait().status, 128 + SIGKILL);
        expect_whole_model(dir);
        for (const auto& [name, text] : saved) {
            EXPECT_TRUE(file_text(dir + "/" + name) == text) << name << " after kill " << round;
        }
        // Only the last killed run's temporaries: those of earlier rounds were removed.
        std::set<std::string> pids;
        for (const std::string& name : names_in(dir)) {
            const std::size_t at = name.find(".part-");
            if (at != std::string::npos) {
                pids.insert(name.substr(at + 6, name.rfind('-') - at - 6));
            }
        }
        EXPECT_LE(pids.size(), 1u) << "after kill " << round;
    }
    write_config(dir, 0);
    const ProgramResult evaluation = run_in(dir);
    EXPECT_EQ(evaluation.status, 0) << evaluation.out;
    for (const std::string& name : names_in(dir)) {
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
}

// What a run killed (SIGKILL) while it put its model in place leaves, made by hand: the old files
// it kept ("NAME.old-PID-SIX"), some files already replaced, a new one still pending, and the
// manifest saying the model is being replaced. The next run puts the old files back and goes on
// with the previous model. Killed once the new model was sealed, it leaves only the old files,
// which the next run removes.
TEST(FaultTest, TheNextRunPutsBackAModelAKilledRunLeftHalfInPlace) {
    const std::string dead = "999999999";
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "not sealed");
        TempDir top;
        const std::string dir = top / "run";
        fs::create_directories(dir);
        const Saved saved = first_run(dir);
        for (const auto& [name, text] : saved) {
            const std::string kept = dir + "/" + name + ".old-" + dead + "-abc123";
            if (sealed) {
                test_support::write_file(kept, "the model before\n");
            } else {
                fs::create_hard_link(dir + "/" + name, kept);
            }
        }
        if (!sealed) {
            for (const std::string name : {"fort.77", "fort.78", "quorel.valdav"}) {
                fs::remove(dir + "/" + name);
                test_support::write_file(dir + "/" + name, "the new model\n");
            }
            fs::remove(dir + "/quorel.model");
            test_support::write_file(dir + "/quorel.model",
                                     "quorel model being replaced by process " + dead + "\n");
            test_support::write_file(dir + "/fort.79.part-" + dead + "-xyz789", "the new model\n");
        }
        write_config(dir, 0);
        const ProgramResult evaluation = run_in(dir);
        EXPECT_EQ(evaluation.status, 0) << evaluation.out;
        EXPECT_EQ(evaluation.out.find("the previous model is put back") != std::string::npos,
                  !sealed)
            << evaluation.out;
        expect_whole_model(dir);
        for (const auto& [name, text] : saved) {
            // The evaluation writes its results and summary anew.
            if (name != "quorel.valdav" && name != "quorel.summary.json") {
                EXPECT_TRUE(file_text(dir + "/" + name) == text) << name;
            }
        }
        EXPECT_EQ(names_in(dir), kRunFolder);
    }
}

// SIGTERM (what a scheduler sends at a time limit) and SIGINT (Ctrl-C) stop the run at the next
// residue: the previous model and results stay as they were, the best weights so far go to a
// salvage folder that the one stop line names, no temporary is left, status 128 + signal.
TEST(FaultTest, SignalsStopTheRunCleanlyAndKeepTheBestWeightsSoFar) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir top;
        const std::string dir = top / "run";
        fs::create_directories(dir);
        const Saved saved = first_run(dir);
        write_config(dir, 400);
        Program run(quorel_in_dir(dir, {"9"}));
        ASSERT_TRUE(wait_for([&] { return epochs_written(dir) >= 4; }));  // banner + 3 epochs
        run.send_signal(signal);
        const ProgramResult result = run.wait();
        EXPECT_EQ(result.status, 128 + signal);
        const std::string salvage = "quorel-interrupted-" + std::to_string(run.pid());
        const auto out = lines_of(result.out);
        ASSERT_EQ(out.size(), 3u) << result.out;
        EXPECT_EQ(out[2], std::string(" Stopped by ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                              " in the main phase: the model and results in this folder are as "
                              "they were; the best weights so far and the results so far are "
                              "kept in " +
                              salvage + "/");
        expect_unchanged(dir, saved, {salvage});
        const std::string kept = dir + "/" + salvage;
        EXPECT_EQ(names_in(kept), (std::set<std::string>{"fort.77", "fort.78", "fort.79",
                                                         "quorel.valdav", "quorel.model"}));
        EXPECT_EQ(lines_of(file_text(kept + "/quorel.valdav")).front(),
                  " -------------------brenvik-------------------");
        const std::optional<ModelManifest> manifest = read_manifest(kept + "/quorel.model");
        ASSERT_TRUE(manifest.has_value());
        ASSERT_EQ(manifest->files.size(), 3u);
        for (const ModelFile& file : manifest->files) {
            EXPECT_EQ(sha256_hex(file_text(kept + "/" + file.name)), file.sha256) << file.name;
            EXPECT_EQ(lines_of(file_text(kept + "/" + file.name)).size(),
                      lines_of(file_text(dir + "/" + file.name)).size());
        }
    }
}

// A second run in a folder that a run holds is refused at once, naming the folder and the
// holder; the first run's model is then its own: evaluating it gives its printed Q10P figures.
TEST(FaultTest, ASecondRunInTheSameFolderIsRefusedAndTheFirstKeepsItsOwnModel) {
    TempDir top;
    const std::string dir = top / "run";
    fs::create_directories(dir);
    write_config(dir, 15);
    Program first(quorel_in_dir(dir, {"1"}));
    const std::string pid = std::to_string(first.pid());
    ASSERT_TRUE(wait_for([&] { return file_text(dir + "/quorel.lock") == pid + "\n"; }));
    const ProgramResult second = run_in(dir, {"2"});
    const ProgramResult a = first.wait();
    ASSERT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, " Run refused: the folder " + fs::canonical(dir).string() +
                              " is in use by another run of quorel (process " + pid +
                              "); start this run in another folder or when that one has "
                              "ended.\n");
    expect_whole_model(dir);
    EXPECT_EQ(names_in(dir), kRunFolder);

    write_config(dir, 0);
    const ProgramResult evaluation = run_in(dir, {"3"});
    ASSERT_EQ(evaluation.status, 0) << evaluation.out;
    std::vector<std::string> printed;
    std::vector<std::string> evaluated;
    for (const std::string& line : lines_of(a.out)) {
        if (line.rfind(" Q10P:", 0) == 0) {
            printed.push_back(line);
        }
    }
    for (const std::string& line : lines_of(evaluation.out)) {
        if (line.rfind(" Q10P:", 0) == 0) {
            evaluated.push_back(line);
        }
    }
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(evaluated, printed);
}

// While a run holds a folder (here the test holds its lock), an evaluation there is refused.
TEST(FaultTest, AnEvaluationIsRefusedWhileARunHoldsTheFolder) {
    TempDir top;
    const std::string dir = top / "run";
    fs::create_directories(dir);
    const Saved saved = first_run(dir);
    test_support::write_file(dir + "/quorel.lock", "4242\n");
    const int fd = ::open((dir + "/quorel.lock").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    write_config(dir, 0);
    const ProgramResult result = run_in(dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("is in use by another run of quorel (process 4242)"),
              std::string::npos)
        << result.out;
    ::close(fd);
    fs::remove(dir + "/quorel.lock");
    fs::remove(dir + "/quorel.in");
    write_config(dir, 2);
    expect_unchanged(dir, saved);
}

// The results an older version was writing under its one fixed temporary name when it stopped
// are removed by the next run, which leaves the folder of a complete run.
TEST(FaultTest, AnOlderVersionsUnfinishedResultsFileIsRemoved) {
    TempDir dir;
    write_config(dir.str(), 1);
    test_support::write_file(dir / "quorel.valdav.part", " random seed =        12345\n");
    const ProgramResult result = run_in(dir.str());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(names_in(dir.str()), kRunFolder);
}

// Links planted where a run writes are never followed nor replaced: the old fixed temporary
// name, a leftover name of a dead process, and the lock file. A run that starts removes the
// leftovers (the link, not its target); a run refused before it starts leaves them.
TEST(FaultTest, PlantedLinksAreNeverFollowed) {
    struct Case {
        const char* what;
        int epochs;  // 0 evaluates; 1 trains; with 30 proteins requested the run fails at once
        const char* link;
        int status;
        const char* message;
        bool removed;
    };
    const Case cases[] = {
        {"old results temporary, succeeding run", 1, "quorel.valdav.part", 0, " Q10P:", true},
        {"old results temporary, failing run", -1, "quorel.valdav.part", 1, "Training refused",
         false},
        {"leftover name of a dead process", 1, "fort.77.part-999999999-abcdef", 0, " Q10P:", true},
        {"lock file", 1, "quorel.lock", 1, "write error: file quorel.lock could not be opened",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        const std::string dir = top / "run";
        fs::create_directories(dir);
        test_support::write_file(top / "thesis.txt", "three years of work\n");
        write_config(dir, c.epochs);
        if (c.epochs < 0) {  // too few proteins outside the test block: refused before training
            test_support::write_file(dir + "/quorel.in",
                                "1\n9\n0\n0.002\n0.5\n1.0\n1.0\n1\n0.1\n'proteins.list' quorel\n");
        }
        fs::create_symlink("../thesis.txt", dir + "/" + c.link);
        const ProgramResult result = run_in(dir);
        EXPECT_EQ(result.status, c.status) << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
        EXPECT_EQ(file_text(top / "thesis.txt"), "three years of work\n");
        const bool dead_leftover = std::string(c.link).find("999999999") != std::string::npos;
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(dir + "/" + c.link)), !c.removed);
        for (const std::string& name : names_in(dir)) {
            EXPECT_TRUE(name.find(".part-") == std::string::npos || dead_leftover) << name;
        }
    }
}

}  // namespace
}  // namespace quorel

#endif  // QUOREL_BINARY
