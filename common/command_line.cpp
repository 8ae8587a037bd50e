/*
 * Steps through an argument list and converts option values, ending the run at the first wrong
 * one. next() moves the index and has take_current() split the argument into a name and an inline
 * value, which the queries and value() then read. value() may move the index too, so it is to be
 * called once per option, before the following next(). The numeric converters work on the text
 * passed to them and take the option's name for their messages from name_.
 */
#include "common/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/stop.h"

namespace secstruct {

CommandLine::CommandLine(std::string program, std::vector<std::string> args, CommandLineStyle style)
    : program_(std::move(program)), args_(std::move(args)), style_(style) {}

bool CommandLine::next() {
    at_ = started_ ? at_ + 1 : 0;
    started_ = true;
    // Only the first "--" is dropped: with "--", "--", "x" the second one is an operand.
    if (at_ < args_.size() && !options_ended_ && args_[at_] == "--") {
        options_ended_ = true;
        ++at_;
    }
    if (at_ >= args_.size()) {
        // Holding the index at the end makes later calls return false as well.
        at_ = args_.size();
        return false;
    }
    take_current();
    return true;
}

void CommandLine::take_current() {
    const std::string& text = args_[at_];
    option_ = !options_ended_ && text.size() > 1 && text[0] == '-';
    has_inline_value_ = false;
    inline_value_.clear();
    name_ = text;
    const std::size_t eq = text.find('=');
    // The first "=" splits, so "--a=b=c" gives "--a" and "b=c"; "-x=3" stays whole as its own
    // name.
    if (option_ && text.rfind("--", 0) == 0 && eq != std::string::npos) {
        name_ = text.substr(0, eq);
        inline_value_ = text.substr(eq + 1);
        has_inline_value_ = true;
    }
}

bool CommandLine::is_option() const {
    return option_;
}

bool CommandLine::is_help() const {
    return option_ && (arg() == "-h" || arg() == "--help");
}

bool CommandLine::is(std::string_view name, std::string_view other) const {
    return option_ && (name_ == name || (!other.empty() && name_ == other));
}

std::string CommandLine::value() {
    if (has_inline_value_) {
        return inline_value_;
    }
    if (at_ + 1 >= args_.size()) {
        error("option " + name_ + " needs a value");
    }
    // The next argument is taken even when it begins with "-", so "-x -5" yields "-5".
    return args_[++at_];
}

void CommandLine::flag() const {
    if (has_inline_value_) {
        error("option " + name_ + " takes no value");
    }
}

long long CommandLine::whole(const std::string& text, long long low, long long high) const {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // For text out of range strtoll() returns a limit that could lie within [low, high], so errno
    // is tested too. Comparing end with the full length refuses "12x".
    if (text.empty() || end != begin + text.size() || errno == ERANGE || value < low ||
        value > high) {
        error("option " + name_ + " needs a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not " + quoted(text));
    }
    return value;
}

double CommandLine::number(const std::string& text, double low, double high, bool low_open,
                           bool high_open) const {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // NaN would pass the bound tests, since its comparisons are false; isfinite() refuses it.
    if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value) ||
        value < low || value > high || (low_open && value == low) || (high_open && value == high)) {
        error("option " + name_ + " needs a number in " + (low_open ? "(" : "[") +
              std::to_string(low) + ", " + std::to_string(high) + (high_open ? ")" : "]") +
              ", not " + quoted(text));
    }
    return value;
}

double CommandLine::finite(const std::string& text) const {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value)) {
        error("option " + name_ + " needs a finite number, not " + quoted(text));
    }
    return value;
}

std::string CommandLine::quoted(const std::string& text) const {
    return style_.quote + text + style_.quote;
}

void CommandLine::error(const std::string& text) const {
    stop_run(text + "\nTry '" + program_ + " --help'.\n", style_.status);
}

}  // namespace secstruct
