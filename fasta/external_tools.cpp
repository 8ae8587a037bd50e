#include "fasta/external_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/stop.h"

extern char** environ;

namespace fasta {

using secstruct::stop_run;

std::string find_program(const std::string& name, const std::string& search_path) {
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? name : "";
    }
    std::istringstream folders(search_path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

int run_tool(const std::vector<std::string>& argv, const std::string& out,
             const std::string& log) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (out == log) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

int run_tool(const std::vector<std::string>& argv, const std::string& log) {
    return run_tool(argv, log, log);
}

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

bool write_text_file(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

std::vector<std::string> remove_stale_work_folders(const std::string& parent,
                                                   const std::string& prefix) {
    const std::filesystem::path folder = parent.empty() ? "." : parent;
    std::vector<std::string> removed;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        std::error_code status_error;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            !std::filesystem::is_directory(entries->symlink_status(status_error))) {
            continue;
        }
        const std::string owner = (entries->path() / kWorkOwnerFile).string();
        const int fd = ::open(owner.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            continue;  // kept, or being made
        }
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
        owner_fd_ = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (owner_fd_ < 0 || ::flock(owner_fd_, LOCK_EX) != 0 ||
            ::write(owner_fd_, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()) ||
            ::rename(making.c_str(), owner.c_str()) != 0) {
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

WorkFolder::~WorkFolder() {
    if (!keep_) {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        ::close(owner_fd_);
    }
}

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

FolderLock::~FolderLock() {
    ::close(fd_);
}

}  // namespace fasta
