// The upstream predictor's forward pass: the input windows of a chain and the network's outputs.
//
// Every sum runs in a fixed order (over a layer's inputs in turn, over a batch's residues in
// turn) with 64-bit floats, and vector instructions only work across the units of a layer, so the
// results are the same bits whatever the vector width or build type.
#pragma once

#include <array>
#include <vector>

#include "upstream/chains.h"
#include "upstream/model.h"

namespace upstream {

// The logistic-scaled profile of every residue of a chain.
using ChainFeatures = std::vector<std::array<double, kProfileValues>>;
ChainFeatures chain_features(const Chain& chain);

// Writes the window inputs of residue `k` (0-based) of a chain into `inputs` (window x 21
// values, window position after window position).
void window_inputs(const ChainFeatures& features, std::size_t k, int window, double* inputs);

// The activations of every layer for a batch of residues: activations[0] holds the inputs
// (batch x model.inputs(), residue after residue), activations[l + 1] the outputs of layer l.
struct Activations {
    int batch = 0;
    std::vector<std::vector<double>> layers;
};

// Sizes `activations` for `batch` residues of the model (keeps its memory when it fits).
void size_activations(const Model& model, int batch, Activations& activations);

// The forward pass of activations[0] through every layer.
void forward(const Model& model, Activations& activations);

// The layer's sums of `count` residues before the squashing: out[b * units + j] = bias[j], then
// + in[b * inputs + i] * weights[i * units + j] for i in turn, terms of a zero input left out.
// Four residues at a time share each weight row; every sum keeps its order.
void layer_sums(const double* in, std::size_t count, std::size_t inputs, std::size_t units,
                const double* weights, const double* bias, double* out);

// Adds a batch's weight gradient of one layer to `gradient` (inputs x units): for every weight
// (i, j), + a[b * inputs + i] * d[b * units + j] for b in turn, terms of a zero input left out.
// Four residues at a time share each gradient row; every sum keeps its order.
void add_weight_gradient(const double* a, const double* d, std::size_t count, std::size_t inputs,
                         std::size_t units, double* gradient);

// The upstream values of one residue from the network's five outputs.
UpstreamValues upstream_values(const double* outputs, char letter);

// The predictions for every residue of a chain.
std::vector<UpstreamValues> predict_chain(const Model& model, const Chain& chain);

}  // namespace upstream
