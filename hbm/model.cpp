#include "model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "freeformat.h"
#include "model.h"
#include "stop.h"
#include "upstream/model.h"

namespace hbm {

using quorel::stop_run;

namespace {

constexpr const char* kFormatLine = "sheetpair-hbm model";
constexpr int kNumbersPerLine = 8;

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

bool read_int(const std::string& word, int& value) {
    if (word.empty() || word.size() > 9 ||
        word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoi(word);
    return true;
}

// Walks the lines of a model text, with the place of each for error reports.
class ModelReader {
  public:
    ModelReader(const std::string& text, std::string path) : in_(text), path_(std::move(path)) {}

    [[noreturn]] void fail(const std::string& what) const {
        stop_run("model error: file " + path_ + ", line " + std::to_string(line_number_) + ": " +
                 what + "\n");
    }

    const std::string& next(const std::string& expected) {
        ++line_number_;
        if (!std::getline(in_, line_)) {
            fail("the file ends where " + expected + " should follow");
        }
        return line_;
    }

    // The next line's words; the first must be `keyword`, and there must be `count` of them.
    std::vector<std::string> keyword_line(const std::string& keyword, std::size_t count) {
        std::vector<std::string> words = words_of(next("the \"" + keyword + "\" line"));
        if (words.empty() || words[0] != keyword || words.size() != count) {
            fail("expected the \"" + keyword + "\" line, found \"" + line_.substr(0, 80) + "\"");
        }
        return words;
    }

    void numbers(double* values, std::size_t count, const std::string& what) {
        std::size_t n = 0;
        while (n < count) {
            for (const std::string& word : words_of(next(what))) {
                const char* begin = word.c_str();
                char* end = nullptr;
                const double value = std::strtod(begin, &end);
                if (end != begin + word.size() || !std::isfinite(value)) {
                    fail("expected a finite number (" + what + "), found \"" + word + "\"");
                }
                if (n == count) {
                    fail("more numbers than the " + what + " hold");
                }
                values[n++] = value;
            }
        }
    }

    bool at_end() {
        std::string rest;
        return !std::getline(in_, rest);
    }

  private:
    std::istringstream in_;
    std::string path_;
    std::string line_;
    int line_number_ = 0;
};

}  // namespace

Model zero_model(FeatureSet features, int window) {
    Model model;
    model.features = features;
    model.window = window;
    model.weights.assign(static_cast<std::size_t>(feature_count(features, window)), 0.0);
    return model;
}

std::string model_text(const Model& model) {
    std::string text = std::string(kFormatLine) + " " + std::to_string(kModelVersion) + "\n";
    text += std::string("features ") + feature_set_name(model.features) + "\n";
    text += "window " + std::to_string(model.window) + "\n";
    text += "output probability that two strand residues are bridge partners: "
            "1 / (1 + e^-(sum of weight x feature))\n";
    text += "trained " + model.trained + "\n";
    std::size_t offset = 0;
    char number[40];
    for (const FeatureGroup& group : feature_groups(model.features, model.window)) {
        text += "group " + group.name + " " + std::to_string(group.size) + "\n";
        for (int k = 0; k < group.size; ++k) {
            std::snprintf(number, sizeof number, "%.17g", model.weights[offset + k]);
            text += number;
            text += (k % kNumbersPerLine == kNumbersPerLine - 1 || k + 1 == group.size) ? '\n'
                                                                                         : ' ';
        }
        offset += static_cast<std::size_t>(group.size);
    }
    text += "end\n";
    std::snprintf(number, sizeof number, "checksum %016llx\n",
                  static_cast<unsigned long long>(upstream::checksum(text)));
    return text + number;
}

Model parse_model(const std::string& text, const std::string& path) {
    const std::string first_line = text.substr(0, text.find('\n'));
    const std::vector<std::string> format = words_of(first_line);
    if (format.size() != 3 || format[0] + " " + format[1] != kFormatLine) {
        stop_run("model error: file " + path + " is not a sheetpair-hbm model file (line 1 is \"" +
                 first_line.substr(0, 80) + "\")\n");
    }
    int version = 0;
    if (!read_int(format[2], version) || version != kModelVersion) {
        stop_run("model error: file " + path + ", line 1: model format version " + format[2] +
                 " is not known (this program reads version " + std::to_string(kModelVersion) +
                 ")\n");
    }
    // The checksum line is the last line; it covers every byte before it.
    const std::size_t body_end = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : 0;
    const std::string last = body_end == std::string::npos ? "" : text.substr(body_end + 1);
    char expected[40];
    std::snprintf(expected, sizeof expected, "checksum %016llx\n",
                  static_cast<unsigned long long>(upstream::checksum(text.substr(0, body_end + 1))));
    if (last.rfind("checksum ", 0) != 0 || last.back() != '\n') {
        stop_run("model error: file " + path +
                 " does not end with its checksum line: it is cut short or damaged\n");
    }
    if (last != expected) {
        stop_run("model error: file " + path +
                 ": the checksum does not match the content: the file is damaged\n");
    }

    ModelReader in(text.substr(0, body_end + 1), path);
    Model model;
    in.next("the format line");
    const std::string set = in.keyword_line("features", 2)[1];
    if (!feature_set_of(set, model.features)) {
        in.fail("feature set \"" + set + "\" is not one this program knows (pairs-full, "
                "pairs-separation)");
    }
    const std::string window = in.keyword_line("window", 2)[1];
    if (!read_int(window, model.window) || model.window < 1 || model.window > kMaxWindow ||
        model.window % 2 == 0) {
        in.fail("the window must be an odd number from 1 to " + std::to_string(kMaxWindow) +
                ", found \"" + window + "\"");
    }
    if (in.next("the output line").rfind("output probability ", 0) != 0) {
        in.fail("expected the \"output probability\" line");
    }
    const std::string& trained = in.next("the trained line");
    if (trained.rfind("trained", 0) != 0) {
        in.fail("expected the \"trained\" line");
    }
    model.trained = trained.size() > 8 ? trained.substr(8) : "";
    model.weights.assign(static_cast<std::size_t>(feature_count(model.features, model.window)),
                         0.0);
    std::size_t offset = 0;
    for (const FeatureGroup& group : feature_groups(model.features, model.window)) {
        const std::vector<std::string> head = in.keyword_line("group", 3);
        if (head[1] != group.name || head[2] != std::to_string(group.size)) {
            in.fail("expected \"group " + group.name + " " + std::to_string(group.size) + "\"");
        }
        in.numbers(model.weights.data() + offset, static_cast<std::size_t>(group.size),
                   "weights of group " + group.name);
        offset += static_cast<std::size_t>(group.size);
    }
    in.keyword_line("end", 1);
    if (!in.at_end()) {
        in.fail("a line follows the \"end\" line");
    }
    return model;
}

Model read_model(const std::string& path) {
    std::ifstream file;
    quorel::open_input_or_stop(file, path);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        stop_run("read error: file " + path + " could not be read to its end\n");
    }
    return parse_model(text, path);
}

}  // namespace hbm
