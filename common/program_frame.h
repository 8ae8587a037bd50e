// The frame every program's main runs in: the conventional --help and --version, the one error
// type (Stop) with its message and status, and the end of the run, where standard output is
// flushed and a write error to it is a failure.
//
// A main is one call:
//   int main(int argc, char** argv) {
//       return secstruct::run_main(argc, argv, {"prog", prog::usage()},
//                                  [](const auto& args, const auto& environment) {
//           ...
//           return status;
//       });
//   }
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/environment.h"

namespace secstruct {

// Where a program writes the message of a Stop.
enum class Messages {
    // On standard output as it stands: the trainer (whose messages are free-format lines, with
    // their leading blank) and sheetpair.
    standard_output,
    // On standard error after "PROGRAM: ", without the leading blanks of a free-format line.
    standard_error,
};

struct Program {
    std::string name;   // in --version, in messages on standard error and in the write-error note
    std::string usage;  // what --help prints
    Messages messages = Messages::standard_error;
};

using Arguments = std::vector<std::string>;

// The whole of a main. "--help" or "--version" as the sole argument is answered (the usage, or
// the version line, on standard output; status 0). Otherwise `body` runs with the arguments
// after the program's name and the environment and returns the exit status; see run_guarded for
// the rest.
int run_main(int argc, const char* const* argv, const Program& program,
             const std::function<int(const Arguments&, const Environment&)>& body);

// `body` in the frame without the conventional options, for a main that reads its first
// arguments itself (secstruct COMMAND). The process's environment is read here, once
// (read_environment), and `body` gets it. A Stop writes its message as `program` writes messages
// and gives its status; any other exception gives the message "PROGRAM: WHAT" (on standard
// output as a free-format line) and status 1. Standard output is then flushed: when it cannot be
// written, a note goes to standard error ("PROGRAM: write error: standard output could not be
// written") and a status of 0 becomes 1.
int run_guarded(const Program& program, const std::function<int(const Environment&)>& body);

}  // namespace secstruct
