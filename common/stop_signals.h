// SIGINT and SIGTERM ask a run to stop at the next residue, so that it can clean up and say
// what it kept. A second signal of either kind ends the program at once.
#pragma once

#include <signal.h>

#include <csignal>
#include <string>

namespace secstruct {

// While it lives, SIGINT and SIGTERM set the flag (the signal's number) instead of ending the
// program. Only one may live at a time; the flag is the program's single piece of state that a
// signal handler can reach.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    const volatile std::sig_atomic_t* flag() const;

  private:
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

// The signal a living StopSignals has received (its flag), 0 when none: for code that waits on
// something else (an external tool) and must not wait on when the run is being stopped.
int stop_signal_received();

// "SIGINT", "SIGTERM" or "signal N".
std::string signal_name(int signal);

// Exit status of a program stopped by `signal`: 128 + its number (130, 143).
inline int signal_status(int signal) {
    return 128 + signal;
}

}  // namespace secstruct
