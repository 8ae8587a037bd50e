#include "profiles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model.h"
#include "stop.h"

extern char** environ;

namespace fasta {

using quorel::stop_run;

namespace {

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

// The last line of a tool's output that is not blank, for messages.
std::string last_line(const std::string& log) {
    std::ifstream file(log);
    std::string last;
    for (std::string line; std::getline(file, line);) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            last = line;
        }
    }
    return last.empty() ? "no output" : last;
}

std::string status_text(int status) {
    if (status < 0) {
        return std::string("could not be started: ") + std::strerror(errno);
    }
    if (status > 128) {
        return "was ended by signal " + std::to_string(status - 128);
    }
    return "ended with status " + std::to_string(status);
}

// An exclusive flock held for the object's life; waits for another holder.
class FolderLock {
  public:
    explicit FolderLock(const std::string& path) {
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
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace

std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? name : "";
    }
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "" : path);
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

int run_tool(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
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

std::string cache_folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/secstruct";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        stop_run("write error: no cache folder for the default database: neither "
                 "XDG_CACHE_HOME nor HOME is set (or name a database with --db)\n");
    }
    return std::string(home) + "/.cache/secstruct";
}

std::string made_database(const std::string& fasta_file, const std::string& makeblastdb,
                          const std::string& cache) {
    std::ifstream in(fasta_file, std::ios::binary);
    if (!in) {
        stop_run("read error: file " + fasta_file +
                 " cannot be opened for reading (the sequences of the default database)\n");
    }
    std::ostringstream text;
    text << in.rdbuf();
    char tag[32];
    std::snprintf(tag, sizeof tag, "%016llx",
                  static_cast<unsigned long long>(upstream::checksum(text.str())));
    const std::string folder = cache + "/database-" + tag;
    const std::string database = folder + "/sequences";
    std::error_code error;
    std::filesystem::create_directories(cache, error);
    if (error) {
        stop_run("write error: cache folder " + cache + " could not be made: " + error.message() +
                 "\n");
    }
    const FolderLock lock(cache + "/databases.lock");
    if (std::filesystem::is_directory(folder, error)) {
        return database;
    }
    // Under the lock no one else builds: a building folder is the leftover of a killed run.
    for (const auto& entry : std::filesystem::directory_iterator(cache, error)) {
        if (entry.path().filename().string().rfind("building-", 0) == 0) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
    std::string building = cache + "/building-XXXXXX";
    if (::mkdtemp(building.data()) == nullptr) {
        stop_run("write error: a folder in " + cache + " could not be made: " +
                 std::strerror(errno) + "\n");
    }
    const std::string copy = building + "/sequences.fasta";
    const std::string log = building + "/makeblastdb.log";
    if (!write_text(copy, text.str())) {
        std::filesystem::remove_all(building, error);
        stop_run("write error: file " + copy + " could not be written\n");
    }
    const int status = run_tool({makeblastdb, "-in", copy, "-dbtype", "prot", "-out",
                                 building + "/sequences"},
                                log);
    if (status != 0) {
        const std::string message = "makeblastdb " + status_text(status) + " making the default "
                                    "database from " + fasta_file + ": " + last_line(log) + "\n";
        std::filesystem::remove_all(building, error);
        stop_run(message);
    }
    if (::rename(building.c_str(), folder.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::filesystem::remove_all(building, error);
        stop_run("write error: folder " + folder + " could not be put in place: " + reason + "\n");
    }
    return database;
}

const char* profile_source_name(ProfileSource source) {
    return source == ProfileSource::psiblast ? "psiblast" : "no-hits";
}

ProfileSource make_profile(const ProfileJob& job) {
    const std::string query = job.root + "query/" + job.name + ".fasta";
    const std::string matrix = job.root + "new_prf/" + job.name + ".mat";
    const std::string out = job.root + "blast/" + job.name + ".out";
    const std::string log = job.root + "blast/" + job.name + ".log";
    if (!write_text(query, ">" + job.name + "\n" + job.sequence + "\n")) {
        stop_run("write error: file " + query + " could not be written\n");
    }
    std::error_code error;
    std::filesystem::remove(matrix, error);
    int status = run_tool({job.psiblast, "-query", query, "-db", job.database, "-num_iterations",
                           "3", "-save_pssm_after_last_round", "-out_ascii_pssm", matrix, "-out",
                           out, "-num_threads", "1"},
                          log);
    if (status != 0) {
        stop_run("psiblast " + status_text(status) + ": " + last_line(log) + "\n");
    }
    if (std::filesystem::exists(matrix, error)) {
        return ProfileSource::psiblast;
    }
    // No hits: psiblast writes no PSSM. The sequence against itself alone gives the scores of the
    // substitution matrix for its letters (a copy of the query adds no information).
    const std::string alone_log = job.root + "blast/" + job.name + ".alone.log";
    status = run_tool({job.psiblast, "-query", query, "-subject", query,
                       "-save_pssm_after_last_round", "-out_ascii_pssm", matrix, "-out",
                       job.root + "blast/" + job.name + ".alone.out"},
                      alone_log);
    if (status != 0) {
        stop_run("psiblast " + status_text(status) + " (the sequence against itself, after no "
                 "hits in the database): " + last_line(alone_log) + "\n");
    }
    if (!std::filesystem::exists(matrix, error)) {
        stop_run("psiblast wrote no profile, even for the sequence against itself: " +
                 last_line(alone_log) + "\n");
    }
    return ProfileSource::no_hits;
}

}  // namespace fasta
