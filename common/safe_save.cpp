/*
 * Replaces files without exposing half-written ones, and keeps runs and readers of one folder
 * apart. A PendingFile collects text in a temporary file beside its target; publish_group then
 * syncs a set of them and renames each over its target, holding hard links to the old files until
 * the set is in place. After a crash, put_back_unfinished_group can restore from those links, and
 * it has to run before remove_dead_leftovers, which deletes them. RunLock and ReadLock take an
 * exclusive and a shared flock on the same lock file.
 */
#include "common/safe_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "common/freeformat.h"
#include "common/stop.h"

namespace secstruct {

namespace {

// `what` completes the phrase "could not be ...", as in "removed". The error number is passed in,
// so callers can save errno before later calls change it.
[[noreturn]] void write_error(const std::string& path, const char* what, int error) {
    stop_run("write error: file " + path + " could not be " + what + ": " + std::strerror(error) +
             "\n");
}

// The folder part without its slash: "a/b" gives "a", "b" gives "." and "/b" gives "/".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty folder leaves the bare name, which is relative to the working directory; a slash
// already at the end is not doubled.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// "<path><kind><pid>-<six letters or digits>" (kind ".part-" or ".old-"), a new name each call.
std::string unique_name(const std::string& path, const char* kind = ".part-") {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        // A clash is unlikely but possible, so callers create the name with a call that fails when
        // it exists, and try again.
        suffix += kChars[device() % 36];
    }
    return path + kind + std::to_string(getpid()) + "-" + suffix;
}

constexpr int kNameAttempts = 100;

// SIGINT and SIGTERM wait (blocked) while a group is put in place; they arrive afterwards.
class StopSignalsHeld {
  public:
    StopSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        // The former mask is saved, so holders can nest: when publish_group's ends inside
        // publish_group_replacing's, the mask it restores still blocks both signals.
        sigprocmask(SIG_BLOCK, &held, &old_);
    }
    ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t old_;
};

