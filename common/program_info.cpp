/*
 * Answers the two standard options on a stream and supplies the version text for one of them. The
 * shorter overload passes std::cout to the longer one, whose empty result tells the caller to go
 * on with its own arguments.
 */
#include "common/program_info.h"

#include <iostream>

#include "secstruct_version.h"

namespace secstruct {

std::string_view version() {
    return SECSTRUCT_VERSION;
}

std::string version_line(std::string_view program) {
    std::string line(program);
    line += ' ';
    line += version();
    return line;
}

std::optional<int> answer_standard_option(int argc, const char* const* argv,
                                          std::string_view program, std::string_view usage,
                                          std::ostream& out) {
    // argc counts the program's name, so "prog --help" gives 2, while "prog --help x" gives 3 and
    // is left to the caller.
    if (argc != 2) {
        return std::nullopt;
    }
    const std::string_view arg = argv[1];
    if (arg == "--help") {
        out << usage;
    } else if (arg == "--version") {
        out << version_line(program) << '\n';
    } else {
        return std::nullopt;
    }
    // A failed write may show only when the buffer is emptied, so the flush comes before the test.
    out.flush();
    if (!out) {
        std::cerr << program << ": write error: standard output could not be written\n";
        return 1;
    }
    return 0;
}

std::optional<int> answer_standard_option(int argc, const char* const* argv,
                                          std::string_view program, std::string_view usage) {
    return answer_standard_option(argc, argv, program, usage, std::cout);
}

}  // namespace secstruct
