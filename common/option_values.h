// The values of command-line options of the predictors' programs (quorel-upstream,
// sheetpair-hbm): whole numbers and numbers in a range, and the message that ends a wrong
// command line with a pointer to the program's --help.
#pragma once

#include <string>

namespace secstruct {

struct OptionValues {
    std::string program;  // named in "Try 'PROGRAM --help'."

    // Ends the run (status 1) with `text` and the pointer to --help.
    [[noreturn]] void error(const std::string& text) const;
    // A whole number in [low, high].
    long long whole(const std::string& option, const std::string& text, long long low,
                    long long high) const;
    // A number in [low, high]; an open end leaves its bound out.
    double number(const std::string& option, const std::string& text, double low, double high,
                  bool low_open, bool high_open) const;
};

}  // namespace secstruct
