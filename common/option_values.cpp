/*
 * Turns option text into numbers, accepting a value only if the whole text parses and lies in
 * range; otherwise error() ends the run, so callers never see an invalid value.
 */
#include "option_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "stop.h"

namespace secstruct {

void OptionValues::error(const std::string& text) const {
    stop_run(text + "\nTry '" + program + " --help'.\n");
}

long long OptionValues::whole(const std::string& option, const std::string& text, long long low,
                              long long high) const {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject good
    // input.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // Empty text needs its own test, since end then equals begin and looks fully parsed. ERANGE
    // matters when high is the largest long long, the value an overflow is clamped to.
    if (text.empty() || end != begin + text.size() || errno == ERANGE || value < low ||
        value > high) {
        error("option " + option + " needs a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not \"" + text + "\"");
    }
    return value;
}

double OptionValues::number(const std::string& option, const std::string& text, double low,
                            double high, bool low_open, bool high_open) const {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // NaN compares false with both bounds, so only the finite test rejects it. With range 0 to 1
    // and high_open set, 0 passes and 1 does not.
    if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value) ||
        value < low || value > high || (low_open && value == low) ||
        (high_open && value == high)) {
        error("option " + option + " needs a number in " + (low_open ? "(" : "[") +
              std::to_string(low) + ", " + std::to_string(high) + (high_open ? ")" : "]") +
              ", not \"" + text + "\"");
    }
    return value;
}

}  // namespace secstruct
