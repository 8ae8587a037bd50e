#include "fasta/search_jobs.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "common/progress_line.h"
#include "common/stop_signals.h"

namespace fasta {

int run_search_jobs(const std::vector<FastaRecord>& queries, const SearchJobs& jobs,
                    const ProfileSink& sink, std::ostream& err) {
    std::mutex mutex;
    std::size_t done = 0;
    secstruct::ProgressLine own_progress(err, secstruct::stderr_is_terminal(),
                                         jobs.progress_interval);
    secstruct::ProgressLine& progress =
        jobs.progress_line != nullptr ? *jobs.progress_line : own_progress;
    std::optional<secstruct::StopSignals> signals(std::in_place);
    SearchRun run;
    run.work = jobs.work;
    run.jobs = jobs.jobs;
    run.stop = signals->flag();
    const std::size_t batch = jobs.batch == 0 ? queries.size() : jobs.batch;

    // The searches on a thread of their own, so that a signal is answered while they run.
    std::atomic<bool> finished{false};
    std::exception_ptr fault;
    std::thread searcher([&]() {
        try {
            for (std::size_t first = 0; first < queries.size() && *run.stop == 0;
                 first += batch) {
                const std::size_t end = first + std::min(batch, queries.size() - first);
                const std::vector<FastaRecord> part(
                    queries.begin() + static_cast<std::ptrdiff_t>(first),
                    queries.begin() + static_cast<std::ptrdiff_t>(end));
                jobs.search->search(part, run, [&](std::size_t i, ProfileRecord&& profile) {
                    sink(first + i, std::move(profile));
                    const std::lock_guard<std::mutex> hold(mutex);
                    ++done;
                    if (jobs.progress && !(jobs.tell_stopping && *run.stop != 0)) {
                        progress.update(jobs.progress(done));
                    }
                });
            }
        } catch (...) {
            fault = std::current_exception();
        }
        finished = true;
    });
    bool told = false;  // the searches under way have been named as they end
    while (!finished) {
        if (*run.stop != 0 && jobs.tell_stopping && !told) {
            const std::lock_guard<std::mutex> hold(mutex);
            progress.finish();
            // The searches under way: one batch search, or up to `jobs` single ones.
            const std::size_t left = queries.size() - done;
            const std::size_t searches =
                jobs.search->kind() == SearchKind::mmseqs
                    ? std::min<std::size_t>(left, 1)
                    : std::min(left, static_cast<std::size_t>(std::max(jobs.jobs, 1)));
            err << jobs.program << ": stopping " << searches
                << (searches == 1 ? " search…" : " searches…") << "\n"
                << std::flush;
            told = true;
        }
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    searcher.join();
    if (fault) {
        std::rethrow_exception(fault);
    }
    if (jobs.progress_line == nullptr) {
        progress.finish();
    }
    return *run.stop;
}

}  // namespace fasta
