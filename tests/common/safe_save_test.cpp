// What a run writes: pending files, a group put in place or put back, the leftovers of dead
// processes, the run lock.
#include "common/safe_save.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/stop.h"
#include "tests/support/files.h"

namespace secstruct {
namespace {

namespace fs = std::filesystem;
using test_support::file_text;
using test_support::TempDir;
using test_support::write_file;

// Checks how results reach the disk: text grows in a temporary file beside its target, a group of
// such files replaces its targets together or not at all, and a lock keeps two runs out of one
// folder. Most tests set up a temporary folder, run one operation and then compare the set of
// names in it, so a forgotten temporary shows up as well as a wrong text. Faults arrive as a Stop,
// which stop_message() turns into text. Leftover names carry a process number, and that number
// decides whether they are removed, put back or left alone.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The message of the Stop that `action` ends with ("" when it returns).
template <class Action>
std::string stop_message(Action action) {
    // Only a Stop is caught; another exception leaves the helper and fails the test. Since an
    // empty string means that the action returned, a test can also compare with "" to require
    // success.
    try {
        action();
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        return stop.message;
    }
    return "";
}

TEST(PendingFile, GrowsUnderItsOwnNameAndReplacesTheTargetOnlyWhenPublished) {
    TempDir dir;
    const std::string path = dir / "quorel.valdav";
    write_file(path, "old results\n");
    {
        // The inner block matters: the destructor at its end is what removes an unpublished
        // temporary, and the folder is looked at only after that.
        PendingFile results(path);
        results.append(" line one\n");
        EXPECT_EQ(file_text(results.temp_path()), " line one\n");  // each line reaches the file
        EXPECT_EQ(file_text(path), "old results\n");
    }  // a run that fails: the pending file goes, the old results stay
    EXPECT_EQ(names_in(dir.str()), std::set<std::string>{"quorel.valdav"});
    {
        PendingFile results(path);
        results.append(" line one\n");
        results.append(" line two\n");
        // Publishing comes before the block ends, so the destructor finds its file already in
        // place and must not take the target away.
        publish_group({&results});
    }
    EXPECT_EQ(names_in(dir.str()), std::set<std::string>{"quorel.valdav"});
    EXPECT_EQ(file_text(path), " line one\n line two\n");

    PendingFile weights(dir / "fort.77");
    weights.replace("a longer first text\n");
    // The second text is shorter than the first on purpose: if replace() only wrote over the
    // start, the tail of the longer text would remain.
    weights.replace("second\n");
    EXPECT_EQ(file_text(weights.temp_path()), "second\n");
}

TEST(PendingFile, NamesAreUniqueNextToTheTargetAndNeverAnExistingFile) {
    TempDir dir;
    const std::string target = dir / "fort.77";
    // Both files belong to one process and one target, so only the six random characters can keep
    // their names apart.
    PendingFile a(target);
    PendingFile b(target);
    // "<target>.part-<pid>-" and six lower-case letters or digits.
    const std::string prefix = target + ".part-" + std::to_string(getpid()) + "-";
    const std::string& name = a.temp_path();
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    ASSERT_EQ(name.size(), prefix.size() + 6) << name;
    for (const char c : name.substr(prefix.size())) {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << name;
    }
    EXPECT_NE(a.temp_path(), b.temp_path());

    // The fault already comes from the constructor, before any text is written, and it names the
    // target, not the temporary file.
    EXPECT_EQ(stop_message([&] { PendingFile missing(dir / "no-such-dir/quorel.valdav"); }),
              "write error: file " + (dir / "no-such-dir/quorel.valdav") +
                  " could not be written: No such file or directory\n");
}

// Targets a, b, c and the seal m hold old texts; one of them has become a folder, which no file
// can replace. Whichever it is, every other target keeps its old text (one that did not exist
// before is gone again) and no temporary stays.
TEST(PublishGroup, AFailedRenameAtAnyPlacePutsBackTheWholeGroup) {
    // "new" has no file beforehand and is never the blocked one, as the loop starts at 1. It is
    // first in the group, so undoing the group means removing it, not restoring an old text.
    const std::vector<std::string> names{"new", "a", "b", "c", "m"};
    for (std::size_t blocked = 1; blocked < names.size(); ++blocked) {
        SCOPED_TRACE(names[blocked]);
        TempDir dir;
        for (std::size_t k = 1; k < names.size(); ++k) {
            if (k == blocked) {
                // The target becomes a folder with another folder inside it, which a rename of a
                // file cannot replace.
                fs::create_directories(dir / (names[k] + "/in-the-way"));
            } else {
                write_file(dir / names[k], "old " + names[k] + "\n");
            }
        }
        std::vector<std::unique_ptr<PendingFile>> files;
        std::vector<PendingFile*> group;
        for (const std::string& name : names) {
            files.push_back(std::make_unique<PendingFile>(dir / name, "saved"));
            files.back()->replace("new " + name + "\n");
            group.push_back(files.back().get());
        }
        // The seal is passed on its own, so it is taken out of the group; the files vector still
        // owns it, and the pointer stays valid until files.clear().
        PendingFile* seal = group.back();
        group.pop_back();
        const std::string message =
            stop_message([&] { publish_group(group, seal, "being replaced\n"); });
        // Only the start of the message is compared, because the system's reason follows it.
        EXPECT_EQ(message.rfind(
                      "write error: file " + (dir / names[blocked]) + " could not be saved: ", 0),
                  0u)
            << message;
        // The pending files must be destroyed before the folder is listed, since their destructors
        // remove the temporaries still there.
        files.clear();
        // Leaves out "new". With "b" blocked, for example, the folder must hold a, c and m with
        // their old texts and the folder b, and nothing else.
        std::set<std::string> expected(names.begin() + 1, names.end());
        EXPECT_EQ(names_in(dir.str()), expected);
        for (std::size_t k = 1; k < names.size(); ++k) {
            if (k != blocked) {
                EXPECT_EQ(file_text(dir / names[k]), "old " + names[k] + "\n") << names[k];
            }
        }
    }
}

TEST(PublishGroup, SaveFilesPutsAGroupInPlace) {
    TempDir dir;
    write_file(dir / "x.pred", "old\n");
    // One target exists and one does not, so both replacing and creating are covered in a single
    // group.
    save_files({{dir / "x.pred", "x\n"}, {dir / "y.pred", "y\n"}}, "written");
    EXPECT_EQ(file_text(dir / "x.pred"), "x\n");
    EXPECT_EQ(file_text(dir / "y.pred"), "y\n");
    EXPECT_EQ(names_in(dir.str()), (std::set<std::string>{"x.pred", "y.pred"}));
}

// A group far larger than the descriptors a process may hold (a prediction over thousands of
// proteins) is put in place whole: finished files wait without an open descriptor.
TEST(PublishGroup, AGroupLargerThanTheDescriptorLimitIsPutInPlace) {
    TempDir dir;
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    std::vector<FileText> files;
    // 300 files against a limit of 64 descriptors: keeping one open for each file would fail long
    // before the group is complete.
    for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(i);
        files.push_back({dir / (number + ".pred"), number + "\n"});
    }
    rlimit low = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::string message = stop_message([&] { save_files(files, "written"); });
    // The limit belongs to the whole process, so it is restored before the checks. stop_message()
    // has caught a Stop by then, so a failed save does not skip this line.
    setrlimit(RLIMIT_NOFILE, &old_limit);
    EXPECT_EQ(message, "");
    EXPECT_EQ(names_in(dir.str()).size(), files.size());
    EXPECT_EQ(file_text(dir / "299.pred"), "299\n");

