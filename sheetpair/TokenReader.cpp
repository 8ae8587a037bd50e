/*
 * Cuts tokens out of a text and turns them into numbers or into something fit to print. next moves
 * pos past one token and leaves tokenStart at its first byte, from which a line number is counted
 * on demand. The parsers are static and leave the caller's token intact, so it can still be quoted
 * after a failure.
 */
#include "sheetpair/TokenReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace {

// A leading '+' is a sign the number parsers do not take themselves.
inline std::string_view dropPlus(std::string_view token) {
    // +5 loses its sign and is parsed; +-5 and ++5 stay whole so that the parser refuses them,
    // where a bare removal would let +-5 through as -5.
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+') {
        token.remove_prefix(1);
    }
    return token;
}

}  // namespace

std::string_view TokenReader::next() {
    const std::size_t n = text.size();
    while (pos < n && TokenReader::isSpace(text[pos])) {
        ++pos;
    }
    tokenStart = pos;
    while (pos < n && !TokenReader::isSpace(text[pos])) {
        ++pos;
    }
    return text.substr(tokenStart, pos - tokenStart);
}

int TokenReader::lineAt(std::size_t offset) const {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

TokenReader::Parse TokenReader::parseInt(std::string_view token, int& value) {
    token = dropPlus(token);
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, value);
    // Tested before the range: from_chars consumes all the digits of a number too large, so
    // 99999999999 is outOfRange but 99999999999x is malformed. value is unchanged in both cases.
    if (ptr != end || token.empty()) {
        return Parse::malformed;
    }
    if (ec == std::errc::result_out_of_range) {
        return Parse::outOfRange;
    }
    return ec == std::errc() ? Parse::ok : Parse::malformed;
}

TokenReader::Parse TokenReader::parseFloat(std::string_view token, float& value) {
    token = dropPlus(token);
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, value, std::chars_format::general);
    if (ptr != end || token.empty()) {
        return Parse::malformed;
    }
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as the nearest float (zero or subnormal); too large is refused.
        std::string copy(token);
        // strtof needs a terminating zero, which a view into the text lacks, hence the copy. 1e-50
        // gives 0 and is ok; 1e50 gives infinity.
        const float v = std::strtof(copy.c_str(), nullptr);
        if (std::isinf(v)) {
            return Parse::outOfRange;
        }
        value = v;
        return Parse::ok;
    }
    return ec == std::errc() ? Parse::ok : Parse::malformed;
}

std::string TokenReader::printable(std::string_view token) {
    constexpr std::size_t limit = 40;
    std::string out;
    for (std::size_t i = 0; i < token.size() && i < limit; ++i) {
        // Unsigned, so that byte 0x80 prints as \x80; a negative char would be widened and print
        // as ffffff80.
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (token.size() > limit) {
        out += "...";
    }
    return out;
}
