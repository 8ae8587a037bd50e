// Everything a run writes for the user goes through this unit, so that a crash, a signal, a full
// disk or a second run never leaves a half-written or mixed set in place of the last good one:
//
// - the run lock of a folder (flock on "quorel.lock", which holds the holder's process id);
// - pending files: unique temporaries next to their targets, created with O_EXCL | O_NOFOLLOW, so
//   an existing file or link is never truncated or followed, and removed on every exit path;
// - publishing a group of pending files: synced, renamed over their targets in order, put back
//   as they were when a rename fails, and the folders synced;
// - the leftovers of processes that no longer exist, removed at start, and the group a killed
//   process was putting in place put back.
//
// Failures end the run with a Stop: "write error: file PATH could not be WHAT: REASON".
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace secstruct {

struct FileText {
    std::string path;
    std::string text;
};

// Saves the files as one group: each is written to a new temporary file next to it (every write,
// the sync to disk and the close checked), and only when all are complete do they replace their
// names, in order; a failed rename puts back the files already replaced. A failure removes the
// temporary files and ends the run (Stop) with
//   write error: file PATH could not be WHAT: REASON
// SIGINT and SIGTERM wait until the group is in place (or put back).
void save_files(const std::vector<FileText>& files, const char* what = "saved");

// ---- Pending files ----------------------------------------------------------------------------

// A file being written for `target` under a unique temporary name in the target's folder:
// "<target>.part-<pid>-<six letters or digits>". Removed by the destructor unless published or
// kept.
class PendingFile {
  public:
    explicit PendingFile(std::string target, const char* what = "written");
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The whole content anew.
    void replace(const std::string& text);
    // Appends whole lines; they reach the file at once (a reader can follow it).
    void append(const std::string& text);
    // The content is complete: synced to disk and closed, so that a group of any size waits for
    // publish_group without holding a descriptor per file. replace() and append() reopen it.
    void finish();
    // Moves the file into `folder` under `name` (a rename, or a copy across file systems); the
    // pending file is then gone. Returns false when that failed (the file stays pending).
    bool keep_as(const std::string& folder, const std::string& name);

    const std::string& target() const { return target_; }
    const std::string& temp_path() const { return temp_; }
    const char* what() const { return what_; }

  private:
    friend void publish_group(const std::vector<PendingFile*>&, PendingFile*, const std::string&);
    void write_all(const std::string& text);
    void reopen();
    [[noreturn]] void fail(int error) const;

    std::string target_;
    std::string temp_;
    const char* what_;
    int fd_ = -1;
};

// Puts the pending files in place as one group, in order. Each is synced and renamed over its
// target; when `seal` is given (a file that tells readers whether the group is whole, e.g. a
// manifest), its target first takes `unsealed_text` (the group is being replaced) and the seal
// is renamed last. A failed rename puts back every target already replaced (the old files are
// kept as hard links until the group is in place); the pending files are then removed and the
// run ends with a write error. SIGINT and SIGTERM wait until the group is in place or put back.
// Errors name the file and its own `what` ("saved", "written").
void publish_group(const std::vector<PendingFile*>& files, PendingFile* seal = nullptr,
                   const std::string& unsealed_text = "");

// publish_group, then the files `stale` (of an earlier set that the group replaces as a whole)
// removed while SIGINT and SIGTERM still wait, and their folders synced. A file that cannot be
// removed ends the run with a write error naming it.
void publish_group_replacing(const std::vector<PendingFile*>& files,
                             const std::vector<std::string>& stale);

// Syncs the folder of `path` (so a rename in it survives a crash). Returns false on failure.
bool sync_folder_of(const std::string& path);

// Removes the leftovers, next to each target, of processes that no longer exist: pending files
// "<target>.part-<pid>-<six>", the older form "<target>.tmp<pid>-<n>", and the old files that
// publish_group keeps while it puts a group in place, "<target>.old-<pid>-<six>". Files of
// running processes and every other file stay.
void remove_dead_leftovers(const std::vector<std::string>& targets);

// Puts back the group that process `pid`, now gone, did not finish putting in place (as its seal
// tells): every target of which it kept the old file ("<target>.old-<pid>-<six>") takes it
// back; the others stay. Returns true when any was put back. A rename that fails ends the run
// with a write error.
bool put_back_unfinished_group(const std::vector<std::string>& targets, pid_t pid);

// ---- The run lock of a folder -------------------------------------------------------------

inline constexpr const char* kLockFileName = "quorel.lock";

// Held by a run for its whole length: an exclusive flock on "<folder>/quorel.lock", which holds
// the process id. A second run is refused at once (status 1) with a message that names the
// folder and the holder's process id. The lock file is removed when the lock ends; one left by
// a killed run is taken over.
class RunLock {
  public:
    explicit RunLock(const std::string& folder);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

  private:
    std::string path_;
    int fd_ = -1;
};

// Held by a program that only reads a model: a shared flock on the folder's lock file when it
// has one (nothing is created). While a run holds the folder the reader is refused (status 1)
// with a message naming `what` it wanted to read, the folder and the run's process id.
class ReadLock {
  public:
    ReadLock(const std::string& folder, const std::string& what);
    ~ReadLock();
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace secstruct
