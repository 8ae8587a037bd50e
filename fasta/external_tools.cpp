/*
 * Finds external programs and runs them as child processes, and keeps the work folders and locks
 * that go with such runs. Each run takes two forks: this process starts a supervisor that leads a
 * new process group, and the supervisor starts the tool, so that one kill of the group ends both.
 * A failed start comes back as an errno through a pipe, a finished tool as an exit status.
 * WorkFolder and FolderLock both rest on flock, whose locks the kernel drops once the descriptors
 * holding them are closed, at process end too; that is how a new WorkFolder tells leftovers from
 * folders in use.
 */
#include "fasta/external_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/stop.h"
#include "common/stop_signals.h"

extern char** environ;

namespace fasta {

using secstruct::stop_run;

// A name with a slash is taken as a path and never searched for; "" means that nothing executable
// was found.
std::string find_program(const std::string& name, const std::string& search_path) {
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? name : "";
    }
    std::istringstream folders(search_path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry stands for the current folder: "/usr/bin::/bin" tries "./NAME" second.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info {};
        // The regular-file test is needed because a folder can pass the X_OK test as well.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

namespace {

// The supervisor's answer to its parent's death (or to the run's stop): the whole process group,
// the tool and everything the tool started, ended at once, the supervisor with them.
void end_own_group(int) {
    ::kill(0, SIGKILL);
}

// In a child of a multi-threaded process until exec: only async-signal-safe calls.
[[noreturn]] void report_and_exit(int fd, int error) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &error, sizeof error);
    ::_exit(127);
}

// Opens `path` as descriptor `target`. When open already returns `target`, because that number was
// free, closing it would undo the work, hence the comparison. On failure errno is left for the
// caller to report.
bool open_as(const char* path, int flags, int target) {
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) {
        return false;
    }
    if (fd != target) {
        if (::dup2(fd, target) < 0) {
            return false;
        }
        ::close(fd);
    }
    return true;
}

}  // namespace

// Returns -1 with errno set when the tool could not be started, 128 plus the signal number when it
// was killed, else its exit status. `out` and `log` are relative to the caller's folder, while
// relative arguments after argv[0] are resolved by the tool inside `folder`.
int run_tool_in(const std::string& folder, const std::vector<std::string>& argv,
                const std::string& out, const std::string& log) {
    // Everything the children use is made before the fork: after it they may not allocate.
    std::vector<std::string> given = argv;
    if (!folder.empty() && !given.empty() && !given[0].empty() && given[0][0] != '/') {
        std::error_code error;
        given[0] = std::filesystem::absolute(given[0], error).string();  // before the chdir
    }
    std::vector<char*> args;
    // The pointers lead into `given`, which must stay unchanged until the exec.
    for (const std::string& arg : given) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const char* out_path = out.c_str();
    // Null means that both outputs share one descriptor and so one file offset; opening the same
    // file twice would let them overwrite each other.
    const char* log_path = out == log ? nullptr : log.c_str();
    const char* work_dir = folder.empty() ? nullptr : folder.c_str();
    int report[2];
    // Close-on-exec makes a successful execve close the tool's write end, so the reader sees end
    // of file; a failed one writes its errno first.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        errno = error;
        return -1;
    }
    if (pid == 0) {
        // The supervisor: leader of a new process group that holds the tool and its children;
        // when this run ends in any way, SIGKILL included, the kernel sends it SIGTERM and it
        // ends the group. It holds no descriptor of the run but the report pipe.
        ::close(report[0]);
        // With report[1] at 5 this closes 3 and 4, and the next call 6 and up; at 3 the range
        // would be reversed. Inherited copies of flock descriptors would otherwise keep the run's
        // locks held after its death.
        if (report[1] > 3) {
            ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
        }
        ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        ::setpgid(0, 0);
        struct sigaction action {};
        action.sa_handler = end_own_group;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
        // The signal mask is inherited through fork, so a SIGTERM blocked in the calling thread
        // would never reach the handler unless unblocked here.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {  // the run ended before the line above
            ::_exit(128 + SIGKILL);
        }
        const pid_t tool = ::fork();
        if (tool < 0) {
            report_and_exit(report[1], errno);
        }
        if (tool == 0) {
            struct sigaction usual {};
            usual.sa_handler = SIG_DFL;
            sigemptyset(&usual.sa_mask);
            ::sigaction(SIGTERM, &usual, nullptr);
            ::sigaction(SIGHUP, &usual, nullptr);
            // Output is opened before the log, since dup2 copies descriptor 1, and chdir comes
            // last so that relative paths still refer to the caller's folder.
            if (!open_as("/dev/null", O_RDONLY, 0) ||
                !open_as(out_path, O_WRONLY | O_CREAT | O_TRUNC, 1) ||
                (log_path == nullptr ? ::dup2(1, 2) < 0
                                     : !open_as(log_path, O_WRONLY | O_CREAT | O_TRUNC, 2)) ||
                (work_dir != nullptr && ::chdir(work_dir) != 0)) {
                report_and_exit(report[1], errno);
            }
            ::execve(args[0], args.data(), environ);
            report_and_exit(report[1], errno);
        }
        ::close(report[1]);
        // With the supervisor's write end closed, the parent's read returns when the tool execs,
        // not when it ends. A tool killed by signal 9 makes the supervisor exit with 137.
        int status = 0;
        while (::waitpid(tool, &status, 0) < 0) {
            if (errno != EINTR) {
                ::_exit(127);
            }
        }
        ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
    }
    ::setpgid(pid, pid);  // as the child does, so that the group exists for kill at once
    ::close(report[1]);
    // Blocks until the tool has started or failed to: 0 bytes mean started, a whole int is the
    // errno of the failure.
    int start_error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &start_error, sizeof start_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);

    // Waits for the supervisor; when the run is asked to stop (SIGINT, SIGTERM), ends the tool's
    // group at once instead of waiting for the tool.
    int status = 0;
    // The kill is sent once, but the loop goes on until the supervisor is reaped.
    bool stopping = false;
    // The pause doubles from 1 ms to a ceiling of 50 ms (1, 2, 4, 8, 16, 32, 50), so short tools
    // are noticed quickly and long ones cost little polling.
    long pause_ns = 1'000'000;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            return -1;
        }
        if (!stopping && secstruct::stop_signal_received() != 0) {
            ::kill(-pid, SIGKILL);
            stopping = true;
        }
        const timespec pause{0, pause_ns};
        ::nanosleep(&pause, nullptr);
        pause_ns = std::min(pause_ns * 2, 50'000'000L);
    }
    // Tested before the status, because the 127 that goes with a failed start would look like the
    // tool's own.
    if (got == static_cast<ssize_t>(sizeof start_error)) {
        errno = start_error;
        return -1;
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

int run_tool(const std::vector<std::string>& argv, const std::string& out,
             const std::string& log) {
    return run_tool_in("", argv, out, log);
}

int run_tool(const std::vector<std::string>& argv, const std::string& log) {
    return run_tool(argv, log, log);
}

// For -1 it reads errno, so call it before anything else can change that. 139 reads as signal 11,
// 128 as a plain status.
std::string tool_status_text(int status) {
    if (status < 0) {
        return std::string("could not be started: ") + std::strerror(errno);
    }
    if (status > 128) {
        return "was ended by signal " + std::to_string(status - 128);
    }
    return "ended with status " + std::to_string(status);
}

std::string last_line_of(const std::string& log) {
    std::ifstream file(log);
    std::string last;
    for (std::string line; std::getline(file, line);) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            last = line;
        }
    }
    return last.empty() ? "no output" : last;
}

