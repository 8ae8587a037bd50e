// The token reader: whole-token number parses, and the short decimal path against the general one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "sheetpair/TokenReader.h"

using Parse = TokenReader::Parse;

// Each table row pairs a token with its expected outcome; the value is compared only for
// Parse::ok, so the 0 in the failing rows is filler.
TEST(TokenReader, WholeTokenParses) {
    struct IntCase {
        const char* token;
        Parse parsed;
        int value;
    };
    // A number followed by anything else is malformed, as in "3x", and so is a second sign.
    // "99999999999" is well formed but exceeds a 32-bit int, so it must give outOfRange instead.
    for (const IntCase& c : std::vector<IntCase>{{"0", Parse::ok, 0},
                                                 {"+7", Parse::ok, 7},
                                                 {"-12", Parse::ok, -12},
                                                 {"1.5", Parse::malformed, 0},
                                                 {"3x", Parse::malformed, 0},
                                                 {"+-1", Parse::malformed, 0},
                                                 {"+", Parse::malformed, 0},
                                                 {"99999999999", Parse::outOfRange, 0}}) {
        int value = 0;
        EXPECT_EQ(TokenReader::parseInt(c.token, value), c.parsed) << c.token;
        if (c.parsed == Parse::ok) {
            EXPECT_EQ(value, c.value) << c.token;
        }
    }
    struct FloatCase {
        const char* token;
        Parse parsed;
        float value;
    };
    // The two ends of the range differ: "1e-50" lies below the smallest float and is accepted as
    // 0, while "1e39" exceeds the largest, about 3.4e38, and is outOfRange.
    for (const FloatCase& c : std::vector<FloatCase>{{"0.25", Parse::ok, 0.25f},
                                                     {"+.5", Parse::ok, 0.5f},
                                                     {"2.", Parse::ok, 2.0f},
                                                     {"1E-3", Parse::ok, 0.001f},
                                                     {"1e-50", Parse::ok, 0.0f},
                                                     {"1e39", Parse::outOfRange, 0},
                                                     {"0x10", Parse::malformed, 0},
                                                     {"1,5", Parse::malformed, 0},
                                                     {"-", Parse::malformed, 0}}) {
        // No row expects -1, so a parse that reports ok without storing a value fails the
        // comparison.
        float value = -1;
        EXPECT_EQ(TokenReader::parseFloat(c.token, value), c.parsed) << c.token;
        if (c.parsed == Parse::ok) {
            EXPECT_EQ(value, c.value) << c.token;
        }
    }
}

// nextFloat takes a short path for plain decimals; it must give the bits the general parse gives.
TEST(TokenReader, ShortDecimalPathEqualsGeneralParse) {
    // The fixed seed yields the same tokens on every run, so a failure can be repeated.
    std::mt19937 rng(99);
    std::string text;
    std::vector<std::string> tokens;
    const char* signs[] = {"", "", "-", "+"};
    for (int i = 0; i < 20000; ++i) {
        std::string t = signs[rng() % 4];
        const int intDigits = static_cast<int>(rng() % 5);
        const int fracDigits = static_cast<int>(rng() % 9);
        for (int d = 0; d < intDigits; ++d)
            t += static_cast<char>('0' + rng() % 10);
        // A fraction needs its point; without one the point is a coin toss, giving both "12" and
        // "12.". With no digits at all, tokens such as "-" or "." arise, on which both parses must
        // still agree.
        if (fracDigits > 0 || rng() % 2)
            t += '.';
        for (int d = 0; d < fracDigits; ++d)
            t += static_cast<char>('0' + rng() % 10);
        if (rng() % 10 == 0) {
            t += "e-";
            t += std::to_string(rng() % 40);
        }
        // An empty token would vanish between separators and shift every later comparison by one.
        if (t.empty()) {
            t.push_back('0');
        }
        tokens.push_back(t);
        text += t;
        // Tokens 0, 7, 14 and so on end a line, so the reader must also cross line ends.
        text += i % 7 == 0 ? "\n" : " ";
    }
    TokenReader reader(text);
    for (const std::string& t : tokens) {
        float fast = 0, general = 0;
        Parse fastParsed = Parse::ok;
        std::string_view token;
        ASSERT_TRUE(reader.nextFloat(fast, fastParsed, token));
        ASSERT_EQ(token, t);
        const Parse generalParsed = TokenReader::parseFloat(t, general);
        ASSERT_EQ(fastParsed, generalParsed) << t;
        if (generalParsed == Parse::ok) {
            // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
            ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << t;
        }
    }
    // Only the last token's separator remains, so the reader must report the end.
    float v;
    Parse p;
    std::string_view token;
    EXPECT_FALSE(reader.nextFloat(v, p, token));
}
