// How the trainer ends a run it cannot continue.
//
// A procedure that meets a condition the run cannot continue from calls stop_run() with the
// exact text to print. The program's main catches TrainerStop, writes `message` to standard
// output as it stands and exits with `status` (always non-zero). Tests catch it in-process.
#pragma once

#include <string>
#include <utility>

namespace quorel {

struct TrainerStop {
    // Complete text for standard output: zero or more lines, each ending with '\n'.
    std::string message;
    int status = 1;
};

// Ends the run: throws TrainerStop{message, status}. `message` lines end with '\n'.
[[noreturn]] inline void stop_run(std::string message, int status = 1) {
    throw TrainerStop{std::move(message), status};
}

}  // namespace quorel
