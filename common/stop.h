// How a program ends a run it cannot continue.
//
// A procedure that meets a condition the run cannot continue from calls stop_run() with the
// exact text of the message and the exit status. The program's frame (run_main, program.h)
// catches the Stop and writes the message where that program writes its messages; tests and the
// fuzzing harnesses catch it in the same process.
#pragma once

#include <string>
#include <utility>

namespace secstruct {

struct Stop {
    // The complete message: zero or more lines, each ending with '\n'.
    std::string message;
    int status = 1;  // always non-zero
};

// Ends the run: throws Stop{message, status}. `message` lines end with '\n'.
[[noreturn]] inline void stop_run(std::string message, int status = 1) {
    throw Stop{std::move(message), status};
}

}  // namespace secstruct
