// The frame of the predictors' model files, on a made-up format: the weights restored bit for
// bit, and every way a file can fail the frame, each with its exact message.
#include "common/model_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/stop.h"
#include "tests/support/files.h"
#include "tests/support/model_files.h"

namespace secstruct {
namespace {

using test_support::replaced;
using test_support::resealed;

const ModelFormat kFormat{"test-tool model", 3};

// A file of the made-up format: a "size N" line, then N weights.
std::string test_file(const std::vector<double>& weights) {
    // The order is fixed: sealed_model_text() comes last, as it adds "end" and a checksum over all
    // that stands before it. read_test_file() asks for the lines in this same order.
    std::string text = model_format_line(kFormat);
    text += "size " + std::to_string(weights.size()) + "\n";
    append_weights(text, weights);
    return sealed_model_text(text);
}

std::vector<double> read_test_file(const std::string& text) {
    ModelFileReader in(text, "t.model", kFormat);
    // Asks for a line of two words starting with "size", which is why size[1] can be used.
    const std::vector<std::string> size = in.keyword_line("size", 2, "the \"size\" line");
    int count = 0;
    if (!read_count(size[1], count)) {
        in.fail("a size is a whole number");
    }
    // numbers() fills the vector to its size, running over line ends, so the size must be set
    // first; a value too many on the last line is refused.
    std::vector<double> weights(static_cast<std::size_t>(count));
    in.numbers(weights, "weights");
    in.keyword_line("end", 1, "the \"end\" line");
    if (!in.at_end()) {
        in.fail_at(in.line_number() + 1, "a line follows the \"end\" line");
    }
    return weights;
}

std::string refusal(const std::string& text) {
    try {
        read_test_file(text);
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        return stop.message;
    }
    return "accepted";
}

TEST(ModelFile, WeightsReadBackBitForBitEightToALine) {
    // Values that a shorter form would lose: 0.1 + 0.2 needs 17 digits, -0.0 its sign, and the
    // smallest and largest doubles their full range. The ninth value opens a second line.
    const std::vector<double> weights = {1.0 / 3.0,
                                         -0.0,
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::max(),
                                         -std::numeric_limits<double>::min(),
                                         0.1 + 0.2,
                                         1e-300,
                                         -2.5,
                                         42.0};
    const std::string text = test_file(weights);
    // The inner find gives the first newline and the outer one the second, so the text compared is
    // the first two lines with their newlines.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "test-tool model 3\nsize 9\n");
    // Eight to a line: nine weights take two lines, then "end" and the checksum.
    const std::vector<std::string> lines = test_support::lines_of(text);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(words_of(lines[2]).size(), 8u);
    EXPECT_EQ(lines[3], "42");
    EXPECT_EQ(lines[4], "end");
    // The checksum covers all the text before the word "checksum", the "end" line included. The
    // split lines carry no newline, so it is put back.
    EXPECT_EQ(lines[5] + "\n", model_checksum_line(text.substr(0, text.rfind("checksum "))));
    const std::vector<double> back = read_test_file(text);
    // The sizes must agree first, as memcmp reads weights.size() doubles from both. It sees the
    // sign of -0.0, which == would not.
    ASSERT_EQ(back.size(), weights.size());
    EXPECT_EQ(std::memcmp(back.data(), weights.data(), weights.size() * sizeof(double)), 0);
    EXPECT_EQ(test_file(back), text);
}

TEST(ModelFile, TheChecksumLineIsTheFnv1aOfEveryByteBeforeIt) {
    // No bytes at all leave the hash at its 64-bit start value, written as 16 hexadecimal digits.
    EXPECT_EQ(model_checksum_line(""), "checksum cbf29ce484222325\n");
    EXPECT_EQ(model_checksum_line("a"), "checksum af63dc4c8601ec8c\n");
    EXPECT_EQ(sealed_model_text("x 1\n"), "x 1\nend\n" + model_checksum_line("x 1\nend\n"));
}

TEST(ModelFile, DamagedOrForeignFilesAreRefusedNamingFileAndLine) {
    // Five lines: the format line, "size 2", "1.5 2.5", "end" and the checksum. A row that uses
    // replaced() alone keeps the old checksum; resealed() gives the changed text a fitting one, so
    // that the fault is met further on, at its own line. The version rows are not resealed and
    // still report the version, so the format line is looked at before the checksum.
    const std::string good = test_file({1.5, 2.5});
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"empty", "", "model error: file t.model is not a test-tool model file (line 1 is \"\")\n"},
        {"another program's file", "other-tool model 3\n",
         "model error: file t.model is not a test-tool model file (line 1 is \"other-tool model "
         "3\")\n"},
        {"a format line of more words", replaced(good, "model 3", "model x 3"),
         "model error: file t.model is not a test-tool model file (line 1 is \"test-tool model x "
         "3\")\n"},
        {"another version", replaced(good, "model 3", "model 4"),
         "model error: file t.model, line 1: model format version 4 is not known (this program "
         "reads version 3)\n"},
        {"a version that is no number", replaced(good, "model 3", "model -3"),
         "model error: file t.model, line 1: model format version -3 is not known (this program "
         "reads version 3)\n"},
        {"cut short", good.substr(0, good.size() - 5),
         "model error: file t.model does not end with its checksum line: it is cut short or "
         "damaged\n"},
        {"a digit changed", replaced(good, "1.5", "1.6"),
         "model error: file t.model: the checksum does not match the content: the file is "
         "damaged\n"},
        {"a value that is not a number", resealed(replaced(good, "1.5", "x")),
         "model error: file t.model, line 3: expected a finite number (weights), found \"x\"\n"},
        {"a value that is not finite", resealed(replaced(good, "1.5", "nan")),
         "model error: file t.model, line 3: expected a finite number (weights), found \"nan\"\n"},
        {"more values than the line may hold", resealed(replaced(good, "2.5", "2.5 3.5")),
         "model error: file t.model, line 3: more numbers than the weights hold\n"},
        {"the file ends early", resealed(replaced(good, "1.5 2.5\nend\n", "")),
         "model error: file t.model, line 3: the file ends where weights should follow\n"},
        {"a wrong keyword line", resealed(replaced(good, "size 2", "count 2")),
         "model error: file t.model, line 2: expected the \"size\" line, found \"count 2\"\n"},
        {"a line after end", resealed(replaced(good, "end\n", "end\nmore\n")),
         "model error: file t.model, line 5: a line follows the \"end\" line\n"},
    };
    // The row cut short drops five characters, the last newline and four digits of the checksum,
    // and is told apart from a complete checksum that does not match.
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.text), c.message) << c.what;
    }
}