// The stream is closed before the test so that a failure in flushing the last buffer counts too.
bool write_text_file(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

// Removes the folders of ended runs and returns their paths. A folder is stale when its owner file
// exists and can be locked, as a living owner holds that lock.
std::vector<std::string> remove_stale_work_folders(const std::string& parent,
                                                   const std::string& prefix) {
    const std::filesystem::path folder = parent.empty() ? "." : parent;
    std::vector<std::string> removed;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        std::error_code status_error;
        // Six is the length of mkdtemp's random ending: prefix "work-" matches "work-a1B2c3".
        // symlink_status keeps a link to a folder from counting as one.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            !std::filesystem::is_directory(entries->symlink_status(status_error))) {
            continue;
        }
        const std::string owner = (entries->path() / kWorkOwnerFile).string();
        const int fd = ::open(owner.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            continue;  // kept, or being made
        }
        // LOCK_NB skips a folder in use instead of waiting for its run. The lock is held during
        // the removal.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code remove_error;
            std::filesystem::remove_all(entries->path(), remove_error);
            if (!remove_error) {
                removed.push_back(entries->path().string());
            }
        }
        ::close(fd);
    }
    return removed;
}

WorkFolder::WorkFolder(const std::string& parent, const std::string& prefix,
                       const std::vector<std::string>& subfolders, bool keep)
    : keep_(keep) {
    const std::string folder = parent.empty() ? "." : parent;
    remove_stale_work_folders(folder, prefix);
    // mkdtemp replaces the six X in place, so `pattern` then holds the real path.
    std::string pattern = folder + (folder.back() == '/' ? "" : "/") + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        stop_run("write error: a work folder in " + folder + " could not be made: " +
                 std::strerror(errno) + "\n");
    }
    path_ = pattern + "/";
    if (!keep_) {
        // The owner file appears under its name only once locked, so that no other run finds it
        // unlocked while this one goes on.
        const std::string owner = path_ + kWorkOwnerFile;
        const std::string making = owner + ".new";
        // The lock belongs to the open file, not to its name, so it survives the rename. A kept
        // folder gets no owner file, and the stale search passes it over.
        owner_fd_ = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (owner_fd_ < 0 || ::flock(owner_fd_, LOCK_EX) != 0 ||
            ::write(owner_fd_, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()) ||
            ::rename(making.c_str(), owner.c_str()) != 0) {
            // Saved first, since the close and the removal may change errno.
            const int fault = errno;
            if (owner_fd_ >= 0) {
                ::close(owner_fd_);
            }
            std::error_code error;
            std::filesystem::remove_all(path_, error);
            stop_run("write error: file " + owner + " could not be made: " + std::strerror(fault) +
                     "\n");
        }
    }
    for (const std::string& sub : subfolders) {
        std::error_code error;
        std::filesystem::create_directory(path_ + sub, error);
        if (error) {
            stop_run("write error: folder " + path_ + sub + " could not be made: " +
                     error.message() + "\n");
        }
    }
}

// The lock is released only after the removal, so the folder counts as owned until it is gone.
WorkFolder::~WorkFolder() {
    if (!keep_) {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        ::close(owner_fd_);
    }
}

// Waits until no other holder is left, creating the lock file if needed; a wait interrupted by a
// signal is taken up again.
FolderLock::FolderLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        stop_run("write error: lock file " + path + " could not be opened: " +
                 std::strerror(errno) + "\n");
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(fd_);
            stop_run("write error: lock file " + path + " could not be locked: " +
                     std::strerror(error) + "\n");
        }
    }
}

// Closing releases the lock. The file stays: were it deleted, a waiter on the old file and a
// newcomer creating a new one could both hold "the" lock.
FolderLock::~FolderLock() {
    ::close(fd_);
}

}  // namespace fasta
