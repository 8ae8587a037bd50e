/*
 * Creates the network's starting weights and turns a model into file text and back. initial_model
 * builds the layers that training starts from; model_text and parse_model are a matched pair that
 * must agree on the order of lines and numbers, so a change to one needs the same change in the
 * other. parse_model checks each stated size before it allocates storage from it, and ends the run
 * through the reader's fail calls at the first line that does not fit.
 */
#include "upstream/model.h"

#include <cmath>
#include <initializer_list>
#include <random>

#include "common/model_file.h"

namespace upstream {

using secstruct::ModelFileReader;
using secstruct::read_count;

namespace {

const secstruct::ModelFormat kFormat{"quorel-upstream model", kModelVersion};
constexpr const char* kOutputsLine = "outputs sin_phi cos_phi sin_psi cos_psi relative_area";

// The next line's words, which must start with `keyword` and number `count` (any when 0).
std::vector<std::string> keyword_line(ModelFileReader& in, const char* keyword,
                                      std::size_t count) {
    return in.keyword_line(keyword, count, keyword);
}

}  // namespace

// Draws the weights layer by layer and, within a layer, input after input, from one generator, so
// the same shape and seed give the same model. Changing the order of the draws changes every
// seeded result.
Model initial_model(int window, const std::vector<int>& hidden, uint64_t seed) {
    Model model;
    model.window = window;
    std::mt19937_64 random(seed);
    int inputs = model.inputs();
    std::vector<int> units = hidden;
    // The output layer is treated as one more entry, so an empty `hidden` still yields a network
    // with one linear layer.
    units.push_back(kOutputs);
    for (int n : units) {
        Layer layer;
        layer.inputs = inputs;
        layer.units = n;
        layer.bias.assign(static_cast<std::size_t>(n), 0.0);
        layer.weights.resize(static_cast<std::size_t>(inputs) * static_cast<std::size_t>(n));
        // With 357 inputs (window 17 x 21) and 100 units the limit is sqrt(6 / 457), about 0.115.
        const double limit = std::sqrt(6.0 / static_cast<double>(inputs + n));
        for (double& w : layer.weights) {
            // The top 53 bits of the draw fill a double's precision exactly. Scaling by hand keeps
            // the weights equal across standard libraries, which std::uniform_real_distribution
            // does not promise.
            const double u = static_cast<double>(random() >> 11) * 0x1.0p-53;  // [0, 1)
            w = (2.0 * u - 1.0) * limit;
        }
        model.layers.push_back(std::move(layer));
        inputs = n;
    }
    return model;
}

std::string model_text(const Model& model) {
    std::string text = secstruct::model_format_line(kFormat);
    const auto words = [&text](std::initializer_list<std::string> items) {
        for (std::size_t k = 0; k < items.size(); ++k) {
            text += k == 0 ? "" : " ";
            text += items.begin()[k];
        }
        text += '\n';
    };
    words({"encoding", model.encoding});
    words({"window", std::to_string(model.window)});
    // For the default window and one hidden layer of 100 units this line reads "layers 357 100 5".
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
        // Biases go before weights because parse_model reads the two blocks in that order.
        secstruct::append_weights(text, layer.bias);
        secstruct::append_weights(text, layer.weights);
    }
    return secstruct::sealed_model_text(std::move(text));
}

Model parse_model(const std::string& text, const std::string& path) {
    ModelFileReader in(text, path, kFormat);
    Model model;
    model.encoding = keyword_line(in, "encoding", 2)[1];
    if (model.encoding != kEncoding) {
        in.fail("input encoding \"" + model.encoding + "\" is not one this program reads (" +
                kEncoding + ")");
    }
    const std::vector<std::string> window = keyword_line(in, "window", 2);
    // An odd window has a middle position, so the predicted residue gets equally many neighbours
    // on both sides: 17 gives 8 and 8.
    if (!read_count(window[1], model.window) || model.window < 1 || model.window > kMaxWindow ||
        model.window % 2 == 0) {
        in.fail("the window must be an odd number from 1 to " + std::to_string(kMaxWindow) +
                ", found \"" + window[1] + "\"");
    }
    const std::vector<std::string> layers = keyword_line(in, "layers", 0);
    std::vector<int> sizes;
    for (std::size_t k = 1; k < layers.size(); ++k) {
        int size = 0;
        if (!read_count(layers[k], size) || size < 1 || size > kMaxUnits * kFeaturesPerPosition) {
            in.fail("a layer size is not a whole number from 1 to " +
                    std::to_string(kMaxUnits) + ": \"" + layers[k] + "\"");
        }
        sizes.push_back(size);
    }
    // The window was read first because the input size follows from it; at least two sizes are
    // needed to make one layer.
    if (sizes.size() < 2 || sizes.front() != model.inputs() || sizes.back() != kOutputs) {
        in.fail("the layers must run from " + std::to_string(model.inputs()) +
                " inputs (window x 21) to " + std::to_string(kOutputs) + " outputs");
    }
    for (std::size_t k = 1; k + 1 < sizes.size(); ++k) {
        if (sizes[k] > kMaxUnits) {
            in.fail("a hidden layer has more than " + std::to_string(kMaxUnits) + " units");
        }
    }
    in.exact_line(kOutputsLine, "the outputs line");
    model.trained = in.trained_line();
    // Neighbouring sizes form a layer: 357, 100, 5 gives 357 to 100 and then 100 to 5.
    for (std::size_t l = 0; l + 1 < sizes.size(); ++l) {
        const std::vector<std::string> head = keyword_line(in, "layer", 4);
        Layer layer;
        layer.inputs = sizes[l];
        layer.units = sizes[l + 1];
        // Compared as text, so a number written another way, such as "01", is refused too.
        if (head[1] != std::to_string(l + 1) || head[2] != std::to_string(layer.inputs) ||
            head[3] != std::to_string(layer.units)) {
            in.fail("expected \"layer " + std::to_string(l + 1) + " " +
                    std::to_string(layer.inputs) + " " + std::to_string(layer.units) + "\"");
        }
        layer.bias.resize(static_cast<std::size_t>(layer.units));
        in.numbers(layer.bias, "biases");
        layer.weights.resize(static_cast<std::size_t>(layer.inputs) *
                             static_cast<std::size_t>(layer.units));
        in.numbers(layer.weights, "weights");
        model.layers.push_back(std::move(layer));
    }
    keyword_line(in, "end", 1);
    if (!in.at_end()) {
        in.fail_at(in.line_number() + 1, "a line follows the \"end\" line");
    }
    return model;
}

Model read_model(const std::string& path) {
    return parse_model(secstruct::read_model_file(path), path);
}

}  // namespace upstream
