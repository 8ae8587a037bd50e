#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Splits a text held in memory into white-space separated tokens (blank, tab, newline, vertical
// tab, form feed, carriage return) and parses numeric tokens without copying them.
class TokenReader {
  public:
    explicit TokenReader(std::string_view text) : text(text) {}

    // The next token, or an empty view at the end of the text.
    std::string_view next();

    enum class Parse { ok, malformed, outOfRange };

    // Reads the next token as a 32-bit float, as parseFloat would; false at the end of the text.
    // Plain decimals of up to 7 digits take a short exact path: the integer of their digits and a
    // power of ten up to 10^10 are both exact floats, so one division rounds correctly.
    bool nextFloat(float& value, Parse& parsed, std::string_view& token) {
        const std::size_t n = text.size();
        const char* data = text.data();
        while (pos < n && isSpace(data[pos])) {
            ++pos;
        }
        if (pos == n) {
            tokenStart = pos;
            return false;
        }
        tokenStart = pos;
        std::size_t i = pos;
        const bool negative = data[i] == '-';
        if (negative || data[i] == '+') {
            ++i;
        }
        std::uint32_t mantissa = 0;
        int digits = 0;
        int fraction = -1;  // digits after the point, -1 before a point is seen
        for (; i < n; ++i) {
            const char c = data[i];
            if (c >= '0' && c <= '9') {
                mantissa = mantissa * 10 + static_cast<std::uint32_t>(c - '0');
                ++digits;
                if (fraction >= 0) {
                    ++fraction;
                }
            } else if (c == '.' && fraction < 0) {
                fraction = 0;
            } else {
                break;
            }
        }
        if (digits > 0 && digits <= 7 && fraction <= 10 && (i == n || isSpace(data[i]))) {
            static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                               1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
            float v = static_cast<float>(mantissa);
            if (fraction > 0) {
                v /= powers[fraction];
            }
            value = negative ? -v : v;
            parsed = Parse::ok;
            pos = i;
            token = text.substr(tokenStart, pos - tokenStart);
            return true;
        }
        token = next();
        parsed = parseFloat(token, value);
        return true;
    }

    // Offset of the end of the text read so far, and bytes not yet read.
    std::size_t getOffset() const { return pos; }
    std::size_t remaining() const { return text.size() - pos; }

    // Line number (from 1) of the byte at offset.
    int lineAt(std::size_t offset) const;
    // Line number of the last token returned by next().
    int tokenLine() const { return lineAt(tokenStart); }

    // Whole-token parses: an optional sign, then the number and nothing else.
    // outOfRange: an integer beyond 32 bits, or a real too large for a 32-bit float (a real too
    // small for it reads as the nearest representable value, zero included).
    static Parse parseInt(std::string_view token, int& value);
    static Parse parseFloat(std::string_view token, float& value);

    // A token made fit for a message: at most 40 bytes, other than printable ASCII escaped.
    static std::string printable(std::string_view token);

    static bool isSpace(char c) {
        return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    }

  private:
    std::string_view text;
    std::size_t pos = 0;
    std::size_t tokenStart = 0;
};
