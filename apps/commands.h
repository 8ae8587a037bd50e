// The subcommands of `secstruct`: each takes its arguments (after the command's name), the
// environment the frame read (run_guarded) and the streams, and returns the exit status; a fault
// ends it with secstruct::Stop.
#pragma once

#include <ostream>

#include "common/command_line.h"
#include "common/program_frame.h"

namespace secstruct::apps {

int db_command(const Arguments& args, const Environment& environment, std::ostream& out,
               std::ostream& err);
int profiles_command(const Arguments& args, const Environment& environment, std::ostream& out,
                     std::ostream& err);
int predict_command(const Arguments& args, const Environment& environment, std::ostream& out,
                    std::ostream& err);

extern const char* const kDbUsage;
extern const char* const kProfilesUsage;
extern const char* const kPredictUsage;

// The standalone programs under the front door (secstruct train, upstream, hbm, pairs): each runs
// its program's shared body under the command's name, and its frame gives the program's usage
// and where its messages go, so that it answers as the program does.
int train_command(const Arguments& args, const Environment& environment, std::ostream& out,
                  std::ostream& err);
int upstream_command(const Arguments& args, const Environment& environment, std::ostream& out,
                     std::ostream& err);
int hbm_command(const Arguments& args, const Environment& environment, std::ostream& out,
                std::ostream& err);
int pairs_command(const Arguments& args, const Environment& environment, std::ostream& out,
                  std::ostream& err);
Program train_frame();
Program upstream_frame();
Program hbm_frame();
Program pairs_frame();

// A wrong command line of a command: its message, a pointer to the command's --help, status 2.
inline constexpr CommandLineStyle kUsageStyle{.status = 2, .quote = '\''};

// The value of the current option as a whole number of jobs, from 1 to 1024.
inline int jobs_value(CommandLine& line) {
    return static_cast<int>(line.whole(line.value(), 1, 1024));
}

}  // namespace secstruct::apps
