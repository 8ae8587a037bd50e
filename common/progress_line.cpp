/*
 * Writes progress text to a stream, either over the same terminal line or as timed log lines.
 * update is called while the work goes on, and finish after it.
 */
#include "common/progress_line.h"

#include <unistd.h>

namespace secstruct {

ProgressLine::ProgressLine(std::ostream& err, bool terminal, std::chrono::seconds interval)
    : err_(err), terminal_(terminal), interval_(interval),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

void ProgressLine::update(const std::string& text) {
    if (terminal_) {
        err_ << "\r" << text << std::flush;
        updated_ = true;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // last_ starts at the construction time: with an interval of 60 s, an update at 59 s writes
    // nothing and one at 61 s writes a line and restarts the wait.
    if (now - last_ >= interval_) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
        err_ << text << ", " << seconds.count() << " s\n" << std::flush;
        last_ = now;
    }
}

void ProgressLine::finish() {
    if (terminal_ && updated_) {
        err_ << "\n" << std::flush;
        updated_ = false;
    }
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

}  // namespace secstruct
