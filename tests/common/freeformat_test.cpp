/*
 * Pins down how numbers and texts separated by blanks or commas are read from a stream into
 * variables, and how lines of them are written. A read fills its items in order until a slash, a
 * bad value or the end of the file, and leaves the items it did not reach as they were, so the
 * tests preset their variables. The calls ending in _or_stop turn a failed status into a Stop
 * naming the file. On the writing side, formatted lines are compared with fixed texts, reals are
 * read back bit for bit, and append_real() is held against a printf version over many values.
 */
#include "common/freeformat.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/stop.h"

namespace secstruct {
namespace {

struct IntCase {
    const char* input;
    ReadStatus status;
    std::array<int32_t, 3> values;  // a, b, c after the read; each starts at -1
};

// The status and the values together tell the endings apart. "1 2/ 3" gives ok with the third item
// untouched, "1 2" alone gives end_of_file with the same three values, and "1 1.5 3" stops at the
// second item, so its 3 is not stored.
TEST(FreeReaderTest, ReadsThreeIntegersFromOneRead) {
    const IntCase cases[] = {
        {"1 2 3\n", ReadStatus::ok, {1, 2, 3}},
        {"1,2,3\n", ReadStatus::ok, {1, 2, 3}},
        {"  1 ,  2,   3  \n", ReadStatus::ok, {1, 2, 3}},
        {"1\t2\t3\r\n", ReadStatus::ok, {1, 2, 3}},
        {"+1 -2 0\n", ReadStatus::ok, {1, -2, 0}},
        {"1 2 3 4 five, and a remark\n", ReadStatus::ok, {1, 2, 3}},
        // A read that needs more values goes on past line ends and blank lines.
        {"1\n\n   \n2 3\n", ReadStatus::ok, {1, 2, 3}},
        {"1,\n2,\n3", ReadStatus::ok, {1, 2, 3}},
        // A slash ends the read; the items not yet read keep their values.
        {"1 2/ 3\n", ReadStatus::ok, {1, 2, -1}},
        {"1 / 2 3\n", ReadStatus::ok, {1, -1, -1}},
        {"/\n4 5 6\n", ReadStatus::ok, {-1, -1, -1}},
        // An empty value between commas, or before a leading comma, is null.
        {"1,,3\n", ReadStatus::ok, {1, -1, 3}},
        {"1, ,3\n", ReadStatus::ok, {1, -1, 3}},
        {",2,3\n", ReadStatus::ok, {-1, 2, 3}},
        {"2147483647 -2147483648 0\n", ReadStatus::ok, {2147483647, -2147483647 - 1, 0}},
        // End of file before the last value.
        {"1 2\n", ReadStatus::end_of_file, {1, 2, -1}},
        {"", ReadStatus::end_of_file, {-1, -1, -1}},
        // Values that do not read as integers.
        {"1 1.5 3\n", ReadStatus::bad_value, {1, -1, -1}},
        {"1 2 2147483648\n", ReadStatus::bad_value, {1, 2, -1}},
        {"1 2e3 3\n", ReadStatus::bad_value, {1, -1, -1}},
        {"1 '2' 3\n", ReadStatus::bad_value, {1, -1, -1}},
        {"- 2 3\n", ReadStatus::bad_value, {-1, -1, -1}},
        {"x 2 3\n", ReadStatus::bad_value, {-1, -1, -1}},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "input: \"" << c.input << "\"");
        std::istringstream text(c.input);
        FreeReader in(text, "numbers");
        // No input in the table contains the value -1, so a -1 after the read means that the item
        // was not stored.
        int32_t a = -1, b = -1, c3 = -1;
        EXPECT_EQ(in.read(a, b, c3), c.status);
        EXPECT_EQ(a, c.values[0]);
        EXPECT_EQ(b, c.values[1]);
        EXPECT_EQ(c3, c.values[2]);
    }
}

TEST(FreeReaderTest, EachReadStartsOnANewLine) {
    std::istringstream text("1 2 3 4\n5 6 / 9\n7\n8\n\n9 10\n");
    FreeReader in(text, "lines");
    int32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(in.read(a), ReadStatus::ok);
    EXPECT_EQ(a, 1);
    ASSERT_EQ(in.read(b, c), ReadStatus::ok);  // the rest of line 1 is dropped
    EXPECT_EQ(b, 5);
    EXPECT_EQ(c, 6);
    ASSERT_EQ(in.read(a, b), ReadStatus::ok);  // continues from line 3 onto line 4
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    ASSERT_EQ(in.read(d), ReadStatus::ok);  // blank line 5 passed over
    EXPECT_EQ(d, 9);
    // Lines are counted from 1, blank ones included: "9 10" is the sixth.
    EXPECT_EQ(in.line_number(), 6);
    EXPECT_EQ(in.read(d), ReadStatus::end_of_file);
}

// D and d serve as exponent letters like E. Values out of range differ by direction: 1e-400
// underflows to an accepted 0, while 1e999 is a bad value rather than infinity, though the word
// Infinity is read.
TEST(FreeReaderTest, ReadsReals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* input;
        ReadStatus status;
        double value;
    } cases[] = {
        {"1.5", ReadStatus::ok, 1.5},
        {"-2", ReadStatus::ok, -2.0},
        {"+7", ReadStatus::ok, 7.0},
        {".5", ReadStatus::ok, 0.5},
        {"3.", ReadStatus::ok, 3.0},
        {"1e3", ReadStatus::ok, 1000.0},
        {"-1.25E+02", ReadStatus::ok, -125.0},
        {"1.5D-3", ReadStatus::ok, 0.0015},
        {"2d2", ReadStatus::ok, 200.0},
        {"1.0000000000000001E-005", ReadStatus::ok, 1.0000000000000001e-5},
        {"1e-400", ReadStatus::ok, 0.0},
        {"NaN", ReadStatus::ok, nan},
        {"-Infinity", ReadStatus::ok, -std::numeric_limits<double>::infinity()},
        {"1e", ReadStatus::bad_value, -1.0},
        {"e5", ReadStatus::bad_value, -1.0},
        {".", ReadStatus::bad_value, -1.0},
        {"1.2.3", ReadStatus::bad_value, -1.0},
        {"1.5x", ReadStatus::bad_value, -1.0},
        {"1e999", ReadStatus::bad_value, -1.0},
        {"0x10", ReadStatus::bad_value, -1.0},
        {"'1.5'", ReadStatus::bad_value, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream text(c.input);
        FreeReader in(text, "reals");
        double value = -1.0;
        EXPECT_EQ(in.read(value), c.status);
        // NaN is not equal to itself, so EXPECT_EQ could not confirm it.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A char item takes the first character of its token, "def" giving 'd', and a blank from an empty
// quoted text. Within quotes, blanks, commas and slashes are text, and a doubled quote stands for
// one. A quote left open at the line end, or text right after the closing quote, is a bad value
// and stores nothing.
TEST(FreeReaderTest, ReadsTextAndOneCharacterFields) {
    const struct {
        const char* input;
        ReadStatus status;
        const char* text;  // first item, a text
        char letter;       // second item, one character
    } cases[] = {
        {"abc def\n", ReadStatus::ok, "abc", 'd'},
        {"abc,def\n", ReadStatus::ok, "abc", 'd'},
        {"'a b, c/d' xyz\n", ReadStatus::ok, "a b, c/d", 'x'},
        {"\"it\"\"s\" 'q'\n", ReadStatus::ok, "it\"s", 'q'},
        {"'don''t' ''\n", ReadStatus::ok, "don't", ' '},
        {"'/data/list file' \"Z\"\n", ReadStatus::ok, "/data/list file", 'Z'},
        // An unquoted slash ends the token and the read.
        {"abc/def g\n", ReadStatus::ok, "abc", '-'},
        {"name\n\nALA\n", ReadStatus::ok, "name", 'A'},
        {"'abc\n", ReadStatus::bad_value, "-", '-'},
        {"'abc'def x\n", ReadStatus::bad_value, "-", '-'},
        {"only\n", ReadStatus::end_of_file, "only", '-'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream text(c.input);
        FreeReader in(text, "texts");
        std::string value = "-";
        char letter = '-';
        EXPECT_EQ(in.read(value, letter), c.status);
        EXPECT_EQ(value, c.text);
        EXPECT_EQ(letter, c.letter);
    }
}

TEST(FreeReaderTest, ReadsArraysAcrossLines) {
    std::istringstream text("1 A 1 2 3 4\n 5 6\n2 B\n");
    FreeReader in(text, "array");
    char ignored = ' ', letter = ' ';
    std::array<double, 6> values{};
    // The span counts as six items: four come from the first line and, as more are needed, two
    // from the second. The leading 1 goes into ignored as a character.
    ASSERT_EQ(in.read(ignored, letter, std::span<double>(values)), ReadStatus::ok);
    EXPECT_EQ(letter, 'A');
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(values, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    // The next read starts after the line where the array ended.
    ASSERT_EQ(in.read(ignored, letter), ReadStatus::ok);
    EXPECT_EQ(letter, 'B');
}

TEST(FreeReaderTest, ErrorReportsNameFileLineAndExpectation) {
    {
        std::istringstream text("10\n1.5\n");
        FreeReader in(text, "quorel.in");
        int32_t first = 0, second = 0;
        in.read_or_stop(first);
        try {
            in.read_or_stop(second);
            FAIL() << "a real read as an integer must stop the run";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.status, 1);
            EXPECT_EQ(stop.message,
                      "read error: file quorel.in, line 2: expected an integer, found \"1.5\"\n");
        }
    }
    {
        std::istringstream text("1\n\n");
        FreeReader in(text, "fort.79");
        double a = 0, b = 0;
        try {
            in.read_or_stop(a, b);
            FAIL() << "end of file must stop the run";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.status, 1);
            EXPECT_EQ(stop.message,
                      "read error: file fort.79: end of file after line 2, expected a real "
                      "number\n");
        }
    }
    {
        std::istringstream text("header 1\nheader 2\n");
        FreeReader in(text, "x.mat");
        EXPECT_EQ(in.skip_line(), ReadStatus::ok);
        EXPECT_EQ(in.skip_line(), ReadStatus::ok);
        EXPECT_EQ(in.skip_line(), ReadStatus::end_of_file);
        EXPECT_THROW(in.skip_line_or_stop(), Stop);
    }
}

TEST(FreeReaderTest, OpeningAMissingFileNeverCreatesIt) {
    const std::string path = ::testing::TempDir() + "quorel-freeformat-missing-file";
    std::remove(path.c_str());
    std::ifstream file;
    EXPECT_FALSE(open_input(file, path));
    try {
        open_input_or_stop(file, path);
        FAIL() << "a missing file must stop the run";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        EXPECT_NE(stop.message.find(path), std::string::npos);
    }
    // Opening for reading creates no file itself, so this shows that neither call above left one
    // behind.
    EXPECT_FALSE(std::ifstream(path).is_open());
    // A directory is no input file.
    EXPECT_FALSE(open_input(file, ::testing::TempDir()));
}

// One item alone on a line: the leading blank, then the item right-aligned in its field.
std::string alone(const std::string& item, std::size_t width) {
    // The item must fit in width, as the unsigned subtraction would wrap. alone("-0.125", 12)
    // gives one blank, six more of padding and the six characters.
    return " " + std::string(width - item.size(), ' ') + item;
}

// The leading blank comes once, before the first item. An integer takes 12 columns, room for
// -2147483648 and a blank, and a real takes digits + 9: 26 for 17 digits, 24 for 15. The form is
// chosen after rounding: 99999.5 to 5 digits becomes 100000, which has reached 10^5, so it is
// written 1.0000E+005.
TEST(FreeLineTest, FormatsItems) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        FreeLine line;
        std::string expected;
    } cases[] = {
        {FreeLine(), ""},
        {FreeLine().text("#Cross Validation"), " #Cross Validation"},
        {FreeLine().integer(4).real(0.6425, 15), "            4       0.642500000000000"},
        {FreeLine().text("Q10P:").real(0.5), " Q10P:       0.50000000000000000"},
        {FreeLine().text("random seed = ").integer(-2147483647 - 1), " random seed =  -2147483648"},
        {FreeLine().text("i=").integer(3).text("    nta=").integer(45),
         " i=           3    nta=          45"},
        // Fixed-point for 0.1 <= |x| < 10^digits, with `digits` significant digits.
        {FreeLine().real(1234.5), alone("1234.5000000000000", 26)},
        {FreeLine().real(0.0), alone("0.0000000000000000", 26)},
        {FreeLine().real(-0.125, 3), alone("-0.125", 12)},
        {FreeLine().real(0.1, 15), alone("0.100000000000000", 24)},
        // Otherwise an exponent of at least three digits.
        {FreeLine().real(0.05, 15), alone("5.00000000000000E-002", 24)},
        {FreeLine().real(1e-5), alone("1.0000000000000001E-005", 26)},
        {FreeLine().real(-2.5e300, 5), alone("-2.5000E+300", 14)},
        {FreeLine().real(1e20), alone("1.0000000000000000E+020", 26)},
        {FreeLine().real(99999.5, 5), alone("1.0000E+005", 14)},
        {FreeLine().real(std::numeric_limits<double>::quiet_NaN(), 5), alone("NaN", 14)},
        {FreeLine().real(-inf, 5), alone("-Infinity", 14)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.line.str(), c.expected);
    }
    std::ostringstream out;
    // A line without items has no leading blank either, just the newline.
    write_line(out, FreeLine());
    write_line(out, FreeLine().text("x"));
    EXPECT_EQ(out.str(), "\n x\n");
}

// Seventeen significant digits are enough to tell any two doubles apart, so reading the default
// form must restore the exact bits.
TEST(FreeLineTest, RealsReadBackBitForBit) {
    const double values[] = {0.0,
                             -0.0,
                             1.0 / 3.0,
                             -2.0 / 7.0,
                             0.1,
                             0.09999999999999999,
                             1e-300,
                             4.9e-324,
                             1.7976931348623157e308,
                             123456789.123456789,
                             -0.49999999999999994,
                             99999999999999999.0,
                             1e17,
                             6.02214076e23};
    std::string file;
    for (double value : values) {
        // One value to a line, because a new read drops the rest of the line the last one ended
        // on.
        file += FreeLine().real(value).str() + "\n";
    }
    std::istringstream text(file);
    FreeReader in(text, "weights");
    for (double value : values) {
        double back = 12345.0;
        ASSERT_EQ(in.read(back), ReadStatus::ok);
        // Compares bytes because == would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << FreeLine().real(value).str();
    }
}

// The form reals were written in before the writer formatted its digits itself: printf's %e to
// find the exponent, then %f or the mantissa of %e with the exponent in three digits. The
// weight files of earlier runs were written this way, and new ones must be the same bytes.
std::string printf_real(double value, int digits) {
    // The longest number, such as -2.5000E+300 for 5 digits, has digits + 7 characters, so at
    // least two blanks are left in front.
    const int width = digits + 9;
    char buffer[64];
    std::string text;
    if (std::isnan(value)) {
        text = "NaN";
    } else if (std::isinf(value)) {
        text = value < 0 ? "-Infinity" : "Infinity";
    } else if (value == 0.0) {
        std::snprintf(buffer, sizeof buffer, "%.*f", digits - 1, value);
        text = buffer;
    } else {
        // The exponent is read from the rounded text and not from the value, so 99999.5 with 5
        // digits counts as 1.0000e+05, exponent 5.
        std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
        const std::string scientific = buffer;
        const std::size_t e = scientific.find('e');
        const int exponent = std::atoi(scientific.c_str() + e + 1);
        // Exponents from -1 to digits - 1 take the fixed form, with digits - 1 - exponent decimals
        // to keep the number of significant digits: 1234.5 with 17 digits has exponent 3 and so 13
        // decimals. Larger values must not reach %f, which would write 1e300 in 301 digits, more
        // than buffer holds.
        if (exponent >= -1 && exponent < digits) {
            std::snprintf(buffer, sizeof buffer, "%.*f", digits - 1 - exponent, value);
            text = buffer;
        } else {
            // %e gives two exponent digits where two are enough, so the exponent is rebuilt with
            // three: e-05 becomes E-005.
            std::snprintf(buffer, sizeof buffer, "E%c%03d", exponent < 0 ? '-' : '+',
                          exponent < 0 ? -exponent : exponent);
            text = scientific.substr(0, e) + buffer;
        }
    }
    std::string line;
    if (static_cast<int>(text.size()) < width) {
        line.append(static_cast<std::size_t>(width) - text.size(), ' ');
    }
    line.append(text);
    return line;
}

// Values of every kind: any bit pattern; weights of a run, in (-1, 1) and a little beyond;
// values whose 18th significant digit is an exact 5 (k / 2^18 in [0.1, 1) has 18 significant
// digits, so rounding to 17 meets a true tie); values that round up into the next power of
// ten; the edges of the fixed-point range; zeros, subnormals and the extremes.
std::vector<double> formatting_cases() {
    std::mt19937_64 random(20240518);
    std::vector<double> values = {0.0,  -0.0, 0.1,    -0.1,   0.09999999999999999, 1e16, 1e17,
                                  1e-1, 5e-324, -4.9e-324, 2.2250738585072014e-308,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  99999999999999999.0, 9.9999999999999995e16, 0.5, -0.5, 1.0};
    for (int k = 0; k < 20000; ++k) {
        values.push_back(std::bit_cast<double>(random()));
    }
    std::uniform_real_distribution<double> weight(-1.5, 1.5);
    for (int k = 0; k < 20000; ++k) {
        values.push_back(weight(random));
    }
    // 26215 is the first k with k / 2^18 above 0.1. Only odd k are used, since an even one reduces
    // to a smaller power of two and ends before the 18th digit.
    for (int k = 26215; k < 262144; k += 2) {
        values.push_back(static_cast<double>(k) / 262144.0);
    }
    for (int e = -30; e <= 30; ++e) {
        const double power = std::pow(10.0, e);
        // The neighbour just below a power rounds up to it when few digits are asked for, which
        // raises the exponent by one: the one below 10^5 with 5 digits must be written as
        // 1.0000E+005.
        for (double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300)}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    return values;
}

TEST(FreeLineTest, RealsAreWrittenExactlyAsPrintfWroteThem) {
    const std::vector<double> values = formatting_cases();
    for (int digits : {17, 15, 1, 2, 5, 16}) {
        int shown = 0;
        for (const double value : values) {
            std::string written;
            append_real(written, value, digits);
            const std::string expected = printf_real(value, digits);
            // shown counts mismatches, since it is raised only when the texts differ; the first
            // five for each number of digits are reported, to keep a broad failure readable.
            if (written != expected && shown++ < 5) {
                ADD_FAILURE() << "digits " << digits << ", value " << std::hexfloat << value
                              << ": \"" << written << "\" instead of \"" << expected << "\"";
            }
        }
    }
}

}  // namespace
}  // namespace secstruct
