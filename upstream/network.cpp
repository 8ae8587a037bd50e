#include "upstream/network.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace upstream {

ChainFeatures chain_features(const Chain& chain) {
    ChainFeatures features(chain.residues.size());
    for (std::size_t k = 0; k < chain.residues.size(); ++k) {
        for (int m = 0; m < kProfileValues; ++m) {
            features[k][static_cast<std::size_t>(m)] =
                1.0 / (1.0 + std::exp(-chain.residues[k].profile[static_cast<std::size_t>(m)]));
        }
    }
    return features;
}

void window_inputs(const ChainFeatures& features, std::size_t k, int window, double* inputs) {
    const auto half = static_cast<std::ptrdiff_t>(window / 2);
    const auto n = static_cast<std::ptrdiff_t>(features.size());
    for (std::ptrdiff_t p = 0; p < window; ++p) {
        const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(k) - half + p;
        double* out = inputs + p * kFeaturesPerPosition;
        if (r < 0 || r >= n) {
            std::fill(out, out + kProfileValues, 0.0);
            out[kProfileValues] = 1.0;
        } else {
            std::copy(features[static_cast<std::size_t>(r)].begin(),
                      features[static_cast<std::size_t>(r)].end(), out);
            out[kProfileValues] = 0.0;
        }
    }
}

void size_activations(const Model& model, int batch, Activations& activations) {
    activations.batch = batch;
    activations.layers.resize(model.layers.size() + 1);
    const auto rows = static_cast<std::size_t>(batch);
    activations.layers[0].resize(rows * static_cast<std::size_t>(model.inputs()));
    for (std::size_t l = 0; l < model.layers.size(); ++l) {
        activations.layers[l + 1].resize(rows * static_cast<std::size_t>(model.layers[l].units));
    }
}

void forward(const Model& model, Activations& activations) {
    const std::size_t last = model.layers.size() - 1;
    for (std::size_t l = 0; l < model.layers.size(); ++l) {
        const Layer& layer = model.layers[l];
        const auto inputs = static_cast<std::size_t>(layer.inputs);
        const auto units = static_cast<std::size_t>(layer.units);
        const double* w = layer.weights.data();
        const double* bias = layer.bias.data();
        for (int b = 0; b < activations.batch; ++b) {
            const double* in = activations.layers[l].data() + static_cast<std::size_t>(b) * inputs;
            double* out = activations.layers[l + 1].data() + static_cast<std::size_t>(b) * units;
            for (std::size_t j = 0; j < units; ++j) {
                out[j] = bias[j];
            }
            for (std::size_t i = 0; i < inputs; ++i) {
                const double x = in[i];
                if (x == 0.0) {
                    continue;
                }
                const double* row = w + i * units;
                for (std::size_t j = 0; j < units; ++j) {
                    out[j] += x * row[j];
                }
            }
            if (l != last) {
                for (std::size_t j = 0; j < units; ++j) {
                    out[j] = std::tanh(out[j]);
                }
            }
        }
    }
}

UpstreamValues upstream_values(const double* outputs, char letter) {
    constexpr double kDegrees = 180.0 / std::numbers::pi;
    UpstreamValues v;
    v.sin_phi = outputs[0];
    v.cos_phi = outputs[1];
    v.sin_psi = outputs[2];
    v.cos_psi = outputs[3];
    v.phi = std::atan2(v.sin_phi, v.cos_phi) * kDegrees;
    v.psi = std::atan2(v.sin_psi, v.cos_psi) * kDegrees;
    v.relative_area = std::clamp(outputs[4], 0.0, 1.0);
    v.area = v.relative_area * maximum_area(letter);
    return v;
}

std::vector<UpstreamValues> predict_chain(const Model& model, const Chain& chain) {
    constexpr std::size_t kBatch = 64;
    const ChainFeatures features = chain_features(chain);
    const auto inputs = static_cast<std::size_t>(model.inputs());
    std::vector<UpstreamValues> values;
    values.reserve(chain.residues.size());
    Activations activations;
    for (std::size_t start = 0; start < chain.residues.size(); start += kBatch) {
        const std::size_t count = std::min(kBatch, chain.residues.size() - start);
        size_activations(model, static_cast<int>(count), activations);
        for (std::size_t b = 0; b < count; ++b) {
            window_inputs(features, start + b, model.window,
                          activations.layers[0].data() + b * inputs);
        }
        forward(model, activations);
        const std::vector<double>& out = activations.layers.back();
        for (std::size_t b = 0; b < count; ++b) {
            values.push_back(upstream_values(out.data() + b * kOutputs,
                                             chain.residues[start + b].letter));
        }
    }
    return values;
}

}  // namespace upstream
