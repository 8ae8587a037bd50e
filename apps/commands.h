// The subcommands of `secstruct`: each takes its arguments (after the command's name) and the
// streams, and returns the exit status; a fault ends it with secstruct::Stop.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace secstruct::apps {

using Arguments = std::vector<std::string>;

int db_command(const Arguments& args, std::ostream& out, std::ostream& err);
int profiles_command(const Arguments& args, std::ostream& out, std::ostream& err);

extern const char* const kDbUsage;
extern const char* const kProfilesUsage;

// A wrong command line: the message and a pointer to the command's --help, status 2.
[[noreturn]] void usage_error(const std::string& command, const std::string& message);

// The value of option `name` at args[k] ("--name value" or "--name=value"), advancing k past
// it; nothing when args[k] is not that option.
bool option_value(const Arguments& args, std::size_t& k, const std::string& name,
                  const std::string& command, std::string& value);

// A whole number of jobs, at least 1.
int jobs_value(const std::string& command, const std::string& option, const std::string& text);

}  // namespace secstruct::apps
