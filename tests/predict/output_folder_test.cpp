// secstruct predict watched while it runs (inotify on its output folder and on TMPDIR): without
// --keep nothing but its results (and each result's temporary while it is written) and the run
// lock ever appears in the output folder, and the files the search tools need appear in a
// private folder of TMPDIR that is gone at the end; with --keep the work folder receives the
// profiles and upstream files, and the run never opens one of them for reading.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/predict_runs.h"
#include "tests/support/run_program.h"

namespace {

using test_support::TempDir;
using test_support::have_psiblast;
using test_support::write_file;
using test_support::ProgramResult;
using test_support::ProgramRun;

const std::string kInput =
    ">1xu12R held-out chain\n"
    "SCRKEQGKFYDHLLRDCISCASICGQHPKQCAYFCE\n"
    ">second\n"
    "RRRRDGGRRRRDGGRRPIPRRCGSGGRRRRDG\n";

// What happened below the watched folders: each path (relative to its root) with the events
// seen on it. Folders made below a watched folder are watched too.
class FolderWatch {
  public:
    FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FolderWatch() { stop(); ::close(fd_); }

    void watch(const std::string& folder) {
        add(folder);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    void stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
            drain();
        }
    }
    // Every path seen, with the union of its events.
    std::map<std::string, uint32_t> seen() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }
    bool ok() const { return fd_ >= 0; }

  private:
    void add(const std::string& folder) {
        const int wd = ::inotify_add_watch(fd_, folder.c_str(),
                                           IN_CREATE | IN_MOVED_TO | IN_OPEN | IN_ACCESS |
                                               IN_CLOSE_NOWRITE | IN_CLOSE_WRITE);
        if (wd < 0) {
            return;  // gone already
        }
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            folders_[wd] = folder;
        }
        // What was made in it before the watch began.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            note(entry.path().string(), IN_CREATE);
            if (entry.is_directory(error)) {
                add(entry.path().string());
            }
        }
    }
    void note(const std::string& path, uint32_t mask) {
        const std::lock_guard<std::mutex> hold(mutex_);
        seen_[path] |= mask;
    }
    void drain() {
        alignas(struct inotify_event) char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                std::string folder;
                {
                    const std::lock_guard<std::mutex> hold(mutex_);
                    const auto found = folders_.find(event->wd);
                    if (found == folders_.end()) {
                        continue;
                    }
                    folder = found->second;
                }
                const std::string path = event->len > 0 ? folder + "/" + event->name : folder;
                note(path, event->mask);
                if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                    add(path);
                }
            }
        }
    }
    void run() {
        while (!done_) {
            pollfd wait{fd_, POLLIN, 0};
            ::poll(&wait, 1, 5);
            drain();
        }
    }

    int fd_;
    std::atomic<bool> done_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<int, std::string> folders_;
    std::map<std::string, uint32_t> seen_;
};

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A result of the run, or a result's temporary while it is written ("NAME.part-PID-XXXXXX"),
// or the run's description, there until its results are complete.
bool is_result(const std::string& name) {
    const std::string target = name.substr(0, name.find(".part-"));
    if (target == ".secstruct-run") {
        return true;
    }
    for (const char* end : {".pred", ".svg", ".hbm", ".sheetpair"}) {
        if (ends_with(target, end)) {
            return true;
        }
    }
    return target == "predictions.tsv" || target == "predictions.fasta" ||
           target == "pairs.tsv" || target == "index.html";
}

ProgramRun predict_run(const std::string& dir, const std::vector<std::string>& options) {
    ProgramRun run;
    run.program = SECSTRUCT_BINARY;
    run.args = {"predict", dir + "/in.fa", "-o", dir + "/out"};
    run.args.insert(run.args.end(), options.begin(), options.end());
    test_support::isolate_predict_run(run, dir + "/cache");
    run.env["TMPDIR"] = dir + "/tmp";
    return run;
}

TEST(OutputFolder, HoldsNothingButResultsAndTheLockWhileARunGoesOn) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    write_file(dir / "in.fa", kInput);
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "tmp");
    FolderWatch watch;
    ASSERT_TRUE(watch.ok());
    watch.watch(dir / "out");
    watch.watch(dir / "tmp");
    const ProgramResult run = test_support::run_program(predict_run(dir.str(), {"--pairs", "-j", "2"}));
    watch.stop();
    ASSERT_EQ(run.status, 0) << run.err;

    std::set<std::string> results;
    bool searched_in_tmp = false;
    for (const auto& [path, mask] : watch.seen()) {
        const std::string relative = path.substr(dir.str().size() + 1);
        if (relative.rfind("out/", 0) == 0) {
            const std::string name = relative.substr(4);
            EXPECT_TRUE(name == "quorel.lock" || is_result(name))
                << name << " appeared in the output folder";
            if (is_result(name) && name.find(".part-") == std::string::npos) {
                results.insert(name);
            }
        } else if (relative.rfind("tmp/secstruct-predict-", 0) == 0 &&
                   relative.find("/search/") != std::string::npos) {
            searched_in_tmp = true;
        }
    }
    // The watch saw the results arrive; the tools' files were in the private folder.
    EXPECT_EQ(results.count("1xu12R.pred") + results.count("second.sheetpair") +
                  results.count("predictions.tsv") + results.count("pairs.tsv"),
              4u);
    EXPECT_TRUE(searched_in_tmp);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "the private folder was left";
}

TEST(OutputFolder, AKeptWorkFolderIsWrittenAndNeverReadBack) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    write_file(dir / "in.fa", kInput);
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "tmp");
    FolderWatch watch;
    ASSERT_TRUE(watch.ok());
    watch.watch(dir / "out");
    const ProgramResult run = test_support::run_program(predict_run(dir.str(), {"--keep"}));
    watch.stop();
    ASSERT_EQ(run.status, 0) << run.err;

    std::size_t written = 0;
    for (const auto& [path, mask] : watch.seen()) {
        // (new_prf/ also holds a no-hits marker for a record whose search found none.)
        const bool made = (path.find("/new_prf/") != std::string::npos && ends_with(path, ".mat")) ||
                          path.find("/uprout/") != std::string::npos ||
                          ends_with(path, "/proteins.list");
        // (search/ holds the tools' own files: the queries they read, the profiles they write.)
        if (path.find("/quorel-work-") == std::string::npos ||
            path.find("/search/") != std::string::npos || !made) {
            continue;
        }
        written += (mask & IN_CLOSE_WRITE) ? 1 : 0;
        EXPECT_EQ(mask & (IN_ACCESS | IN_CLOSE_NOWRITE), 0u) << path << " was read back";
    }
    EXPECT_EQ(written, 5u);  // two profiles, two upstream files, the protein list
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

}  // namespace
