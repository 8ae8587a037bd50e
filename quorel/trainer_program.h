// The trainer program as a whole: the body of quorel's main and of the front door's
// `secstruct train`.
#pragma once

#include <string>

#include "common/program_frame.h"

namespace quorel {

// The frame of the trainer under the name `program`: its usage (trainer_usage) and its messages
// on standard output.
secstruct::Program trainer_frame(const std::string& program);

// Runs the trainer in the current folder with the arguments after its name (the seed offset
// when there is one), under the name `program` in its messages, with the settings of the
// program's `environment`, and returns the exit status. SIGINT and SIGTERM stop the run at the
// next residue.
int trainer_program(const std::string& program, const secstruct::Arguments& args,
                    const secstruct::Environment& environment);

}  // namespace quorel
