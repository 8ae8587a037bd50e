/*
 * Turns a model into the text of its file and back. Writer and reader both walk feature_groups()
 * in the same order and move one offset through the single weight vector, so a change to a group's
 * name, size or place changes the file format along with the weight layout. The reader takes the
 * feature set and the window first, because these two fix how many weights follow.
 */
#include "hbm/model.h"

#include "common/model_file.h"

namespace hbm {

using secstruct::ModelFileReader;

namespace {

const secstruct::ModelFormat kFormat{"sheetpair-hbm model", kModelVersion};

// The next line's words: `keyword` and `count` - 1 more; a wrong line is quoted up to 80
// characters.
std::vector<std::string> keyword_line(ModelFileReader& in, const std::string& keyword,
                                      std::size_t count) {
    return in.keyword_line(keyword, count, "the \"" + keyword + "\" line", 80);
}

}  // namespace

// The feature set and the window alone fix the length of the weight vector: 13 for the separation
// set, whatever the window.
Model zero_model(FeatureSet features, int window) {
    Model model;
    model.features = features;
    model.window = window;
    model.weights.assign(static_cast<std::size_t>(feature_count(features, window)), 0.0);
    return model;
}

std::string model_text(const Model& model) {
    std::string text = secstruct::model_format_line(kFormat);
    text += std::string("features ") + feature_set_name(model.features) + "\n";
    text += "window " + std::to_string(model.window) + "\n";
    text += "output probability that two strand residues are bridge partners: "
            "1 / (1 + e^-(sum of weight x feature))\n";
    // The text must hold no line break, since the reader takes it back as one line.
    text += "trained " + model.trained + "\n";
    std::size_t offset = 0;
    for (const FeatureGroup& group : feature_groups(model.features, model.window)) {
        text += "group " + group.name + " " + std::to_string(group.size) + "\n";
        secstruct::append_weights(
            text, std::span(model.weights).subspan(offset, static_cast<std::size_t>(group.size)));
        offset += static_cast<std::size_t>(group.size);
    }
    return secstruct::sealed_model_text(std::move(text));
}

Model parse_model(const std::string& text, const std::string& path) {
    ModelFileReader in(text, path, kFormat);
    Model model;
    const std::string set = keyword_line(in, "features", 2)[1];
    if (!feature_set_of(set, model.features)) {
        in.fail("feature set \"" + set + "\" is not one this program knows (pairs-full, "
                "pairs-separation)");
    }
    const std::string window = keyword_line(in, "window", 2)[1];
    // The range is checked before the window sizes the weights below. An even number is refused
    // because the residue sits in the middle of its window with equally many neighbours on each
    // side: 5 gives 2 and 2.
    if (!secstruct::read_count(window, model.window) || model.window < 1 ||
        model.window > kMaxWindow || model.window % 2 == 0) {
        in.fail("the window must be an odd number from 1 to " + std::to_string(kMaxWindow) +
                ", found \"" + window + "\"");
    }
    // Only the start of the line is compared, so the formula after it informs a human reader and
    // does not affect the model.
    if (in.next("the output line").rfind("output probability ", 0) != 0) {
        in.fail("expected the \"output probability\" line");
    }
    model.trained = in.trained_line();
    model.weights.assign(static_cast<std::size_t>(feature_count(model.features, model.window)),
                         0.0);
    std::size_t offset = 0;
    for (const FeatureGroup& group : feature_groups(model.features, model.window)) {
        const std::vector<std::string> head = keyword_line(in, "group", 3);
        // The size is compared as text, so "012" does not pass for 12.
        if (head[1] != group.name || head[2] != std::to_string(group.size)) {
            in.fail("expected \"group " + group.name + " " + std::to_string(group.size) + "\"");
        }
        in.numbers(std::span(model.weights).subspan(offset, static_cast<std::size_t>(group.size)),
                   "weights of group " + group.name);
        offset += static_cast<std::size_t>(group.size);
    }
    keyword_line(in, "end", 1);
    if (!in.at_end()) {
        in.fail("a line follows the \"end\" line");
    }
    return model;
}

Model read_model(const std::string& path) {
    return parse_model(secstruct::read_model_file(path), path);
}

}  // namespace hbm