// write may take only part of the data, so the loop goes on from where it stopped. `error` is set
// only on failure.
bool write_fully(int fd, const char* data, std::size_t left, int& error) {
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of no bytes sets no errno, so it is reported as an I/O error instead of
            // looping for ever.
            error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Keeps the file at `target` (when there is one) as a hard link under a new name, so a group
// can be put back. Returns the link's name, "" when there is no file (`existed` false) or it
// could not be linked.
std::string keep_old(const std::string& target, bool& existed) {
    struct stat info;
    // lstat looks at the name itself, so a symbolic link counts as existing even when it leads
    // nowhere.
    existed = lstat(target.c_str(), &info) == 0;
    if (!existed) {
        return {};
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string backup = unique_name(target, ".old-");
        // A link leaves the target under its own name, so there is no moment without a file. Only
        // a name clash is worth another try.
        if (link(target.c_str(), backup.c_str()) == 0) {
            return backup;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

std::string pid_text_of(int fd) {
    char buffer[32] = {};
    // pread leaves the file offset alone. One byte stays free, so the buffer ends in a zero.
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? "unknown" : text;
}

std::string shown_folder(const std::string& folder) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    std::string text = error ? folder : absolute.lexically_normal().string();
    // Normalizing "run/." leaves a slash at the end, which is cut here; the root "/" is kept.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Tells whether the path still names the opened file: device and inode must both match. A file
// removed or replaced since the open gives false.
bool same_file(int fd, const std::string& path) {
    struct stat by_fd;
    struct stat by_path;
    return fstat(fd, &by_fd) == 0 && lstat(path.c_str(), &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// A lock file holds nothing but a process id (or nothing yet).
bool holds_a_process_id(int fd) {
    char buffer[64];
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    // A full buffer means at least 64 bytes, too long for a process id. An empty file passes, as
    // does "4711\n"; "47 11" does not.
    if (n < 0 || n == static_cast<ssize_t>(sizeof buffer)) {
        return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (!(buffer[i] >= '0' && buffer[i] <= '9') && !(buffer[i] == '\n' && i == n - 1)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- Pending files ----------------------------------------------------------------------------

PendingFile::PendingFile(std::string target, const char* what)
    : target_(std::move(target)), what_(what) {
    int error = 0;
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
        temp_ = unique_name(target_);
        // O_EXCL makes the open fail on an existing name, so another process's file is never taken
        // over. The name extends the target's, so both lie in one folder and a rename can replace
        // the target.
        fd_ = open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = errno;
        if (fd_ < 0 && error != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        temp_.clear();
        fail(error);
    }
}

// An empty temp_ means that the file was published or kept elsewhere. Otherwise the temporary file
// is removed, so giving up at any point leaves the target untouched.
PendingFile::~PendingFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
    }
}

void PendingFile::fail(int error) const {
    write_error(target_, what_, error);
}

void PendingFile::reopen() {
    if (fd_ < 0) {
        fd_ = open(temp_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        // The file may have been closed by finish; moving to its end lets a later append continue
        // after the text already there.
        if (fd_ < 0 || lseek(fd_, 0, SEEK_END) < 0) {
            fail(errno);
        }
    }
}

void PendingFile::finish() {
    if (fd_ >= 0) {
        // Synced before the rename, so that after a crash the target's name does not lead to data
        // that never reached the disk. errno is saved at once because close may change it.
        const bool synced = fsync(fd_) == 0;
        const int error = errno;
        const bool closed = close(fd_) == 0;
        // Cleared even when close failed, so the destructor does not close the number again. A
        // second finish finds it cleared and does nothing.
        fd_ = -1;
        if (!synced || !closed) {
            fail(synced ? errno : error);
        }
    }
}

void PendingFile::write_all(const std::string& text) {
    reopen();
    int error = 0;
    if (!write_fully(fd_, text.data(), text.size(), error)) {
        fail(error);
    }
}

void PendingFile::replace(const std::string& text) {
    reopen();
    // Truncating does not move the offset; without the seek, the new text would start after a gap
    // of zeros.
    if (lseek(fd_, 0, SEEK_SET) < 0 || ftruncate(fd_, 0) != 0) {
        fail(errno);
    }
    write_all(text);
}

void PendingFile::append(const std::string& text) {
    write_all(text);
}

// Moves the temporary file to a lasting name instead of publishing it. On false the object still
// owns the file and its destructor removes it.
bool PendingFile::keep_as(const std::string& folder, const std::string& name) {
    const std::string kept = joined(folder, name);
    if (temp_.empty()) {
        return false;
    }
    if (rename(temp_.c_str(), kept.c_str()) != 0) {
        if (errno != EXDEV) {
            return false;
        }
        // Another file system: a copy.
        const int out =
            open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out < 0) {
            return false;
        }
        // An open descriptor is reused, and pread below keeps its offset where later code expects
        // it.
        const int in = fd_ >= 0 ? fd_ : open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) {
            close(out);
            unlink(kept.c_str());
            return false;
        }
        bool copied = true;
        char buffer[1 << 16];
        int error = 0;
        for (off_t at = 0;;) {
            const ssize_t n = pread(in, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                copied = n == 0;
                break;
            }
            if (!write_fully(out, buffer, static_cast<std::size_t>(n), error)) {
                copied = false;
                break;
            }
            at += n;
        }
        // The calls stand before `copied`, so the file is synced and closed even after a failed
        // copy. A failure in either also counts as a failed copy.
        copied = fsync(out) == 0 && copied;
        copied = close(out) == 0 && copied;
        if (in != fd_) {
            close(in);
        }
        if (!copied) {
            unlink(kept.c_str());
            return false;
        }
        // The source goes only after the copy is complete and synced.
        unlink(temp_.c_str());
    }
    // From here the destructor has nothing to remove.
    temp_.clear();
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
    return true;
}

// ---- Publishing -------------------------------------------------------------------------------

bool sync_folder_of(const std::string& path) {
    // A rename changes the folder, not the file, so the folder itself has to be synced for the new
    // name to outlast a crash.
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot
    close(fd);
    return synced;
}

// Puts the files in place one by one, the seal last, and puts the old ones back when a rename
// fails. For files A and B with seal S the order is: S with the unsealed text, A, B, then the real
// S. If B fails, A and S are restored. Without a seal, readers can meet a mix of old and new files
// meanwhile.
void publish_group(const std::vector<PendingFile*>& files, PendingFile* seal,
                   const std::string& unsealed_text) {
    const StopSignalsHeld held;
    std::vector<PendingFile*> order = files;
    if (seal != nullptr) {
        order.push_back(seal);
    }
    // Finishing them all first lets write errors show while the targets are still untouched.
    for (PendingFile* file : order) {
        file->finish();
    }

    // The old files stay reachable until the whole group is in place.
    struct Slot {
        PendingFile* file;
        std::string backup;
        bool existed = false;
        bool replaced = false;
    };
    std::vector<Slot> slots;
    for (PendingFile* file : order) {
        Slot slot{file, {}, false, false};
        // Links are taken for the whole group before the first replacement, since a rename would
        // drop the old content.
        slot.backup = keep_old(file->target_, slot.existed);
        slots.push_back(std::move(slot));
    }
    // Takes the error as a value, because the cleanup calls may change errno before it is
    // reported. It ends in write_error and does not return.
    auto put_back = [&](const PendingFile& failed, int error) {
        for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
            if (it->replaced) {
                if (!it->backup.empty()) {
                    rename(it->backup.c_str(), it->file->target_.c_str());
                    // The rename used up the link's name, so the unlink below must skip it.
                    it->backup.clear();
                } else if (!it->existed) {
                    // Nothing stood here before, so undoing means removing. A target that existed
                    // but could not be linked keeps its new content.
                    unlink(it->file->target_.c_str());
                }
            }
            if (!it->backup.empty()) {
                // This target was not replaced, so its link is only a second name for a file still
                // in place.
                unlink(it->backup.c_str());
            }
        }
        for (const Slot& slot : slots) {
            sync_folder_of(slot.file->target_);
        }
        write_error(failed.target_, failed.what_, error);
    };

    if (seal != nullptr) {
        // Readers are told that the group is being replaced until the seal is in place.
        PendingFile unsealed(seal->target_, seal->what_);
        unsealed.replace(unsealed_text);
        if (fsync(unsealed.fd_) != 0 ||
            rename(unsealed.temp_.c_str(), seal->target_.c_str()) != 0) {
            put_back(*seal, errno);
        }
        unsealed.temp_.clear();
        // The seal was added last, so it is the last slot. Marking it lets a later failure restore
        // the old seal or remove the unsealed one.
        slots.back().replaced = true;
        // Synced before the other renames, so that a crash among them is met by the unsealed text.
        sync_folder_of(seal->target_);
    }
    for (Slot& slot : slots) {
        PendingFile& file = *slot.file;
        if (rename(file.temp_.c_str(), file.target_.c_str()) != 0) {
            put_back(file, errno);
        }
        slot.replaced = true;
        // The temporary name is gone, and the destructor must not try to remove it.
        file.temp_.clear();
    }
    std::set<std::string> folders;
    for (const Slot& slot : slots) {
        // insert reports whether the folder is new, so files sharing a folder cost one sync.
        if (folders.insert(folder_of(slot.file->target_)).second &&
            !sync_folder_of(slot.file->target_)) {
            write_error(folder_of(slot.file->target_), slot.file->what_, errno);
        }
    }
    // The links are dropped only after the folders are synced; until then a crash leaves them to
    // restore from.
    for (const Slot& slot : slots) {
        if (!slot.backup.empty()) {
            unlink(slot.backup.c_str());
        }
    }
}

void publish_group_replacing(const std::vector<PendingFile*>& files,
                             const std::vector<std::string>& stale) {
    // Held across both steps, so a stop signal cannot fall between the new group and the removal
    // of the stale files.
    const StopSignalsHeld held;
    publish_group(files);
    std::set<std::string> folders;
    for (const std::string& path : stale) {
        // A stale file that is already gone is no error. Removal comes second, so a failed publish
        // leaves these files alone.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            write_error(path, "removed", errno);
        }
        folders.insert(folder_of(path));
    }
    for (const std::string& folder : folders) {
        // sync_folder_of expects a file's path and cuts off the last part; "x" is only that part
        // and need not exist.
        if (!sync_folder_of(joined(folder, "x"))) {
            write_error(folder, "synced", errno);
        }
    }
}

// Writes all the texts to temporary files before the first target changes. If one fails, the
// unique_ptrs remove those made so far.
void save_files(const std::vector<FileText>& files, const char* what) {
    std::vector<std::unique_ptr<PendingFile>> pending;
    std::vector<PendingFile*> group;
    for (const FileText& file : files) {
        pending.push_back(std::make_unique<PendingFile>(file.path, what));
        pending.back()->replace(file.text);
        // Closes the descriptor now, so a long list does not hold one open per file. The finish in
        // publish_group then does nothing.
        pending.back()->finish();
        group.push_back(pending.back().get());
    }
    publish_group(group);
}

// Deletes temporary files and links whose process has ended. For target "model", the name
// "model.part-4711-ab12cd" leaves ".part-4711-ab12cd": digits start at 6, the dash is at 10, the
// id is 4711 and the tail "ab12cd".
void remove_dead_leftovers(const std::vector<std::string>& targets) {
    for (const std::string& target : targets) {
        const std::string folder = folder_of(target);
        const std::string base = base_of(target);
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) {
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) {
                continue;
            }
            const std::string rest = name.substr(base.size());
            std::size_t digits_at = 0;
            if (rest.rfind(".part-", 0) == 0) {
                digits_at = 6;
            } else if (rest.rfind(".old-", 0) == 0) {
                digits_at = 5;
            } else if (rest.rfind(".tmp", 0) == 0) {
                digits_at = 4;
            } else {
                continue;
            }
            const std::size_t dash = rest.find('-', digits_at);
            // At most nine digits, so 999999999 is the largest id and both stol and a 32-bit pid_t
            // can hold it.
            if (dash == std::string::npos || dash == digits_at || dash - digits_at > 9) {
                continue;
            }
            const std::string pid_text = rest.substr(digits_at, dash - digits_at);
            const std::string tail = rest.substr(dash + 1);
            // The full shape is required, so that a user's file which merely starts like a target
            // is left alone.
            const bool new_form =
                digits_at != 4 && tail.size() == 6 &&
                tail.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
            const bool old_form = digits_at == 4 && !tail.empty() &&
                                  tail.find_first_not_of("0123456789") == std::string::npos;
            if (pid_text.find_first_not_of("0123456789") != std::string::npos ||
                !(new_form || old_form)) {
                continue;
            }
            const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
            // Signal 0 is not delivered; it only asks whether the process exists. A process of
            // another user gives EPERM, not ESRCH, and its files stay.
            if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) {
                unlinkat(dirfd(dir), name.c_str(), 0);
            }
        }
        closedir(dir);
    }
}

// Restores targets from the ".old-" links that process `pid` left behind, and tells whether it
// found one. A target without a link stays as it is.
bool put_back_unfinished_group(const std::vector<std::string>& targets, pid_t pid) {
    const std::string kind = ".old-" + std::to_string(pid) + "-";
    bool put_back = false;
    for (const std::string& target : targets) {
        const std::string base = base_of(target);
        DIR* dir = opendir(folder_of(target).c_str());
        if (dir == nullptr) {
            continue;
        }
        std::string backup;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The exact length, with six characters for the suffix, rules out longer names that
            // share the beginning.
            if (name.size() == base.size() + kind.size() + 6 && name.rfind(base + kind, 0) == 0) {
                backup = name;
            }
        }
        closedir(dir);
        if (!backup.empty()) {
            const std::string path = joined(folder_of(target), backup);
            // If the target had not been replaced yet, both names belong to one file; rename then
            // succeeds and leaves both, and the link remains for remove_dead_leftovers.
            if (rename(path.c_str(), target.c_str()) != 0) {
                write_error(target, "put back", errno);
            }
            put_back = true;
        }
    }
    for (const std::string& target : targets) {
        sync_folder_of(target);
    }
    return put_back;
}

