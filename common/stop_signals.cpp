/*
 * Turns SIGINT and SIGTERM into a number in one file-level flag, which the rest of the program
 * polls through flag() or stop_signal_received(). The constructor installs the handler and the
 * destructor puts the earlier actions back.
 */
#include "common/stop_signals.h"

#include <signal.h>

namespace secstruct {

namespace {

volatile std::sig_atomic_t received_signal = 0;

void note_signal(int signal) {
    received_signal = signal;
}

}  // namespace

StopSignals::StopSignals() {
    // Cleared before the handlers go in: a number left from an earlier object would look like a
    // new signal, and clearing later could wipe out a real one.
    received_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second signal takes its usual course
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
}

const volatile std::sig_atomic_t* StopSignals::flag() const {
    return &received_signal;
}

int stop_signal_received() {
    return received_signal;
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace secstruct