    // A finished file takes more text when asked, and keeps what it had.
    PendingFile file(dir / "r.txt");
    file.append("a\n");
    file.finish();
    file.append("b\n");
    publish_group({&file});
    EXPECT_EQ(file_text(dir / "r.txt"), "a\nb\n");
}

TEST(Leftovers, OnlyThoseOfProcessesThatNoLongerExistAreRemoved) {
    TempDir dir;
    TempDir outside;
    write_file(outside / "thesis.txt", "keep\n");
    // These two names carry the number of the running test process, which exists, so they must
    // stay.
    const std::string mine = "fort.77.part-" + std::to_string(getpid()) + "-abcdef";
    const std::string my_old = "fort.77.old-" + std::to_string(getpid()) + "-abcdef";
    // Each other name misses one condition: "-abc" has three characters instead of six, ".partial"
    // has no process number, "other" is not among the targets passed in, and "fort.77" is a target
    // itself.
    const std::vector<std::string> kept{mine,          "fort.77.part-999999999-abc",
                                        "fort.77.partial", "other.part-999999999-abcdef",
                                        "fort.77",     my_old};
    // 999999999 lies far above the largest process number Linux gives out (4194304), so no such
    // process can exist. The ".tmp" name shows a second form of leftover that is removed too.
    const std::vector<std::string> removed{"fort.77.part-999999999-abcdef",
                                           "fort.77.tmp999999999-3",
                                           "quorel.valdav.part-999999999-zz0000",
                                           "fort.77.old-999999999-a1b2c3"};
    for (const std::string& name : kept) {
        write_file(dir / name, "x\n");
    }
    write_file(dir / removed[0], "x\n");
    write_file(dir / removed[1], "x\n");
    // This leftover is a symbolic link. The link must go, but the file it points to, outside the
    // folder, must keep its text.
    fs::create_symlink(outside / "thesis.txt", dir / removed[2]);
    write_file(dir / removed[3], "x\n");
    remove_dead_leftovers({dir / "fort.77", dir / "quorel.valdav"});
    EXPECT_EQ(names_in(dir.str()), std::set<std::string>(kept.begin(), kept.end()));
    EXPECT_EQ(file_text(outside / "thesis.txt"), "keep\n");
}

// The old files a gone process kept go back over its targets; a target without one stays.
TEST(Leftovers, AnUnfinishedGroupOfAGoneProcessIsPutBack) {
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt"}) {
        write_file(dir / name, "new\n");
    }
    write_file(dir / "a.txt.old-999999999-abcdef", "old a\n");
    // This old file carries another process number than the one asked for, so b.txt keeps its new
    // text and the old file stays.
    write_file(dir / "b.txt.old-12345-abcdef", "another process's\n");
    const std::vector<std::string> targets{dir / "a.txt", dir / "b.txt"};
    EXPECT_TRUE(put_back_unfinished_group(targets, 999999999));
    EXPECT_EQ(file_text(dir / "a.txt"), "old a\n");
    EXPECT_EQ(file_text(dir / "b.txt"), "new\n");
    EXPECT_EQ(names_in(dir.str()),
              (std::set<std::string>{"a.txt", "b.txt", "b.txt.old-12345-abcdef"}));
    // The first call used up the old file, so there is nothing left to put back and the answer is
    // false.
    EXPECT_FALSE(put_back_unfinished_group(targets, 999999999));
}

