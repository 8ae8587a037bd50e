#include "model.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <sstream>

#include "freeformat.h"
#include "stop.h"

namespace upstream {

using quorel::stop_run;

namespace {

constexpr const char* kFormatLine = "quorel-upstream model";
constexpr const char* kOutputsLine = "outputs sin_phi cos_phi sin_psi cos_psi relative_area";
constexpr int kNumbersPerLine = 8;

std::string number_text(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

void append_numbers(std::string& text, const std::vector<double>& values) {
    for (std::size_t k = 0; k < values.size(); ++k) {
        text += number_text(values[k]);
        text += (k % kNumbersPerLine == kNumbersPerLine - 1 || k + 1 == values.size()) ? '\n'
                                                                                         : ' ';
    }
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

bool read_int(const std::string& word, int& value) {
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoi(word);
    return true;
}

// Walks the lines of a model text with the place of each for error reports.
class ModelReader {
  public:
    ModelReader(const std::string& text, std::string path) : in_(text), path_(std::move(path)) {}

    [[noreturn]] void fail(const std::string& what) const {
        stop_run("model error: file " + path_ + ", line " + std::to_string(line_number_) + ": " +
                 what + "\n");
    }

    // The next line; a text that ends first is a damaged file.
    const std::string& next(const char* expected) {
        if (!std::getline(in_, line_)) {
            ++line_number_;
            fail(std::string("the file ends where ") + expected + " should follow");
        }
        ++line_number_;
        return line_;
    }

    // The next line split into words, which must start with `keyword` and have `count` words.
    std::vector<std::string> keyword_line(const char* keyword, std::size_t count) {
        std::vector<std::string> words = words_of(next(keyword));
        if (words.empty() || words[0] != keyword || (count != 0 && words.size() != count)) {
            fail(std::string("expected the \"") + keyword + "\" line, found \"" + line_ + "\"");
        }
        return words;
    }

    void numbers(std::vector<double>& values, std::size_t count, const char* what) {
        values.clear();
        values.reserve(count);
        while (values.size() < count) {
            for (const std::string& word : words_of(next(what))) {
                const char* begin = word.c_str();
                char* end = nullptr;
                errno = 0;
                const double value = std::strtod(begin, &end);
                if (end != begin + word.size() || !std::isfinite(value)) {
                    fail(std::string("expected a finite number (") + what + "), found \"" + word +
                         "\"");
                }
                if (values.size() == count) {
                    fail(std::string("more numbers than the ") + what + " hold");
                }
                values.push_back(value);
            }
        }
    }

    // Nothing may follow the "end" line but the checksum.
    void expect_end() {
        std::string rest;
        if (std::getline(in_, rest)) {
            ++line_number_;
            fail("a line follows the \"end\" line");
        }
    }

  private:
    std::istringstream in_;
    std::string path_;
    std::string line_;
    int line_number_ = 0;
};

}  // namespace

uint64_t checksum(const std::string& text) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

Model initial_model(int window, const std::vector<int>& hidden, uint64_t seed) {
    Model model;
    model.window = window;
    std::mt19937_64 random(seed);
    int inputs = model.inputs();
    std::vector<int> units = hidden;
    units.push_back(kOutputs);
    for (int n : units) {
        Layer layer;
        layer.inputs = inputs;
        layer.units = n;
        layer.bias.assign(static_cast<std::size_t>(n), 0.0);
        layer.weights.resize(static_cast<std::size_t>(inputs) * static_cast<std::size_t>(n));
        const double limit = std::sqrt(6.0 / static_cast<double>(inputs + n));
        for (double& w : layer.weights) {
            const double u = static_cast<double>(random() >> 11) * 0x1.0p-53;  // [0, 1)
            w = (2.0 * u - 1.0) * limit;
        }
        model.layers.push_back(std::move(layer));
        inputs = n;
    }
    return model;
}

std::string model_text(const Model& model) {
    std::string text;
    const auto words = [&text](std::initializer_list<std::string> items) {
        for (std::size_t k = 0; k < items.size(); ++k) {
            text += k == 0 ? "" : " ";
            text += items.begin()[k];
        }
        text += '\n';
    };
    words({kFormatLine, std::to_string(kModelVersion)});
    words({"encoding", model.encoding});
    words({"window", std::to_string(model.window)});
    text += "layers";
    text += ' ';
    text += std::to_string(model.inputs());
    for (const Layer& layer : model.layers) {
        text += ' ';
        text += std::to_string(layer.units);
    }
    text += '\n';
    words({kOutputsLine});
    words({"trained", model.trained});
    for (std::size_t l = 0; l < model.layers.size(); ++l) {
        const Layer& layer = model.layers[l];
        words({"layer", std::to_string(l + 1), std::to_string(layer.inputs),
               std::to_string(layer.units)});
        append_numbers(text, layer.bias);
        append_numbers(text, layer.weights);
    }
    text += "end\n";
    char sum[40];
    std::snprintf(sum, sizeof sum, "checksum %016llx\n",
                  static_cast<unsigned long long>(checksum(text)));
    return text + sum;
}

Model parse_model(const std::string& text, const std::string& path) {
    const std::string first_line = text.substr(0, text.find('\n'));
    const std::vector<std::string> format = words_of(first_line);
    if (format.size() != 3 || format[0] + " " + format[1] != kFormatLine) {
        stop_run("model error: file " + path + " is not a quorel-upstream model file (line 1 is \"" +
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
                  static_cast<unsigned long long>(checksum(text.substr(0, body_end + 1))));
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
    model.encoding = in.keyword_line("encoding", 2)[1];
    if (model.encoding != kEncoding) {
        in.fail("input encoding \"" + model.encoding + "\" is not one this program reads (" +
                kEncoding + ")");
    }
    const std::vector<std::string> window = in.keyword_line("window", 2);
    if (!read_int(window[1], model.window) || model.window < 1 || model.window > kMaxWindow ||
        model.window % 2 == 0) {
        in.fail("the window must be an odd number from 1 to " + std::to_string(kMaxWindow) +
                ", found \"" + window[1] + "\"");
    }
    const std::vector<std::string> layers = in.keyword_line("layers", 0);
    std::vector<int> sizes;
    for (std::size_t k = 1; k < layers.size(); ++k) {
        int size = 0;
        if (!read_int(layers[k], size) || size < 1 || size > kMaxUnits * kFeaturesPerPosition) {
            in.fail("a layer size is not a whole number from 1 to " +
                    std::to_string(kMaxUnits) + ": \"" + layers[k] + "\"");
        }
        sizes.push_back(size);
    }
    if (sizes.size() < 2 || sizes.front() != model.inputs() || sizes.back() != kOutputs) {
        in.fail("the layers must run from " + std::to_string(model.inputs()) +
                " inputs (window x 21) to " + std::to_string(kOutputs) + " outputs");
    }
    for (std::size_t k = 1; k + 1 < sizes.size(); ++k) {
        if (sizes[k] > kMaxUnits) {
            in.fail("a hidden layer has more than " + std::to_string(kMaxUnits) + " units");
        }
    }
    if (in.next("the outputs line") != kOutputsLine) {
        in.fail(std::string("expected \"") + kOutputsLine + "\"");
    }
    const std::string& trained = in.next("the trained line");
    if (trained.rfind("trained", 0) != 0) {
        in.fail("expected the \"trained\" line");
    }
    model.trained = trained.size() > 8 ? trained.substr(8) : "";
    for (std::size_t l = 0; l + 1 < sizes.size(); ++l) {
        const std::vector<std::string> head = in.keyword_line("layer", 4);
        Layer layer;
        layer.inputs = sizes[l];
        layer.units = sizes[l + 1];
        if (head[1] != std::to_string(l + 1) || head[2] != std::to_string(layer.inputs) ||
            head[3] != std::to_string(layer.units)) {
            in.fail("expected \"layer " + std::to_string(l + 1) + " " +
                    std::to_string(layer.inputs) + " " + std::to_string(layer.units) + "\"");
        }
        in.numbers(layer.bias, static_cast<std::size_t>(layer.units), "biases");
        in.numbers(layer.weights,
                   static_cast<std::size_t>(layer.inputs) * static_cast<std::size_t>(layer.units),
                   "weights");
        model.layers.push_back(std::move(layer));
    }
    in.keyword_line("end", 1);
    in.expect_end();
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

}  // namespace upstream
