#include "fasta/profile_set.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <vector>

#include "common/stop.h"
#include "common/stop_signals.h"
#include "fasta/external_tools.h"
#include "fasta/fasta_records.h"
#include "fasta/profile_search.h"
#include "fasta/search_jobs.h"
#include "common/profile_file.h"

namespace fasta {

using secstruct::stop_run;

namespace {

const char* const kDatabaseFile = "profiles.database";
const char* const kWorkPrefix = ".profiles-work-";

// A path that cannot be examined counts as absent, so its record is searched again rather than the
// run ending in an exception.
bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The database the folder's profiles were made against: recorded by the first run, checked by
// every later one.
void check_database(const ProfileSetOptions& options) {
    const std::string path = options.output + "/" + kDatabaseFile;
    std::ifstream in(path);
    if (in) {
        std::string recorded;
        std::getline(in, recorded);
        // The comparison is of exact text and of the first line only, so the description must be a
        // single line.
        if (recorded != options.database_description) {
            stop_run("the profiles in " + options.output + " were made against another database (" +
                     recorded + "); this run's is " + options.database_description +
                     ": use another folder, or remove that one\n");
        }
        return;
    }
    // Written beside its final name and renamed, since a half-written note left by a killed run
    // would make every later run stop at the comparison above.
    const std::string temporary = path + ".part";
    if (!write_text_file(temporary, options.database_description + "\n") ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        stop_run("write error: file " + path + " could not be written\n");
    }
}


// One record's profile, as the search returned it, put in place: written in the work folder and
// renamed into the output folder when whole. Returns the failure ("" when put in place).
std::string put_one(const FastaRecord& record, const ProfileRecord& profile,
                    const ProfileSetOptions& options, const std::string& work) {
    if (!profile.failure.empty()) {
        return profile.failure;
    }
    try {
        // The marker must be settled before the .mat file appears: a record with a .mat is never
        // visited again, so a run killed between the two steps in the other order would leave the
        // marker wrong for good. A profile with hits removes a marker left by an earlier attempt;
        // removing one that is not there sets no error.
        const std::string marker = options.output + "/" + record.name + ".no-hits";
        std::error_code error;
        if (!profile.hits ? !write_text_file(marker, "")
                          : (std::filesystem::remove(marker, error), static_cast<bool>(error))) {
            stop_run("write error: file " + marker + " could not be written\n");
        }
        const std::string from = work + record.name + ".mat";
        const std::string to = options.output + "/" + record.name + ".mat";
        if (!write_text_file(from, profile.matrix)) {
            stop_run("write error: file " + from + " could not be written\n");
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            stop_run("write error: file " + to + " could not be put in place: " +
                     std::strerror(errno) + "\n");
        }
        return "";
    } catch (const secstruct::Stop& stop) {
        // A write fault becomes this record's failure instead of an exception crossing the
        // search's threads. The trailing newline goes because the report adds its own.
        std::string failure = stop.message;
        while (!failure.empty() && failure.back() == '\n') {
            failure.pop_back();
        }
        return failure;
    }
}

}  // namespace

int make_profile_set(const ProfileSetOptions& options, std::ostream& err) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<FastaRecord> records =
        read_fasta_saying(options.fasta, options.program, err);
    {
        std::error_code error;
        std::filesystem::create_directories(options.output, error);
        if (error) {
            stop_run("write error: folder " + options.output + " could not be made: " +
                     error.message() + "\n");
        }
    }
    const FolderLock lock(options.output + "/.profiles.lock");
    check_database(options);
    // Under the lock no other run works here: work folders are leftovers of killed runs.
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(options.output, error)) {
            if (entry.path().filename().string().rfind(kWorkPrefix, 0) == 0) {
                std::filesystem::remove_all(entry.path(), error);
            }
        }
    }
    std::vector<std::size_t> todo;
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (!exists(options.output + "/" + records[k].name + ".mat")) {
            todo.push_back(k);
        }
    }
    const std::size_t there = records.size() - todo.size();
    const WorkFolder work(options.output, kWorkPrefix);

    std::vector<std::string> failures(records.size());
    std::vector<char> without_hits(records.size(), 0);
    std::vector<FastaRecord> queries;
    for (const std::size_t k : todo) {
        queries.push_back(records[k]);
    }
    // The search takes the records in batches; every profile is put in place as it comes.
    SearchJobs jobs;
    jobs.search = options.search;
    jobs.work = work.path() + "search/";
    jobs.jobs = options.jobs;
    jobs.batch = std::max<std::size_t>(options.search->batch_size(), 1);
    jobs.progress_interval = options.progress_interval;
    jobs.progress = [&](std::size_t made) {
        return options.program + ": " + std::to_string(made) + " of " +
               std::to_string(todo.size()) + " made (" + std::to_string(there) +
               " there already)";
    };
    std::atomic<std::size_t> done{0};
    const int signal = run_search_jobs(
        queries, jobs,
        [&](std::size_t q, ProfileRecord&& profile) {
            const std::size_t k = todo[q];
            failures[k] = put_one(records[k], profile, options, work.path());
            without_hits[k] = failures[k].empty() && !profile.hits ? 1 : 0;
            ++done;
        },
        err);
    const std::size_t no_hits_count =
        static_cast<std::size_t>(std::count(without_hits.begin(), without_hits.end(), 1));
    std::size_t failed = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (!failures[k].empty()) {
            ++failed;
            err << options.program << ": record " << records[k].original_name << " (line "
                << records[k].line << "): " << failures[k] << "\n";
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t made = done - failed;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: %zu records: %zu made (%zu without hits), %zu there already, %zu failed, "
                  "%zu not started; %.0f s (%.1f s a profile per job)\n",
                  options.program.c_str(), records.size(), made, no_hits_count, there, failed,
                  todo.size() - done, seconds,
                  done == 0 ? 0.0 : seconds * std::max(options.jobs, 1) / static_cast<double>(done));
    err << line << std::flush;
    if (signal != 0) {
        err << options.program << ": stopped by " << secstruct::signal_name(signal)
            << "; a rerun goes on where this one stopped\n"
            << std::flush;
        return secstruct::signal_status(signal);
    }
    return failed == 0 ? 0 : kSomeProfilesFailed;
}

}  // namespace fasta
