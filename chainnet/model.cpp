#include "chainnet/model.h"

#include <cstdio>

#include "common/model_file.h"

namespace chainnet {

using secstruct::ModelFileReader;

namespace {

const secstruct::ModelFormat kFormat{"chainnet model", kModelVersion};
constexpr const char* kOutputsLine =
    "outputs sin_phi cos_phi sin_psi cos_psi relative_area H G I E B T S C";

int shape_value(ModelFileReader& in, const std::string& word, int low, int high,
                const char* what) {
    int value = 0;
    if (!secstruct::read_count(word, value) || value < low || value > high) {
        in.fail(std::string("the ") + what + " must be a whole number from " +
                std::to_string(low) + " to " + std::to_string(high) + ", not \"" + word + "\"");
    }
    return value;
}

}  // namespace

std::string model_text(const Model& model) {
    std::string text = secstruct::model_format_line(kFormat);
    text += std::string("encoding ") + kEncoding + "\n";
    text += "shape blocks " + std::to_string(model.shape.blocks) + " channels " +
            std::to_string(model.shape.channels) + " kernel " +
            std::to_string(model.shape.kernel) + "\n";
    text += std::string(kOutputsLine) + "\n";
    text += "trained " + model.trained + "\n";
    secstruct::append_weights_block(text, model.weights);
    return secstruct::sealed_model_text(std::move(text));
}

Model parse_model(const std::string& text, const std::string& path) {
    ModelFileReader in(text, path, kFormat);
    Model model;
    const auto encoding = in.keyword_line("encoding", 2, "the encoding line");
    if (encoding[1] != kEncoding) {
        in.fail("input encoding \"" + encoding[1] + "\" is not known (this program reads " +
                kEncoding + ")");
    }
    const auto shape = in.keyword_line("shape", 7, "the shape line");
    if (shape[1] != "blocks" || shape[3] != "channels" || shape[5] != "kernel") {
        in.fail("expected \"shape blocks B channels C kernel K\"");
    }
    model.shape.blocks = shape_value(in, shape[2], 1, kMaxBlocks, "number of blocks");
    model.shape.channels = shape_value(in, shape[4], 1, kMaxChannels, "number of channels");
    model.shape.kernel = shape_value(in, shape[6], 1, kMaxKernel, "kernel width");
    if (model.shape.kernel % 2 == 0) {
        in.fail("the kernel width must be odd, not " + shape[6]);
    }
    in.exact_line(kOutputsLine, "the outputs line");
    model.trained = in.trained_line();
    const std::vector<double> values = in.weights_block(Network::weight_count(model.shape));
    model.weights.assign(values.begin(), values.end());
    return model;
}

Model read_model(const std::string& path) {
    return parse_model(secstruct::read_model_file(path), path);
}

}  // namespace chainnet