TEST(RunLock, ASecondRunIsRefusedWithTheFolderAndTheHolder) {
    TempDir dir;
    // The messages name the resolved folder, which differs from dir.str() when the temporary
    // folder is reached through a symbolic link.
    const std::string folder = fs::canonical(dir.path()).string();
    {
        // The refusals below come from the same process that holds the lock, so the lock has to
        // work within one process too. The end of the block releases it and removes its file.
        const RunLock first(dir.str());
        EXPECT_EQ(file_text(dir / "quorel.lock"), std::to_string(getpid()) + "\n");
        EXPECT_EQ(stop_message([&] { RunLock second(dir.str()); }),
                  " Run refused: the folder " + folder +
                      " is in use by another run of quorel (process " + std::to_string(getpid()) +
                      "); start this run in another folder or when that one has ended.\n");
        EXPECT_EQ(stop_message([&] { ReadLock reader(dir.str(), "the model"); }),
                  "read error: the model in " + folder +
                      " cannot be read while a run of quorel "
                      "(process " +
                      std::to_string(getpid()) +
                      ") holds the folder; read it when the run has ended\n");
    }
    EXPECT_FALSE(fs::exists(dir / "quorel.lock"));
    {
        const ReadLock reader(dir.str(), "the model");  // creates nothing
        EXPECT_FALSE(fs::exists(dir / "quorel.lock"));
    }
    // A lock file left by a killed run is taken over.
    write_file(dir / "quorel.lock", "999999999\n");
    // The lock lives only inside the lambda, so it is taken and released before the result is
    // compared.
    EXPECT_EQ(stop_message([&] { RunLock again(dir.str()); }), "");
}

TEST(RunLock, AFileThatIsNoLockIsNeverTruncated) {
    TempDir dir;
    write_file(dir / "quorel.lock", "my notes\n");
    // Text that is not a process number marks the file as somebody else's, so the run is refused
    // instead of taking it over.
    EXPECT_NE(stop_message([&] { RunLock lock(dir.str()); }).find("is not a run lock of quorel"),
              std::string::npos);
    EXPECT_EQ(file_text(dir / "quorel.lock"), "my notes\n");
}

}  // namespace
}  // namespace secstruct
