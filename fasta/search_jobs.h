// The searches of a batch of records as the sequence commands run them (secstruct predict,
// secstruct profiles): the profile search takes them in batches (`jobs` searches or threads at a
// time), every profile is handed on as it comes, a progress line counts them on standard error,
// and SIGINT or SIGTERM stops the run: no new search starts, and with `tell_stopping` the
// searches under way are named as they are ended ("stopping 2 searches…").
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/progress_line.h"
#include "fasta/fasta_records.h"
#include "fasta/profile_search.h"

namespace fasta {

struct SearchJobs {
    const ProfileSearch* search = nullptr;
    std::string work;   // the search's own folder (SearchRun::work)
    int jobs = 1;       // searches or threads at a time (SearchRun::jobs)
    std::size_t batch = 0;  // queries handed to the search at a time; 0: all at once
    // The progress line after `done` profiles; "" for none.
    std::function<std::string(std::size_t done)> progress;
    // When standard error is not a terminal, the least time between two progress lines.
    std::chrono::seconds progress_interval{60};
    // The line that the progress goes to, kept by a caller that runs one search after another
    // (and finishes it); nullptr: a line of the run's own, finished at its end.
    secstruct::ProgressLine* progress_line = nullptr;
    // On a signal, say how many searches are being ended, named after `program`; the progress
    // line then stays as it is (without, it goes on counting the searches that end).
    bool tell_stopping = false;
    std::string program;
};

// Runs the search of every query and hands each profile to `sink` (query index, profile) as it
// comes, from the search's threads, at the same time for different queries. Returns the number
// of the signal that stopped the run, 0 when none did (every query was handed on). A fault of
// the search itself is thrown again here.
int run_search_jobs(const std::vector<FastaRecord>& queries, const SearchJobs& jobs,
                    const ProfileSink& sink, std::ostream& err);

}  // namespace fasta
