// Running the external tools of the sequence pipeline (psiblast, makeblastdb, blastdbcmd,
// mmseqs): finding them on PATH, running one without a shell, saying how it ended, and the lock
// under which made databases are built.
#pragma once

#include <string>
#include <vector>

namespace fasta {

// The path of an executable `name` on `search_path`, the value of PATH (folders separated by
// ':'; "" when unset); "" when there is none. A name with a '/' stands as it is when executable.
std::string find_program(const std::string& name, const std::string& search_path);

// Runs the program `argv[0]` (a path) with the arguments, standard input from /dev/null, standard
// output and error into the file `log`, and waits for it. Returns its exit status, 128 + the
// signal that ended it, or -1 when it could not be started (errno set).
//
// The tool never outlives the run: it runs in a process group of its own under a small
// supervisor process, which the kernel tells when the run ends in any way (PR_SET_PDEATHSIG,
// SIGKILL included) and which then ends the whole group, the tool's own children with it. While
// a StopSignals lives, SIGINT or SIGTERM ends the group at once (the tool's status is then that
// of SIGKILL) instead of waiting for the tool.
int run_tool(const std::vector<std::string>& argv, const std::string& log);

// As run_tool, with standard output into `out` and standard error into `log`.
int run_tool(const std::vector<std::string>& argv, const std::string& out, const std::string& log);

// As run_tool with standard output into `out`, in the working folder `folder` ("": the run's).
// Relative paths among the arguments are then taken from `folder`.
int run_tool_in(const std::string& folder, const std::vector<std::string>& argv,
                const std::string& out, const std::string& log);

// How a tool ended, for messages: "ended with status 3", "was ended by signal 9", "could not be
// started: ..." (from run_tool's result; errno for -1).
std::string tool_status_text(int status);

// The last line of a tool's log that is not blank ("no output" when there is none).
std::string last_line_of(const std::string& log);

// Writes `text` to `path` (truncating); false when it could not be written whole.
bool write_text_file(const std::string& path, const std::string& text);

// A new folder PARENT/PREFIXXXXXXX (mkdtemp) with the subfolders `subfolders`, removed with
// everything in it when the object ends unless `keep`. path() ends in "/". A fault ends the run
// (Stop).
//
// A folder to be removed holds the file kWorkOwnerFile, which holds its owner's process id and
// which the owner keeps locked (flock) for the folder's life. So the folder of a run ended by a
// signal that cannot be caught (SIGKILL) is known as stale: the next WorkFolder of the same
// parent and prefix removes every such folder (remove_stale_work_folders) before it makes its
// own. A kept folder has no owner file and is never removed.
inline constexpr const char* kWorkOwnerFile = "owner.lock";

class WorkFolder {
  public:
    WorkFolder(const std::string& parent, const std::string& prefix,
               const std::vector<std::string>& subfolders = {}, bool keep = false);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    bool keep_;
    int owner_fd_ = -1;  // the locked owner file
};

// Removes the folders PARENT/PREFIXXXXXXX whose owner file is not locked: their owner ended
// without removing them. A folder without an owner file (kept, or still being made) and a folder
// whose owner runs are left alone. Returns the folders removed.
std::vector<std::string> remove_stale_work_folders(const std::string& parent,
                                                   const std::string& prefix);

// An exclusive flock on `path` (made when missing) held for the object's life; waits for
// another holder. A fault ends the run (Stop).
class FolderLock {
  public:
    explicit FolderLock(const std::string& path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace fasta
