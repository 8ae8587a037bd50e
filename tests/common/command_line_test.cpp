// The command-line grammar every option parser shares, walked in-process: options and operands,
// "--", values after "=" or in the next argument, flags, the values that do not read, and the
// message of a wrong command line.
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stop.h"

namespace secstruct {
namespace {

// How the walker sees a command line: one word per argument, "-NAME" for an option (with
// "=VALUE" when it carries one), "OPERAND" for an operand.
std::string walk(const std::vector<std::string>& args) {
    CommandLine line("prog", args);
    std::string seen;
    // next() must run before the other calls: it moves to the next argument and returns false when
    // none is left. The first "--" is passed over, so "a -- --" is walked as "[a] [--]".
    while (line.next()) {
        seen += seen.empty() ? "" : " ";
        if (!line.is_option()) {
            seen += "[" + line.arg() + "]";
        } else if (line.is("-v", "--value")) {
            // value() gives the text after "=" or else takes the next argument, which the loop
            // then no longer meets: "-v x b" is walked as "-v=x [b]", with x no operand. With no
            // argument left it throws a Stop.
            seen += line.name() + "=" + line.value();
        } else {
            // Says that the option takes no value, so that "--flag=1" and "--help=1" end in a Stop
            // instead of being walked like a plain flag.
            line.flag();
            seen += line.name() + (line.is_help() ? "(help)" : "");
        }
    }
    return seen;
}

// Gives the message of the Stop that walk() throws, or "accepted" when it throws none, so a
// command line let through by mistake shows as a plain text difference.
std::string refusal(const std::vector<std::string>& args) {
    try {
        walk(args);
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        return stop.message;
    }
    return "accepted";
}

TEST(CommandLine, OptionsOperandsAndValues) {
    const struct {
        std::vector<std::string> args;
        std::string seen;
    } cases[] = {
        {{}, ""},
        {{"a", "-", ""}, "[a] [-] []"},
        {{"-v", "x", "b"}, "-v=x [b]"},
        {{"--value", "-x"}, "--value=-x"},  // a value may start with "-"
        {{"--value=x=y"}, "--value=x=y"},   // the first "=" ends the name
        {{"--value="}, "--value="},         // an empty value
        {{"-f", "--flag"}, "-f --flag"},
        {{"-h", "--help"}, "-h(help) --help(help)"},
        {{"--", "-v", "--help", "--"}, "[-v] [--help] [--]"},  // "--" ends the options once
        {{"a", "--", "--"}, "[a] [--]"},
        {{"--"}, ""},
        {{"-v=x"}, "-v=x"},  // a short name takes no "=": the option "-v=x"
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) {
            joined += " '" + arg + "'";
        }
        EXPECT_EQ(walk(c.args), c.seen) << joined;
    }
}

TEST(CommandLine, AWrongCommandLineNamesTheFaultAndPointsAtHelp) {
    EXPECT_EQ(refusal({"a", "-v"}), "option -v needs a value\nTry 'prog --help'.\n");
    EXPECT_EQ(refusal({"--flag=1"}), "option --flag takes no value\nTry 'prog --help'.\n");
    EXPECT_EQ(refusal({"--help=1"}), "option --help takes no value\nTry 'prog --help'.\n");

    // The third argument changes the exit status and the mark put round a refused value, so the
    // message quotes 'x' and not "x".
    CommandLine line("tool cmd", {"-j", "x"}, {.status = 2, .quote = '\''});
    ASSERT_TRUE(line.next());
    try {
        // value() takes "x" from the next argument and whole() refuses it; the "-j" in the message
        // comes from the option that next() moved to.
        line.whole(line.value(), 1, 8);
        ADD_FAILURE() << "accepted";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.status, 2);
        EXPECT_EQ(stop.message,
                  "option -j needs a whole number from 1 to 8, not 'x'\n"
                  "Try 'tool cmd --help'.\n");
    }
}

TEST(CommandLine, ValuesReadAsNumbersWithinTheirBounds) {
    CommandLine line("prog", {"--n"});
    // The texts tested below are passed in directly, and "--n" just gives the messages their
    // option name, so the walker must stand on it first.
    ASSERT_TRUE(line.next());
    const auto whole_refused = [&line](const std::string& text) {
        try {
            line.whole(text, -2, 5);
        } catch (const Stop& stop) {
            return stop.message.substr(0, stop.message.find('\n'));
        }
        return std::string("accepted");
    };
    EXPECT_EQ(line.whole("-2", -2, 5), -2);
    EXPECT_EQ(line.whole("5", -2, 5), 5);
    // Both bounds belong to the range, so 6 and -3 are the nearest refused values. Twenty nines
    // exceed a 64-bit integer and must be refused, not wrapped.
    for (const char* text : {"", "6", "-3", "1.0", "2x", "99999999999999999999"}) {
        EXPECT_EQ(whole_refused(text),
                  std::string("option --n needs a whole number from -2 to 5, not \"") + text + "\"")
            << text;
    }

    // An open bound is itself refused and shown by a round bracket: with low_open, 0 fails against
    // (0.000000, 1.000000].
    const auto number_refused = [&line](const std::string& text, bool low_open, bool high_open) {
        try {
            line.number(text, 0.0, 1.0, low_open, high_open);
        } catch (const Stop& stop) {
            return stop.message.substr(0, stop.message.find('\n'));
        }
        return std::string("accepted");
    };
    EXPECT_EQ(line.number("0", 0.0, 1.0, false, true), 0.0);
    EXPECT_EQ(line.number("1e-3", 0.0, 1.0, true, false), 1e-3);
    EXPECT_EQ(number_refused("0", true, false),
              "option --n needs a number in (0.000000, 1.000000], not \"0\"");
    EXPECT_EQ(number_refused("1", false, true),
              "option --n needs a number in [0.000000, 1.000000), not \"1\"");
    // nan compares false with both bounds, so a plain test for lying outside them would let it
    // through; 1e999 is beyond the range of double.
    for (const char* text : {"", "nan", "inf", "1.5", "-0.1", "0.5x", "1e999"}) {
        EXPECT_EQ(
            number_refused(text, false, false),
            std::string("option --n needs a number in [0.000000, 1.000000], not \"") + text + "\"")
            << text;
    }

    EXPECT_EQ(line.finite("-1e300"), -1e300);
    for (const char* text : {"", "nan", "-inf", "1e999", "x"}) {
        try {
            line.finite(text);
            ADD_FAILURE() << text << " accepted";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.message, std::string("option --n needs a finite number, not \"") + text +
                                        "\"\nTry 'prog --help'.\n");
        }
    }
}

}  // namespace
}  // namespace secstruct
