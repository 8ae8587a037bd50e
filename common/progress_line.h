// How far a long run has got (profiles of thousands of sequences, predictions of a large FASTA
// file), on standard error. On a terminal one line that updates itself in place; elsewhere (a log
// file, a batch job's output) a whole line at most once per interval, so that a log of a run of
// hours shows how far it got without growing by a line per item.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace secstruct {

class ProgressLine {
  public:
    // `terminal`: whether `err` is a terminal (stderr_is_terminal()). `interval`: the least time
    // between two lines when it is not; zero writes a line at every update.
    ProgressLine(std::ostream& err, bool terminal,
                 std::chrono::seconds interval = std::chrono::seconds(60));

    // Reports `text` (one line, no newline); a log's line ends with the seconds since the start
    // (", 125 s"). Not thread-safe: the caller holds its lock.
    void update(const std::string& text);
    // Ends a terminal's line after the last update, so that what follows starts on its own line.
    void finish();

  private:
    std::ostream& err_;
    bool terminal_;
    std::chrono::seconds interval_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    bool updated_ = false;
};

// Whether standard error is a terminal.
bool stderr_is_terminal();

}  // namespace secstruct
