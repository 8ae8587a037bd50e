/*
 * Reads values from text lines by free-format rules and formats values back into such lines. For
 * reading, begin_read() resets the state, next_token() cuts tokens out of line_ and fetches
 * further lines as needed, value_token() sorts out nulls, slashes and failures, and the item()
 * overloads convert what remains. fail() stores a failure for error_message(), which also uses the
 * current line number, so the message has to be asked for before reading on. For writing, FreeLine
 * collects its items in one string through append_integer() and append_real().
 */
#include "common/freeformat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "common/stop.h"

namespace secstruct {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool ends_token(char c) {
    return is_blank(c) || c == ',' || c == '/';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Gathers the digits in 64 bits and gives up once they pass 2^31, so a long digit string cannot
// overflow. value is written only on success, so a bad item keeps its old value.
bool parse_integer(std::string_view text, int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) {
            return false;
        }
        magnitude = magnitude * 10 + (text[i] - '0');
        // 2^31 itself passes here because -2147483648 is valid; without the minus sign the test
        // below refuses it.
        if (magnitude > int64_t{1} << 31) {
            return false;
        }
    }
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = static_cast<int32_t>(result);
    return true;
}

// "text" for error reports.
std::string quote(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    quoted.append(text);
    quoted.push_back('"');
    return quoted;
}

bool is_special_real(std::string_view rest) {
    const std::string word = lower(rest);
    return word == "nan" || word == "inf" || word == "infinity";
}

// Checks the whole form first and converts afterwards, since the conversion functions do not know
// D exponents: "1.5D-3" is copied, becomes "1.5e-3" and yields 0.0015. value is left alone when
// the text is refused.
bool parse_real(std::string_view text, double& value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    if (i < text.size() && !is_digit(text[i]) && text[i] != '.') {
        if (!is_special_real(text.substr(i))) {
            return false;
        }
        const bool negative = text[0] == '-';
        const double special = lower(text.substr(i)) == "nan"
                                   ? std::numeric_limits<double>::quiet_NaN()
                                   : std::numeric_limits<double>::infinity();
        value = negative ? -special : special;
        return true;
    }
    // Check the form: digits, an optional point and digits, an optional exponent.
    std::size_t digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i, ++digits) {
        }
    }
    // The count covers both sides of the point, so "3." and ".5" pass while "." and "-" fail.
    if (digits == 0) {
        return false;
    }
    std::size_t exponent_at = std::string_view::npos;
    if (i < text.size()) {
        const char e = text[i];
        if (e != 'E' && e != 'e' && e != 'D' && e != 'd') {
            return false;
        }
        exponent_at = i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t exponent_digits = 0;
        for (; i < text.size() && is_digit(text[i]); ++i, ++exponent_digits) {
        }
        if (exponent_digits == 0 || i != text.size()) {
            return false;
        }
    }
    // Convert, with the exponent letter written as e.
    char small[64];
    std::string large;
    char* number = small;
    // Short text goes to the stack buffer with one byte kept for the terminator that strtod()
    // needs: 63 characters fit, 64 go to the string.
    if (text.size() >= sizeof small) {
        large.assign(text);
        number = large.data();
    } else {
        text.copy(small, text.size());
        small[text.size()] = '\0';
    }
    if (exponent_at != std::string_view::npos) {
        number[exponent_at] = 'e';
    }
    const char* first = number[0] == '+' ? number + 1 : number;
    const char* last = number + text.size();
    double result = 0.0;
    const auto [end, error] = std::from_chars(first, last, result);
    if (error == std::errc() && end == last) {
        value = result;
        return true;
    }
    // Out of range: a value too small becomes zero or subnormal, one too large is refused.
    errno = 0;
    // from_chars() leaves result untouched when the value is out of range, so strtod() has to
    // supply it: "1e-400" gives 0 and "1e999" gives infinity.
    result = std::strtod(number, nullptr);
    if (std::isinf(result)) {
        return false;
    }
    value = result;
    return true;
}

}  // namespace

