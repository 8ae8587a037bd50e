// Free-format text reading and writing: every file of the trainer, and the profile, structure
// and observed files the predictors read.
//
// Reading. Each read starts at a new line and takes its values in order:
//  - values are separated by blanks (spaces, tabs) or a comma; several blanks count as one
//    separator, and a comma with blanks around it is one separator; an empty value between two
//    commas (or a comma opening the read) is a null value and leaves its item unchanged;
//  - a read that needs more values goes on to the next lines, so blank lines are passed over;
//  - the rest of the line after the last value of a read is ignored;
//  - a slash ends the read at once and leaves the items not yet read unchanged;
//  - a text value is a token without blanks, commas or slashes, or a quoted text ('...' or
//    "...", a doubled quote inside standing for one quote) that ends on its own line;
//  - a one-character item keeps the first character of its token (a blank for '');
//  - an integer is an optional sign and digits that fit in 32 bits (1.5 is an error);
//  - a real is an optional sign and digits with an optional decimal point and an optional
//    exponent written with E, e, D or d (1, -2.5, .5, 3., 1.5D-3); NaN and Inf/Infinity are
//    accepted too, so every value the writer writes reads back;
//  - a carriage return at the end of a line is ignored.
// A read that meets the end of the file, or a value that does not read as its item's type, fails;
// the reader then describes the failure (file, line number, what was expected).
//
// Writing. A free-format line begins with one blank, then its items in order: text as it stands
// (no separator added), integers right-aligned in a field of 12 characters, reals right-aligned in
// a field of digits + 9 characters in a general decimal form: fixed-point with `digits`
// significant digits when 0.1 <= |x| < 10^digits (and for zero), otherwise d.ddd...E+xxx with a
// signed exponent of at least three digits. An empty line (no items) is written as nothing.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace secstruct {

enum class ReadStatus { ok, end_of_file, bad_value };

class FreeReader {
  public:
    // Reads from `in`; `name` is the file name used in error reports.
    FreeReader(std::istream& in, std::string name);

    // One free-format read of `items` in order. Each item is an int32_t&, a double&, a char&,
    // a std::string& or a std::span<double> (its elements one after another). Returns the status
    // of the first item that failed, or ok. Items after a failure are left unchanged.
    template <class... Items>
    ReadStatus read(Items&&... items) {
        begin_read();
        ReadStatus status = ReadStatus::ok;
        ((status == ReadStatus::ok ? (status = item(items), 0) : 0), ...);
        return status;
    }

    // Like read(), but a failure ends the run with the read error report (a Stop).
    template <class... Items>
    void read_or_stop(Items&&... items) {
        if (read(std::forward<Items>(items)...) != ReadStatus::ok) {
            stop();
        }
    }

    // A header skip: reads one line, whatever it holds, and ignores it.
    ReadStatus skip_line();
    void skip_line_or_stop();

    const std::string& name() const { return name_; }
    // Number of the line read last (1-based; 0 before the first line).
    int line_number() const { return line_number_; }

    // The report of the last failure, one line without the final newline, e.g.
    //   read error: file quorel.in, line 3: expected an integer, found "1.5"
    std::string error_message() const;
    // Status of the last failed read (ok before any failure).
    ReadStatus last_status() const { return last_failure_; }
    // Ends the run with error_message().
    [[noreturn]] void stop() const;

  private:
    enum class TokenKind { value, null, slash, end_of_file, bad };
    struct Token {
        TokenKind kind = TokenKind::end_of_file;
        std::string_view text;  // into the current line, or into quoted_
        bool quoted = false;
    };

    void begin_read();
    bool next_line();
    Token next_token();
    ReadStatus fail(ReadStatus status, const char* expected, std::string found);
    // Takes the token of one item. True when it holds a value to convert; otherwise the item is
    // done and `status` tells how (ok for a null value, a slash or a read a slash already ended).
    bool value_token(const char* what, Token& token, ReadStatus& status);

    ReadStatus item(int32_t& value);
    ReadStatus item(double& value);
    ReadStatus item(char& value);
    ReadStatus item(std::string& value);
    ReadStatus item(std::span<double> values);

    std::istream& in_;
    std::string name_;
    std::string line_;
    std::string quoted_;  // the value of the last quoted token
    std::size_t pos_ = 0;
    bool line_open_ = false;      // a line of the current read is being consumed
    bool pending_comma_ = false;  // a comma separator was just passed (for null values)
    bool slashed_ = false;        // the current read was ended by a slash
    int line_number_ = 0;
    std::string expected_;
    std::string found_;
    ReadStatus last_failure_ = ReadStatus::ok;
};

// Opens `path` for reading only (never creates it). Returns false when it cannot be opened or
// is a directory.
bool open_input(std::ifstream& file, const std::string& path);
// Like open_input, but a file that cannot be opened ends the run with
//   read error: file <path> cannot be opened for reading
void open_input_or_stop(std::ifstream& file, const std::string& path);

// Significant digits of a real written without an explicit count: enough to read back the
// identical 64-bit value.
inline constexpr int kRealDigits = 17;
inline constexpr int kIntegerWidth = 12;
// The most significant digits a real is written with; a larger count writes this many.
inline constexpr int kMaxRealDigits = 40;

// Low-level formatting, appended to `out`.
void append_integer(std::string& out, int64_t value);                        // right-aligned in 12
void append_real(std::string& out, double value, int digits = kRealDigits);  // in digits + 9

// One free-format output line.
class FreeLine {
  public:
    FreeLine& text(std::string_view value);
    FreeLine& integer(int64_t value);
    FreeLine& real(double value, int digits = kRealDigits);
    // The line without its newline: "" when empty, otherwise a blank and the items.
    const std::string& str() const { return line_; }

  private:
    void start();
    std::string line_;
};

// Writes the line and a newline.
void write_line(std::ostream& out, const FreeLine& line);

// A message of the trainer: `text` as one free-format line, with its newline.
std::string message_line(const std::string& text);

}  // namespace secstruct
