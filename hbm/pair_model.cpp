#include "hbm/pair_model.h"

#include <cstdio>

#include "common/model_file.h"

namespace hbm {

using secstruct::ModelFileReader;

namespace {

const secstruct::ModelFormat kFormat{kPairFormatName, kPairModelVersion};
constexpr const char* kOutputLine = "output probability that two strand residues are bridge partners";

int shape_value(ModelFileReader& in, const std::string& word, int high, const char* what) {
    int value = 0;
    if (!secstruct::read_count(word, value) || value < 1 || value > high) {
        in.fail(std::string("the ") + what + " must be a whole number from 1 to " +
                std::to_string(high) + ", not \"" + word + "\"");
    }
    return value;
}

}  // namespace

std::string pair_model_text(const PairModel& model) {
    std::string text = secstruct::model_format_line(kFormat);
    text += std::string("inputs ") + kPairInputs + "\n";
    const PairShape& s = model.shape;
    text += "shape encoder_blocks " + std::to_string(s.encoder_blocks) + " encoder_channels " +
            std::to_string(s.encoder_channels) + " blocks " + std::to_string(s.blocks) +
            " channels " + std::to_string(s.channels) + "\n";
    text += std::string(kOutputLine) + "\n";
    text += "trained " + model.trained + "\n";
    secstruct::append_weights_block(text, model.weights);
    return secstruct::sealed_model_text(std::move(text));
}

PairModel parse_pair_model(const std::string& text, const std::string& path) {
    ModelFileReader in(text, path, kFormat);
    PairModel model;
    const auto inputs = in.keyword_line("inputs", 3, "the inputs line");
    if (inputs[1] + " " + inputs[2] != kPairInputs) {
        in.fail("inputs \"" + inputs[1] + " " + inputs[2] + "\" are not known (this program reads " +
                kPairInputs + ")");
    }
    const auto shape = in.keyword_line("shape", 9, "the shape line");
    if (shape[1] != "encoder_blocks" || shape[3] != "encoder_channels" || shape[5] != "blocks" ||
        shape[7] != "channels") {
        in.fail("expected \"shape encoder_blocks B encoder_channels E blocks B channels C\"");
    }
    model.shape.encoder_blocks = shape_value(in, shape[2], kMaxPairBlocks, "number of encoder blocks");
    model.shape.encoder_channels = shape_value(in, shape[4], kMaxPairChannels, "number of encoder channels");
    model.shape.blocks = shape_value(in, shape[6], kMaxPairBlocks, "number of blocks");
    model.shape.channels = shape_value(in, shape[8], kMaxPairChannels, "number of channels");
    in.exact_line(kOutputLine, "the output line");
    model.trained = in.trained_line();
    const std::vector<double> values = in.weights_block(PairNetwork::weight_count(model.shape));
    model.weights.assign(values.begin(), values.end());
    return model;
}

}  // namespace hbm
