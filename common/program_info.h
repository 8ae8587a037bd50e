// What every program of the project answers the same way: its version, --help and --version.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace secstruct {

// The version of this build: the release number, then "+" and the git description of the
// checkout it was built from, dashes written as dots ("0.3.0+437d09f", "0.3.0+437d09f.dirty" with
// uncommitted changes); the release number alone when built outside a checkout.
std::string_view version();

// The line --version prints, without its newline: "PROGRAM VERSION".
std::string version_line(std::string_view program);

// The conventional options, answered only when one of them is the sole argument, so that every
// other command line keeps its meaning: "--help" writes `usage` and "--version" the version line
// to `out`. Returns the exit status (0, or 1 when `out` cannot be written) when it answered,
// nothing otherwise. A program's main adopts both options with one call:
//   if (const auto status = secstruct::answer_standard_option(argc, argv, "prog", usage))
//       return *status;
std::optional<int> answer_standard_option(int argc, const char* const* argv,
                                          std::string_view program, std::string_view usage,
                                          std::ostream& out);
std::optional<int> answer_standard_option(int argc, const char* const* argv,
                                          std::string_view program, std::string_view usage);

}  // namespace secstruct
