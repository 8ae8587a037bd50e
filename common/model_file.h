// The frame of the predictors' model files (quorel-upstream's, sheetpair-hbm's and chainnet's):
//
//   NAME VERSION                the format line, e.g. "quorel-upstream model 1"
//   ...                         the predictor's own lines: its settings, then its weights
//   end
//   checksum HHHHHHHHHHHHHHHH   the 64-bit FNV-1a hash of every byte before this line, in 16
//                               lower-case hexadecimal digits
//
// Weights are written at 17 significant digits, eight to a line, so that reading a file back
// restores every bit.
#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace secstruct {

struct ModelFormat {
    std::string name;  // the format line's words before the version: "quorel-upstream model"
    int version = 1;
};

// The format line, with its newline.
std::string model_format_line(const ModelFormat& format);

// Appends `values` at 17 significant digits, eight to a line, the last line ended.
void append_weights(std::string& text, std::span<const double> values);

// Appends a network's closing weights block, what ModelFileReader::weights_block reads: the line
// "weights N", then the 32-bit values at 9 significant digits (which restore every bit), eight to
// a line.
void append_weights_block(std::string& text, std::span<const float> values);

// The whole file: `text` (from the format line on), then the "end" line and the checksum line.
std::string sealed_model_text(std::string text);

// The checksum line of the bytes before it, with its newline: "checksum HHHHHHHHHHHHHHHH\n".
std::string model_checksum_line(const std::string& text);

// The text of the model file at `path`. A file that cannot be opened or read to its end ends
// the run (Stop) with a read error.
std::string read_model_file(const std::string& path);

// The white-space separated words of a line.
std::vector<std::string> words_of(const std::string& line);

// A whole number of one to nine digits, no sign; false for anything else.
bool read_count(const std::string& word, int& value);

// Walks the lines of a model file text between the format line and the checksum line, with
// the place of each for error reports: "model error: file PATH, line N: WHAT".
class ModelFileReader {
  public:
    // Checks the frame first. A text that is not a file of `format` (by its format line), of
    // another version, without its checksum line (cut short) or whose checksum does not match
    // (damaged) ends the run (Stop) naming the file. The reader then stands after the format
    // line.
    ModelFileReader(const std::string& text, std::string path, const ModelFormat& format);

    // Ends the run with the model error WHAT at the line read last, or at `line`.
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void fail_at(int line, const std::string& what) const;

    // The next line; a text that ends first ends the run: "the file ends where EXPECTED should
    // follow".
    const std::string& next(const std::string& expected);

    // The words of the next line (`expected` as for next()), which must start with `keyword`
    // and number `count` (any number when 0); otherwise the run ends with
    // "expected the "KEYWORD" line, found "LINE"", the line cut after `shown` characters.
    std::vector<std::string> keyword_line(const std::string& keyword, std::size_t count,
                                          const std::string& expected,
                                          std::size_t shown = std::string::npos);

    // The next line (`expected` as for next()), which must be `line` itself; otherwise the run
    // ends with "expected "LINE"".
    void exact_line(const std::string& line, const std::string& expected);

    // The next line, "trained TEXT" (what the model was trained with and when): TEXT; otherwise
    // the run ends with "expected the "trained" line".
    std::string trained_line();

    // Fills `values` from the next lines, their words one after another: each a finite number
    // ("expected a finite number (WHAT), found ..."), and no line holding more than the values
    // still to read ("more numbers than the WHAT hold").
    void numbers(std::span<double> values, const std::string& what);

    // The closing block of a network's model file: "weights N" (N must be `expected`: "the
    // network of this shape has EXPECTED weights, not N"), the N numbers, then "end" as the
    // file's last line.
    std::vector<double> weights_block(int64_t expected);

    // True when no line follows the line read last (a line that does is not counted).
    bool at_end();

    int line_number() const { return line_number_; }

  private:
    std::istringstream in_;
    std::string path_;
    std::string line_;
    int line_number_ = 0;
};

}  // namespace secstruct
