#pragma once

#include <string>
#include <utility>

// How the pairing predictor ends on an error: the operation that finds it throws ProgramExit
// with the complete message (every message goes to standard output, never the error stream) and
// the exit status. The program's main writes the message as it stands, flushes standard output
// and exits with the status; tests and the fuzzing harness catch it in the same process.
struct ProgramExit {
    std::string message;  // zero or more lines, each ending with '\n'
    int status = 1;
    // An explanation for a person at a terminal, written to standard error after the message,
    // so that standard output holds the message alone.
    std::string note;
};

// Ends the program with `message` and status 1.
[[noreturn]] inline void stopProgram(std::string message) {
    throw ProgramExit{std::move(message), 1, {}};
}
