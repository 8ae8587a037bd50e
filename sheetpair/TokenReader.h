#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Splits a text held in memory into white-space separated tokens (blank, tab, newline, vertical
// tab, form feed, carriage return) and parses numeric tokens without copying them.
class TokenReader {
  public:
    explicit TokenReader(std::string_view text) : text(text) {}

    // The next token, or an empty view at the end of the text.
    std::string_view next();

    // Offset of the end of the text read so far, and bytes not yet read.
    std::size_t getOffset() const { return pos; }
    std::size_t remaining() const { return text.size() - pos; }

    // Line number (from 1) of the byte at offset.
    int lineAt(std::size_t offset) const;
    // Line number of the last token returned by next().
    int tokenLine() const { return lineAt(tokenStart); }

    enum class Parse { ok, malformed, outOfRange };

    // Whole-token parses: an optional sign, then the number and nothing else.
    // outOfRange: an integer beyond 32 bits, or a real too large for a 32-bit float (a real too
    // small for it reads as the nearest representable value, zero included).
    static Parse parseInt(std::string_view token, int& value);
    static Parse parseFloat(std::string_view token, float& value);

    // A token made fit for a message: at most 40 bytes, other than printable ASCII escaped.
    static std::string printable(std::string_view token);

  private:
    std::string_view text;
    std::size_t pos = 0;
    std::size_t tokenStart = 0;
};