// ---- Locks ------------------------------------------------------------------------------------

RunLock::RunLock(const std::string& folder) : path_(joined(folder, kLockFileName)) {
    const std::string shown = shown_folder(folder.empty() ? "." : folder);
    for (int attempt = 0;; ++attempt) {
        // Opened without truncating, because the content is checked first and may be the id of a
        // run that holds the lock.
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            write_error(path_, "opened as the run lock", errno);
        }
        struct stat info;
        // The file is about to be overwritten, so one that is not regular, has a second name or
        // holds other text is refused.
        if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
            !holds_a_process_id(fd_)) {
            close(fd_);
            fd_ = -1;
            stop_run(message_line("Run refused: " + path_ +
                                  " is not a run lock of quorel (a lock file holds only a "
                                  "process id); rename or remove it."));
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            // The lock may have been won on a file whose name is gone; another run could then
            // create and lock a new one, so this run starts over.
            if (!same_file(fd_, path_)) {  // removed by the run that ended meanwhile
                close(fd_);
                fd_ = -1;
                continue;
            }
            const std::string pid = std::to_string(getpid()) + "\n";
            int error = 0;
            if (ftruncate(fd_, 0) != 0 || !write_fully(fd_, pid.data(), pid.size(), error)) {
                write_error(path_, "written", error != 0 ? error : errno);
            }
            return;
        }
        const int error = errno;
        if (error != EWOULDBLOCK) {
            close(fd_);
            fd_ = -1;
            write_error(path_, "locked", error);
        }
        // Programs that read the model hold shared locks for a moment: wait for them.
        if (flock(fd_, LOCK_SH | LOCK_NB) == 0) {
            // A shared lock was granted where the exclusive one was not, so readers were holding
            // the file. Closing gives it up again before the wait.
            close(fd_);
            fd_ = -1;
            // 250 waits of 20 ms make about 5 s before the run gives up.
            if (attempt < 250) {
                const timespec pause{0, 20'000'000};
                nanosleep(&pause, nullptr);
                continue;
            }
            stop_run(message_line("Run refused: the folder " + shown +
                                  " is being read by other programs; try again."));
        }
        // Neither lock was granted, so another run holds the exclusive one, and the file contains
        // its process id.
        const std::string holder = pid_text_of(fd_);
        close(fd_);
        fd_ = -1;
        stop_run(message_line("Run refused: the folder " + shown +
                              " is in use by another run of quorel (process " + holder +
                              "); start this run in another folder or when that one has ended."));
    }
}

