// The searches of a batch of records (search_jobs.h) on a made-up search: every query handed on
// once under its own index across batches, the progress line, a signal that stops new batches
// and names the searches under way, and a fault of the search given back to the caller.
#include "fasta/search_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>


namespace {

using fasta::FastaRecord;
using fasta::ProfileRecord;
using fasta::ProfileSearch;
using fasta::ProfileSink;
using fasta::SearchRun;

// Hands every query its name as its "profile", on one thread; raises SIGTERM after
// `signal_after` queries, or throws after `throw_after` (-1: never).
class MadeUpSearch : public ProfileSearch {
  public:
    int signal_after = -1;
    int throw_after = -1;
    mutable std::vector<std::size_t> batches;
    fasta::SearchKind kind() const override { return fasta::SearchKind::psiblast; }
    std::string description() const override { return "made up"; }
    std::size_t batch_size() const override { return 2; }
    void search(const std::vector<FastaRecord>& queries, const SearchRun& run,
                const ProfileSink& sink) const override {
        batches.push_back(queries.size());
        for (std::size_t i = 0; i < queries.size() && *run.stop == 0; ++i) {
            if (handed_ == throw_after) {
                throw std::runtime_error("the tool broke");
            }
            ++handed_;
            ProfileRecord record;
            record.matrix = queries[i].name;
            sink(i, std::move(record));
            if (handed_ == signal_after) {
                std::raise(SIGTERM);
                // The searches under way take a moment to end.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
    }

  private:
    mutable int handed_ = 0;
};

std::vector<FastaRecord> queries(int count) {
    std::vector<FastaRecord> records(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        // "q0", "q1", ... (count below 10)
        records[static_cast<std::size_t>(k)].name = {'q', static_cast<char>('0' + k)};
    }
    return records;
}

TEST(SearchJobs, EveryQueryOnceUnderItsIndexAcrossBatches) {
    MadeUpSearch search;
    fasta::SearchJobs jobs;
    jobs.search = &search;
    jobs.batch = 2;
    jobs.progress = [](std::size_t done) { return "made " + std::to_string(done); };
    jobs.progress_interval = std::chrono::seconds(0);
    std::vector<std::string> got(5);
    std::ostringstream err;
    EXPECT_EQ(fasta::run_search_jobs(queries(5), jobs,
                                     [&](std::size_t i, ProfileRecord&& profile) {
                                         got.at(i) += profile.matrix;
                                     },
                                     err),
              0);
    EXPECT_EQ(got, (std::vector<std::string>{"q0", "q1", "q2", "q3", "q4"}));
    EXPECT_EQ(search.batches, (std::vector<std::size_t>{2, 2, 1}));
    EXPECT_NE(err.str().find("made 5"), std::string::npos) << err.str();
}

TEST(SearchJobs, ASignalStopsNewBatchesAndNamesTheSearchesUnderWay) {
    for (const bool tell : {true, false}) {
        SCOPED_TRACE(tell);
        MadeUpSearch search;
        search.signal_after = 3;
        fasta::SearchJobs jobs;
        jobs.search = &search;
        jobs.batch = 2;
        jobs.jobs = 4;
        jobs.tell_stopping = tell;
        jobs.program = "prog";
        std::size_t handed = 0;
        std::ostringstream err;
        const int signal = fasta::run_search_jobs(
            queries(8), jobs, [&](std::size_t, ProfileRecord&&) { ++handed; }, err);
        EXPECT_EQ(signal, SIGTERM);
        EXPECT_EQ(handed, 3u);
        EXPECT_EQ(search.batches.size(), 2u);  // none after the signal
        EXPECT_EQ(err.str().find("prog: stopping 4 searches…\n") != std::string::npos, tell)
            << err.str();
    }
}

TEST(SearchJobs, AFaultOfTheSearchReachesTheCaller) {
    MadeUpSearch search;
    search.throw_after = 1;
    fasta::SearchJobs jobs;
    jobs.search = &search;
    std::ostringstream err;
    EXPECT_THROW(fasta::run_search_jobs(queries(3), jobs, [](std::size_t, ProfileRecord&&) {}, err),
                 std::runtime_error);
}

}  // namespace