// ---- Reading ------------------------------------------------------------------------------

FreeReader::FreeReader(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}

// Closing the line drops whatever the previous read left on it. The comma flag starts true so that
// a comma opening the read counts as a null value.
void FreeReader::begin_read() {
    line_open_ = false;
    pending_comma_ = true;
    slashed_ = false;
}

// At the end of the stream line_number_ stays as it was, so the report names the last line read.
// Fetching a line overwrites line_, which ends the life of token views into it.
bool FreeReader::next_line() {
    if (!std::getline(in_, line_)) {
        line_open_ = false;
        return false;
    }
    if (!line_.empty() && line_.back() == '\r') {
        line_.pop_back();
    }
    ++line_number_;
    pos_ = 0;
    line_open_ = true;
    return true;
}

// The returned text is a view to be used before the next call. pending_comma_ tells a separating
// comma from an empty value: in "1,,2" the first comma follows a value and is passed over, while
// the second finds the flag set and returns a null.
FreeReader::Token FreeReader::next_token() {
    Token token;
    for (;;) {
        if (!line_open_ && !next_line()) {
            token.kind = TokenKind::end_of_file;
            return token;
        }
        while (pos_ < line_.size() && is_blank(line_[pos_])) {
            ++pos_;
        }
        if (pos_ == line_.size()) {
            // The end of a line separates like a blank, and the comma flag carries over to the
            // next line.
            line_open_ = false;
            continue;
        }
        const char c = line_[pos_];
        if (c == ',') {
            ++pos_;
            // The flag stays set after a null, so "1,,,2" holds two of them.
            if (pending_comma_) {
                token.kind = TokenKind::null;
                return token;
            }
            pending_comma_ = true;
            continue;
        }
        if (c == '/') {
            ++pos_;
            slashed_ = true;
            token.kind = TokenKind::slash;
            return token;
        }
        pending_comma_ = false;
        if (c == '\'' || c == '"') {
            token.quoted = true;
            quoted_.clear();
            ++pos_;
            for (;;) {
                if (pos_ >= line_.size()) {
                    token.kind = TokenKind::bad;
                    token.text = "unterminated quoted text";
                    return token;
                }
                if (line_[pos_] == c) {
                    // A doubled quote has to be looked for before the quote is taken as the
                    // closing one: 'it''s' gives it's.
                    if (pos_ + 1 < line_.size() && line_[pos_ + 1] == c) {
                        quoted_ += c;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                quoted_ += line_[pos_++];
            }
            token.text = quoted_;
            // A closing quote must be followed by a blank, a comma, a slash or the end of the
            // line; 'ab'c is refused.
            if (pos_ < line_.size() && !ends_token(line_[pos_])) {
                token.kind = TokenKind::bad;
                token.text = "text after a closing quote";
                return token;
            }
            token.kind = TokenKind::value;
            return token;
        }
        const std::size_t start = pos_;
        while (pos_ < line_.size() && !ends_token(line_[pos_])) {
            ++pos_;
        }
        token.kind = TokenKind::value;
        token.text = std::string_view(line_).substr(start, pos_ - start);
        return token;
    }
}

// Records the failure and hands back its status, so that a caller can return it directly. The
// record stays through later successful reads.
ReadStatus FreeReader::fail(ReadStatus status, const char* expected, std::string found) {
    last_failure_ = status;
    expected_ = expected;
    found_ = std::move(found);
    return status;
}

bool FreeReader::value_token(const char* what, Token& token, ReadStatus& status) {
    status = ReadStatus::ok;
    // After a slash the remaining items return here with ok, and no more input is taken.
    if (slashed_) {
        return false;
    }
    token = next_token();
    switch (token.kind) {
        case TokenKind::null:
        case TokenKind::slash:
            return false;
        case TokenKind::end_of_file:
            status = fail(ReadStatus::end_of_file, what, "");
            return false;
        case TokenKind::bad:
            status = fail(ReadStatus::bad_value, what, std::string(token.text));
            return false;
        case TokenKind::value:
            break;
    }
    return true;
}

ReadStatus FreeReader::item(int32_t& value) {
    static constexpr const char* kWhat = "an integer";
    Token token;
    ReadStatus status;
    if (!value_token(kWhat, token, status)) {
        return status;
    }
    // A quoted number is refused: '12' is text.
    if (token.quoted || !parse_integer(token.text, value)) {
        return fail(ReadStatus::bad_value, kWhat, quote(token.text));
    }
    return ReadStatus::ok;
}

ReadStatus FreeReader::item(double& value) {
    static constexpr const char* kWhat = "a real number";
    Token token;
    ReadStatus status;
    if (!value_token(kWhat, token, status)) {
        return status;
    }
    if (token.quoted || !parse_real(token.text, value)) {
        return fail(ReadStatus::bad_value, kWhat, quote(token.text));
    }
    return ReadStatus::ok;
}

ReadStatus FreeReader::item(char& value) {
    Token token;
    ReadStatus status;
    if (value_token("a character", token, status)) {
        // Only a quoted token can be empty, as in '', and front() must not be called on it.
        value = token.text.empty() ? ' ' : token.text.front();
    }
    return status;
}

ReadStatus FreeReader::item(std::string& value) {
    Token token;
    ReadStatus status;
    if (value_token("a text", token, status)) {
        value.assign(token.text);
    }
    return status;
}

// Each element is an item of its own: a null skips one element and a slash leaves the rest alone.
// On a failure the elements before it have already been overwritten.
ReadStatus FreeReader::item(std::span<double> values) {
    for (double& value : values) {
        const ReadStatus status = item(value);
        if (status != ReadStatus::ok) {
            return status;
        }
    }
    return ReadStatus::ok;
}

// Unlike a read of values, this counts a blank line as the line skipped.
ReadStatus FreeReader::skip_line() {
    begin_read();
    if (!next_line()) {
        return fail(ReadStatus::end_of_file, "a line", "");
    }
    line_open_ = false;
    return ReadStatus::ok;
}

void FreeReader::skip_line_or_stop() {
    if (skip_line() != ReadStatus::ok) {
        stop();
    }
}

std::string FreeReader::error_message() const {
    if (last_failure_ == ReadStatus::end_of_file) {
        return "read error: file " + name_ + ": end of file after line " +
               std::to_string(line_number_) + ", expected " + expected_;
    }
    return "read error: file " + name_ + ", line " + std::to_string(line_number_) + ": expected " +
           expected_ + ", found " + found_;
}

void FreeReader::stop() const {
    stop_run(error_message() + "\n");
}

bool open_input(std::ifstream& file, const std::string& path) {
    // A directory opens but cannot be read: it is no input file.
    std::error_code error;
    // With an error code is_directory() does not throw on a missing path; it returns false and
    // leaves the refusal to open().
    if (std::filesystem::is_directory(path, error)) {
        return false;
    }
    file.open(path, std::ios::in);
    return file.is_open();
}

void open_input_or_stop(std::ifstream& file, const std::string& path) {
    if (!open_input(file, path)) {
        stop_run("read error: file " + path + " cannot be opened for reading\n");
    }
}

// ---- Writing ------------------------------------------------------------------------------

void append_integer(std::string& out, int64_t value) {
    char buffer[32];
    // The width is a minimum: a longer number widens the field rather than being cut, and 32 bytes
    // hold any 64-bit value.
    const int n =
        std::snprintf(buffer, sizeof buffer, "%*lld", kIntegerWidth, static_cast<long long>(value));
    out.append(buffer, static_cast<std::size_t>(n));
}

// Has to_chars() round the value, then lays out the digits itself. With 3 digits 0.5 gives 0.500,
// 12.345 gives 12.3 and 1234.5 gives 1.23E+003, each padded on the left to 12 characters.
void append_real(std::string& out, double value, int digits) {
    if (digits < 1) {
        digits = 1;
    }
    digits = std::min(digits, kMaxRealDigits);
    const int width = digits + 9;
    // The digits rounded once, in the form d.ddd...e<exponent>; the fixed-point form is the same
    // digits with the point moved, since it rounds at the same place.
    char text[kMaxRealDigits + 32];
    char* end = text;
    if (std::isnan(value)) {
        end = std::copy_n("NaN", 3, text);
    } else if (std::isinf(value)) {
        end = value < 0 ? std::copy_n("-Infinity", 9, text) : std::copy_n("Infinity", 8, text);
    } else {
        char scientific[kMaxRealDigits + 16];
        const auto [last, error] =
            std::to_chars(scientific, scientific + sizeof scientific, value,
                          std::chars_format::scientific, digits - 1);
        (void)error;  // the buffer holds every double at kMaxRealDigits digits
        const char* e = std::find(scientific, last, 'e');
        int exponent = 0;
        // from_chars() accepts no plus sign, so "e+05" is read from its first digit and "e-05"
        // from the minus.
        std::from_chars(e[1] == '+' ? e + 2 : e + 1, last, exponent);
        const bool negative = scientific[0] == '-';
        const char* lead = scientific + (negative ? 1 : 0);  // first digit
        char mantissa[kMaxRealDigits];                        // the digits without the point
        mantissa[0] = lead[0];
        // Skips the point after the first digit; with a single digit there is no point and nothing
        // is copied.
        std::copy(lead + (digits > 1 ? 2 : 1), e, mantissa + 1);
        if (negative) {
            *end++ = '-';
        }
        // The exponent is the one after rounding: 999.9 at 3 digits has become 1.00e+03 and takes
        // the exponent form.
        if (value == 0.0 || (exponent >= -1 && exponent < digits)) {
            // Fixed point with digits - 1 - exponent decimals (zero: digits - 1).
            if (value == 0.0) {
                exponent = 0;
            }
            // Here -1 is the one negative exponent possible, so no zeros are needed between the
            // point and the digits.
            if (exponent < 0) {
                *end++ = '0';
                *end++ = '.';
                end = std::copy(mantissa, mantissa + digits, end);
            } else {
                end = std::copy(mantissa, mantissa + exponent + 1, end);
                if (exponent + 1 < digits) {
                    *end++ = '.';
                    end = std::copy(mantissa + exponent + 1, mantissa + digits, end);
                }
            }
        } else {
            end = std::copy(lead, e, end);
            *end++ = 'E';
            *end++ = exponent < 0 ? '-' : '+';
            const int magnitude = exponent < 0 ? -exponent : exponent;
            // Pads the exponent to three digits: 5 gives 005, 12 gives 012 and 300 stays as it is.
            if (magnitude < 100) {
                *end++ = '0';
            }
            if (magnitude < 10) {
                *end++ = '0';
            }
            end = std::to_chars(end, text + sizeof text, magnitude).ptr;
        }
    }
    const int size = static_cast<int>(end - text);
    if (size < width) {
        out.append(static_cast<std::size_t>(width - size), ' ');
    }
    out.append(text, static_cast<std::size_t>(size));
}

// Runs before each item is added, but the opening blank goes in once, while the line is empty. An
// empty text therefore still leaves a line of one blank.
void FreeLine::start() {
    if (line_.empty()) {
        line_.push_back(' ');
    }
}

FreeLine& FreeLine::text(std::string_view value) {
    start();
    line_ += value;
    return *this;
}

FreeLine& FreeLine::integer(int64_t value) {
    start();
    append_integer(line_, value);
    return *this;
}

FreeLine& FreeLine::real(double value, int digits) {
    start();
    append_real(line_, value, digits);
    return *this;
}

void write_line(std::ostream& out, const FreeLine& line) {
    out << line.str() << '\n';
}

std::string message_line(const std::string& text) {
    return FreeLine().text(text).str() + "\n";
}

}  // namespace secstruct