RunLock::~RunLock() {
    if (fd_ >= 0) {
        // Removed while the lock is still held; after the close, another run could have locked
        // this file and would lose its name. The check spares a file that has since taken the
        // path.
        if (same_file(fd_, path_)) {
            unlink(path_.c_str());
        }
        close(fd_);
    }
}

ReadLock::ReadLock(const std::string& folder, const std::string& what) {
    // Opened without O_CREAT, so reading leaves no lock file behind.
    fd_ = open(joined(folder, kLockFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        return;  // no run has the folder
    }
    // Shared locks do not exclude each other, so several readers can hold the folder; only a run's
    // exclusive lock makes this fail, and it is not waited for.
    if (flock(fd_, LOCK_SH | LOCK_NB) == 0) {
        return;
    }
    const std::string holder = pid_text_of(fd_);
    close(fd_);
    fd_ = -1;
    stop_run("read error: " + what + " in " + shown_folder(folder.empty() ? "." : folder) +
             " cannot be read while a run of quorel (process " + holder +
             ") holds the folder; read it when the run has ended\n");
}

ReadLock::~ReadLock() {
    if (fd_ >= 0) {
        // Closing the descriptor releases the lock. The file stays, since it belongs to the run
        // that made it.
        close(fd_);
    }
}

}  // namespace secstruct
