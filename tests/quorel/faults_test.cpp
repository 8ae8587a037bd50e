// Faults while the trainer saves what the user keeps: a file-size limit, a full disk, a write
// error on the results file, and a run killed during a save. The run must end with a message
// naming the file and a non-zero status, and the previous files must stay whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

#ifdef QUOREL_BINARY

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::TempDir;

const std::vector<std::string> kWeightFiles{"fort.77", "fort.78", "fort.79", "fort.87", "fort.88"};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    q += '\'';
    return q;
}

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs quorel in `dir` through the shell, after `setup` (e.g. a ulimit); output to a file.
RunResult run_in(const std::string& dir, const std::string& setup, const std::string& args,
                 const std::string& env = "") {
    const std::string out = dir + "/../stdout.txt";
    std::string cmd = "cd " + quote(dir) + " && " + (setup.empty() ? "" : setup + " && ") +
                      "env -u FORT77 -u FORT78 -u FORT79 -u FORT87 -u FORT88 QUOREL_CLOCK=12:34:56 "
                      "QUOREL_DATA_ROOT=" +
                      quote(QUOREL_TEST_DATA) + " " + env + " " + quote(QUOREL_BINARY) + " " +
                      args + " >" + quote(out) + " 2>/dev/null";
    RunResult run;
    const int raw = std::system(("bash -c " + quote(cmd)).c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    run.out = file_text(out);
    return run;
}

void write_config(const std::string& dir, int epochs) {
    testing::write_file(dir + "/quorel.in",
                        std::to_string(epochs) +
                            "\n12\n0\n0.002\n0.5\n1.0\n1.0\n2\n0.15\n'proteins.list' quorel\n");
    testing::write_file(dir + "/proteins.list",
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

// A first run leaves good files in `dir`; returns their contents by name.
std::vector<std::string> first_run(const std::string& dir, int epochs = 2) {
    write_config(dir, epochs);
    const RunResult run = run_in(dir, "", "");
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> saved;
    for (const std::string& name : kWeightFiles)
        saved.push_back(file_text(dir + "/" + name));
    saved.push_back(file_text(dir + "/quorel.valdav"));
    return saved;
}

void expect_unchanged(const std::string& dir, const std::vector<std::string>& saved) {
    for (std::size_t i = 0; i < kWeightFiles.size(); ++i) {
        EXPECT_EQ(file_text(dir + "/" + kWeightFiles[i]), saved[i]) << kWeightFiles[i];
    }
    EXPECT_EQ(file_text(dir + "/quorel.valdav"), saved.back()) << "quorel.valdav";
    const std::set<std::string> expected{"fort.77", "fort.78",   "fort.79",       "fort.87",
                                         "fort.88", "quorel.in", "proteins.list", "quorel.valdav"};
    EXPECT_EQ(names_in(dir), expected) << "no temporary file may be left behind";
}

TEST(FaultTest, FileSizeLimitWhileSavingWeights) {
    TempDir top;
    const std::string dir = top / "run";
    fs::create_directories(dir);
    const auto saved = first_run(dir);
    // 200 KiB: the results file fits, the first weight file (about 1.7 MB) does not.
    const RunResult run = run_in(dir, "ulimit -f 200", "3");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("fort.77"), std::string::npos) << run.out;
    expect_unchanged(dir, saved);
}

TEST(FaultTest, WriteErrorOnTheResultsFile) {
    TempDir top;
    const std::string dir = top / "run";
    fs::create_directories(dir);
    const auto saved = first_run(dir);
    // The results are written to quorel.valdav.part first: make that a device that is always full.
    fs::create_symlink("/dev/full", dir + "/quorel.valdav.part");
    const RunResult run = run_in(dir, "", "3");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("quorel.valdav"), std::string::npos) << run.out;
    fs::remove(dir + "/quorel.valdav.part");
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
    const auto saved = first_run(dir, 1);  // one save of each network: room for that
    write_config(dir, 3);
    const RunResult run = run_in(dir, "", "3");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("fort.77"), std::string::npos) << run.out;
    expect_unchanged(dir, saved);
}

// Killed at random moments of a long run, the weight files are always whole: each one is the
// complete file of some save (its line count never changes, its last line is complete).
TEST(FaultTest, KilledDuringSavesLeavesWholeFiles) {
    TempDir top;
    const std::string dir = top / "run";
    fs::create_directories(dir);
    const auto saved = first_run(dir);
    std::vector<std::size_t> lines;
    for (std::size_t i = 0; i < kWeightFiles.size(); ++i) {
        lines.push_back(
            static_cast<std::size_t>(std::count(saved[i].begin(), saved[i].end(), '\n')));
    }
    write_config(dir, 400);
    std::mt19937 rng(5);
    for (int round = 0; round < 6; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("QUOREL_CLOCK", "12:34:56", 1);
            ::setenv("QUOREL_DATA_ROOT", QUOREL_TEST_DATA, 1);
            if (::chdir(dir.c_str()) != 0)
                _exit(3);
            const std::string offset = std::to_string(round + 10);
            ::freopen("/dev/null", "w", stdout);
            ::freopen("/dev/null", "w", stderr);
            execl(QUOREL_BINARY, QUOREL_BINARY, offset.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 700));
        kill(child, SIGKILL);
        int raw = 0;
        waitpid(child, &raw, 0);
        for (std::size_t i = 0; i < kWeightFiles.size(); ++i) {
            const std::string text = file_text(dir + "/" + kWeightFiles[i]);
            ASSERT_FALSE(text.empty()) << kWeightFiles[i];
            EXPECT_EQ(text.back(), '\n') << kWeightFiles[i];
            EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
                      lines[i])
                << kWeightFiles[i] << " after kill " << round;
        }
    }
}

}  // namespace
}  // namespace quorel

#endif  // QUOREL_BINARY
