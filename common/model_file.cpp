#include "common/model_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/checksum.h"
#include "common/freeformat.h"
#include "common/stop.h"

namespace secstruct {

namespace {

constexpr std::size_t kNumbersPerLine = 8;

}  // namespace

std::string model_format_line(const ModelFormat& format) {
    return format.name + " " + std::to_string(format.version) + "\n";
}

// An empty span appends nothing, not even a newline. The buffer is large enough because the
// longest double in this format, such as -1.7976931348623157e+308, takes 24 characters.
void append_weights(std::string& text, std::span<const double> values) {
    char number[40];
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::snprintf(number, sizeof number, "%.17g", values[k]);
        text += number;
        // A newline follows each eighth number and the last one, so ten values give a line of
        // eight and a line of two.
        text += (k % kNumbersPerLine == kNumbersPerLine - 1 || k + 1 == values.size()) ? '\n' : ' ';
    }
}

void append_weights_block(std::string& text, std::span<const float> values) {
    text += "weights " + std::to_string(values.size()) + "\n";
    text.reserve(text.size() + values.size() * 16);
    char number[32];
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::snprintf(number, sizeof number, "%.9g", static_cast<double>(values[k]));
        text += number;
        text += (k % kNumbersPerLine == kNumbersPerLine - 1 || k + 1 == values.size()) ? '\n' : ' ';
    }
}

std::string model_checksum_line(const std::string& text) {
    char line[40];
    std::snprintf(line, sizeof line, "checksum %016llx\n",
                  static_cast<unsigned long long>(fnv1a_64(text)));
    return line;
}

std::string sealed_model_text(std::string text) {
    // The end line goes in before hashing, so the checksum covers it too.
    text += "end\n";
    return text + model_checksum_line(text);
}

std::string read_model_file(const std::string& path) {
    std::ifstream file;
    open_input_or_stop(file, path);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        stop_run("read error: file " + path + " could not be read to its end\n");
    }
    return text;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Nine digits at most keep std::stoi within int: 999999999 fits, while ten digits might not.
// Leading zeros are accepted, and value is left untouched when the result is false.
bool read_count(const std::string& word, int& value) {
    if (word.empty() || word.size() > 9 ||
        word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoi(word);
    return true;
}

ModelFileReader::ModelFileReader(const std::string& text, std::string path,
                                 const ModelFormat& format)
    : path_(std::move(path)) {
    const std::string first_line = text.substr(0, text.find('\n'));
    const std::vector<std::string> words = words_of(first_line);
    const std::vector<std::string> name = words_of(format.name);
    // Passing this test means words holds at least one entry, which makes words.back() below
    // valid. An empty text stops here, before the substr calls further down that need a non-empty
    // one.
    if (words.size() != name.size() + 1 || !std::equal(name.begin(), name.end(), words.begin())) {
        stop_run("model error: file " + path_ + " is not a " + format.name + " file (line 1 is \"" +
                 first_line.substr(0, 80) + "\")\n");
    }
    int version = 0;
    if (!read_count(words.back(), version) || version != format.version) {
        stop_run("model error: file " + path_ + ", line 1: model format version " + words.back() +
                 " is not known (this program reads version " + std::to_string(format.version) +
                 ")\n");
    }
    // The checksum line is the last line; it covers every byte before it.
    const std::size_t body_end = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : 0;
    const std::string last = body_end == std::string::npos ? "" : text.substr(body_end + 1);
    const std::string body = text.substr(0, body_end + 1);
    if (last.rfind("checksum ", 0) != 0 || last.back() != '\n') {
        stop_run("model error: file " + path_ +
                 " does not end with its checksum line: it is cut short or damaged\n");
    }
    // The line is compared as text, so upper-case digits or extra spaces fail as well.
    if (last != model_checksum_line(body)) {
        stop_run("model error: file " + path_ +
                 ": the checksum does not match the content: the file is damaged\n");
    }
    in_.str(body);
    next("the format line");
}

void ModelFileReader::fail(const std::string& what) const {
    fail_at(line_number_, what);
}

void ModelFileReader::fail_at(int line, const std::string& what) const {
    stop_run("model error: file " + path_ + ", line " + std::to_string(line) + ": " + what + "\n");
}

const std::string& ModelFileReader::next(const std::string& expected) {
    // Counted before reading, so a text that ends early is reported at the number of the missing
    // line. The returned reference is to line_, which the following call overwrites.
    ++line_number_;
    if (!std::getline(in_, line_)) {
        fail("the file ends where " + expected + " should follow");
    }
    return line_;
}

std::vector<std::string> ModelFileReader::keyword_line(const std::string& keyword,
                                                       std::size_t count,
                                                       const std::string& expected,
                                                       std::size_t shown) {
    std::vector<std::string> words = words_of(next(expected));
    // The count includes the keyword itself: a keyword with two values needs 3.
    if (words.empty() || words[0] != keyword || (count != 0 && words.size() != count)) {
        fail("expected the \"" + keyword + "\" line, found \"" + line_.substr(0, shown) + "\"");
    }
    return words;
}

void ModelFileReader::exact_line(const std::string& line, const std::string& expected) {
    if (next(expected) != line) {
        fail("expected \"" + line + "\"");
    }
}

std::string ModelFileReader::trained_line() {
    const std::string& trained = next("the trained line");
    if (trained.rfind("trained", 0) != 0) {
        fail("expected the \"trained\" line");
    }
    // Skips the 7 letters and one separator; a bare "trained" gives an empty string.
    return trained.size() > 8 ? trained.substr(8) : "";
}

std::vector<double> ModelFileReader::weights_block(int64_t expected) {
    const auto weights = keyword_line("weights", 2, "the weights line");
    int count = 0;
    if (!read_count(weights[1], count) || count != expected) {
        fail("the network of this shape has " + std::to_string(expected) + " weights, not " +
             weights[1]);
    }
    std::vector<double> values(static_cast<std::size_t>(count));
    numbers(values, "weights");
    if (next("the end line") != "end") {
        fail("more numbers than the weights hold, or no \"end\" line");
    }
    if (!at_end()) {
        fail_at(line_number() + 1, "text after the \"end\" line");
    }
    return values;
}

// Lines are read until values is full, however many numbers each holds, and blank lines are passed
// over. An empty span reads no line at all.
void ModelFileReader::numbers(std::span<double> values, const std::string& what) {
    std::size_t n = 0;
    while (n < values.size()) {
        for (const std::string& word : words_of(next(what))) {
            const char* begin = word.c_str();
            char* end = nullptr;
            const double value = std::strtod(begin, &end);
            // The whole word must be consumed, so "1.5x" fails. The finite test is needed because
            // strtod also accepts "inf" and "nan".
            if (end != begin + word.size() || !std::isfinite(value)) {
                fail("expected a finite number (" + what + "), found \"" + word + "\"");
            }
            // Reached only when a line still has words after the last value was stored; surplus
            // lines are left for the caller to detect.
            if (n == values.size()) {
                fail("more numbers than the " + what + " hold");
            }
            values[n++] = value;
        }
    }
}

// Looking ahead consumes a line when there is one, so call this only after the last read.
bool ModelFileReader::at_end() {
    std::string rest;
    return !std::getline(in_, rest);
}

}  // namespace secstruct
