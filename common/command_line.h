// The command-line grammar every option parser of the project shares (quorel-predict,
// quorel-upstream, sheetpair-hbm and the commands of secstruct):
//
//  - an option is an argument that starts with "-" and is not "-" alone; every other argument
//    is an operand, and so is every argument after "--", which ends the options;
//  - an option's value is the next argument ("--name value", "-x value") or, for a long name,
//    the text after the first "=" ("--name=value"); a flag takes no value;
//  - "-h" and "--help" ask for the usage, where the program reads them ("--help" and "--version"
//    as the sole argument are answered by the program's frame, program_frame.h);
//  - a wrong command line ends the run (Stop) with a message that names the fault, then the line
//    "Try 'PROGRAM --help'.", and the program's status for a wrong command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace secstruct {

// How a program words a wrong command line.
struct CommandLineStyle {
    int status = 1;    // the exit status
    char quote = '"';  // around a value that does not read, in messages
};

// Walks the arguments after the program's name (or a command's name) one at a time.
class CommandLine {
  public:
    // `program` is named in "Try 'PROGRAM --help'.".
    CommandLine(std::string program, std::vector<std::string> args, CommandLineStyle style = {});

    // Steps to the next argument, passing over the "--" that ends the options; false past the
    // last.
    bool next();

    // The current argument as given.
    const std::string& arg() const { return args_[at_]; }
    // The current argument is an option (and not an operand).
    bool is_option() const;
    // The current argument is "-h" or "--help", as an option.
    bool is_help() const;
    // The current option's name: the argument up to its "=" for "--name=value", else the whole
    // argument.
    const std::string& name() const { return name_; }
    // The current argument is the option `name` (or `other`, e.g. its short name).
    bool is(std::string_view name, std::string_view other = {}) const;

    // The current option's value: the text after "=", else the next argument, which it then
    // takes ("option NAME needs a value" when there is none).
    std::string value();
    // The current option is a flag: "option NAME takes no value" when written with "=".
    void flag() const;

    // `text`, the value of the current option, as a whole number in [low, high] ("option NAME
    // needs a whole number from LOW to HIGH, not "TEXT"").
    long long whole(const std::string& text, long long low, long long high) const;
    // `text` as a finite number in [low, high], an open end leaving its bound out ("option NAME
    // needs a number in [LOW, HIGH), not "TEXT"").
    double number(const std::string& text, double low, double high, bool low_open,
                  bool high_open) const;
    // `text` as any finite number ("option NAME needs a finite number, not "TEXT"").
    double finite(const std::string& text) const;

    // `text` between the style's quotes.
    std::string quoted(const std::string& text) const;
    // Ends the run: `text`, then "Try 'PROGRAM --help'.", with the style's status.
    [[noreturn]] void error(const std::string& text) const;

  private:
    void take_current();

    std::string program_;
    std::vector<std::string> args_;
    CommandLineStyle style_;
    std::size_t at_ = 0;
    bool started_ = false;
    bool options_ended_ = false;
    bool option_ = false;
    std::string name_;
    bool has_inline_value_ = false;
    std::string inline_value_;
};

}  // namespace secstruct
