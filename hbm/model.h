// The H-bond matrix predictor's model and its model file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hbm/pair_features.h"

namespace hbm {

inline constexpr int kModelVersion = 1;
inline constexpr int kMaxWindow = 15;

struct Model {
    FeatureSet features = FeatureSet::full;
    int window = 5;  // odd; the residues of each window
    // feature_count(features, window) weights in the order of feature_groups().
    std::vector<double> weights;
    // One line of free text on how the model was made (seed, epochs, data); may be empty.
    std::string trained;
};

// A model with every weight 0 (every probability 0.5).
Model zero_model(FeatureSet features, int window);

// The model file text, in the frame of model_file.h: the format line with the version, the
// feature set, the window, the output and training lines, then every group of weights by name
// ("group NAME SIZE", then its weights), "end" and the checksum line. Reading it back restores
// every bit.
std::string model_text(const Model& model);

// Reads a model file text; `path` names the file in errors. A file that is not a model file, of
// another format version, damaged (checksum, cut short, a value that does not read, a group
// that does not fit the feature set) ends the run (secstruct::Stop) naming the file and,
// where it applies, the line.
Model parse_model(const std::string& text, const std::string& path);
Model read_model(const std::string& path);

}  // namespace hbm