// A file of "outputs a b", "trained TEXT" and no weights, read with exact_line() and
// trained_line(): TEXT, or the refusal.
std::string trained_text(const std::string& lines) {
    std::string text = model_format_line(kFormat) + lines;
    try {
        ModelFileReader in(sealed_model_text(text), "t.model", kFormat);
        // Compares the line as text and not word by word, so two blanks between a and b are
        // refused.
        in.exact_line("outputs a b", "the outputs line");
        const std::string trained = in.trained_line();
        // The brackets make an empty text visible: a bare "trained" line gives "[]".
        return "[" + trained + "]";
    } catch (const Stop& stop) {
        return stop.message;
    }
}

TEST(ModelFile, TheOutputsLineMustBeExactAndTheTrainedLineGivesItsText) {
    const struct {
        std::string lines;
        std::string read;
    } cases[] = {
        {"outputs a b\ntrained 2026-12-18 seed 3\n", "[2026-12-18 seed 3]"},
        {"outputs a b\ntrained\n", "[]"},
        {"outputs a  b\ntrained x\n",
         "model error: file t.model, line 2: expected \"outputs a b\"\n"},
        {"outputs a b\nmade x\n",
         "model error: file t.model, line 3: expected the \"trained\" line\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trained_text(c.lines), c.read) << c.lines;
    }
}

TEST(ModelFile, AKeywordLineIsQuotedUpToTheGivenLength) {
    const std::string text = resealed(replaced(test_file({1.0}), "size 1", std::string(100, 'w')));
    try {
        ModelFileReader in(text, "t.model", kFormat);
        in.keyword_line("size", 2, "the \"size\" line", 80);
        ADD_FAILURE() << "accepted";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message,
                  "model error: file t.model, line 2: expected the \"size\" line, "
                  "found \"" +
                      std::string(80, 'w') + "\"\n");
    }
}

TEST(ModelFile, AFileThatCannotBeReadEndsTheRunNamingIt) {
    test_support::TempDir dir;
    test_support::write_file(dir / "t.model", "text\n");
    // The file is returned as it is: "text" is no model file, and judging the content is left to
    // ModelFileReader.
    EXPECT_EQ(read_model_file(dir / "t.model"), "text\n");
    try {
        read_model_file(dir / "none.model");
        ADD_FAILURE() << "accepted";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message,
                  "read error: file " + (dir / "none.model") + " cannot be opened for reading\n");
    }
}

}  // namespace
}  // namespace secstruct
