// The work folder of --fasta and secstruct profiles: removed when its run ends, and when the run
// was killed, by the next run in the same folder, but never while its run goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fasta/external_tools.h"
#include "tests/support/files.h"

namespace {

using test_support::TempDir;
using test_support::write_file;

const std::string kPrefix = "quorel-work-";

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// A work folder made by a child process that is then killed with SIGKILL: its path.
std::string folder_of_a_killed_run(const std::string& parent, bool keep) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return "";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const fasta::WorkFolder work(parent, kPrefix, {"new_prf"}, keep);
        const std::string path = work.path();
        if (::write(ends[1], path.data(), path.size()) < 0) {
            ::_exit(1);
        }
        ::close(ends[1]);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ::close(ends[1]);
    std::string path;
    char buffer[512];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        path.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return path;
}

TEST(WorkFolder, TheNextRunRemovesTheFolderOfAKilledRunButNotOneInUseOrKept) {
    const TempDir dir;
    const std::string killed_kept = folder_of_a_killed_run(dir.str(), true);
    const std::string killed = folder_of_a_killed_run(dir.str(), false);
    ASSERT_TRUE(exists(killed + "new_prf")) << killed;
    ASSERT_TRUE(exists(killed_kept + "new_prf")) << killed_kept;
    write_file(killed + "new_prf/a.mat", "profile\n");

    {
        const fasta::WorkFolder running(dir.str(), kPrefix);
        EXPECT_FALSE(exists(killed)) << "the killed run's folder is stale";
        EXPECT_TRUE(exists(killed_kept)) << "a kept folder is the user's";
        // Another run while this one goes on leaves its folder alone.
        const fasta::WorkFolder second(dir.str(), kPrefix);
        EXPECT_TRUE(exists(running.path() + fasta::kWorkOwnerFile));
        EXPECT_NE(second.path(), running.path());
    }
    EXPECT_EQ(fasta::remove_stale_work_folders(dir.str(), kPrefix), std::vector<std::string>{});
    EXPECT_TRUE(exists(killed_kept));
}

TEST(WorkFolder, OnlyFoldersOfThePrefixWithAnUnlockedOwnerFileAreStale) {
    const TempDir dir;
    const TempDir elsewhere;
    // Folders shaped like a stale one but for one thing each; none is removed.
    write_file(dir / "quorel-work-abc12/owner.lock", "1\n");            // name too short
    write_file(dir / "other-work-abcdef/owner.lock", "1\n");            // another prefix
    write_file(dir / "quorel-work-nolock/new_prf/a.mat", "profile\n");  // no owner file
    write_file(dir / "quorel-work-abcdef", "a file, not a folder\n");
    write_file(elsewhere / "owner.lock", "1\n");
    std::filesystem::create_directory_symlink(elsewhere.str(), dir / "quorel-work-linked");
    // The one stale folder.
    write_file(dir / "quorel-work-stale1/owner.lock", "1\n");

    EXPECT_EQ(fasta::remove_stale_work_folders(dir.str(), kPrefix),
              std::vector<std::string>{dir / "quorel-work-stale1"});
    for (const char* kept : {"quorel-work-abc12/owner.lock", "other-work-abcdef/owner.lock",
                             "quorel-work-nolock/new_prf/a.mat", "quorel-work-abcdef",
                             "quorel-work-linked"}) {
        EXPECT_TRUE(exists(dir / kept)) << kept;
    }
    EXPECT_TRUE(exists(elsewhere / "owner.lock"));
}

}  // namespace
