// The upstream predictor's network and its model file.
//
// Inputs: a window of `window` residues centred on the predicted one; each window position gives
// 21 values: the 20 profile values of its residue mapped by the logistic function 1/(1+e^-x),
// and a flag that is 1 for a position outside the chain (its 20 values are then 0) and 0 inside.
// Hidden layers use tanh; the output layer is linear with five outputs: sin phi, cos phi, sin psi,
// cos psi and the relative area (area / the residue's maximum area).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upstream {

// Name of the input encoding above, as the model file records it.
inline constexpr const char* kEncoding = "profile20-logistic+outside";
inline constexpr int kFeaturesPerPosition = 21;
inline constexpr int kOutputs = 5;
inline constexpr int kModelVersion = 1;
// Upper bounds a model file may state.
inline constexpr int kMaxWindow = 41;
inline constexpr int kMaxUnits = 4096;

// One fully connected layer: unit j gets bias[j] + sum over inputs i of in[i] * weights[i * units
// + j].
struct Layer {
    int inputs = 0;
    int units = 0;
    std::vector<double> bias;     // units
    std::vector<double> weights;  // inputs x units, input after input
};

struct Model {
    std::string encoding = kEncoding;
    int window = 17;  // odd
    // The hidden layers (tanh) and then the output layer (kOutputs units, linear).
    std::vector<Layer> layers;
    // One line of free text on how the model was made (seed, epochs, data); may be empty.
    std::string trained;

    int inputs() const { return window * kFeaturesPerPosition; }
};

// A model of the given shape with weights drawn from `seed` (uniform within
// +-sqrt(6 / (inputs + units)) per layer, biases 0).
Model initial_model(int window, const std::vector<int>& hidden, uint64_t seed);

// The model file text, in the frame of model_file.h: every weight at 17 significant digits, so
// that reading it back restores every bit (see docs/upstream.md for the layout).
std::string model_text(const Model& model);

// Reads a model file text; `path` names the file in errors. A file that is not a model file, of
// another format version, damaged (checksum, cut short, a value that does not read) or of an input
// encoding this program does not know ends the run (secstruct::Stop) naming the file and,
// where it applies, the line.
Model parse_model(const std::string& text, const std::string& path);
Model read_model(const std::string& path);

}  // namespace upstream
