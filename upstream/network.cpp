/*
 * Computes predictions for a chain in batches. chain_features scales the profiles once,
 * window_inputs lays them out as the network's first activations, forward fills the later layers
 * in turn, and upstream_values turns each residue's five outputs into angles and area. The
 * caller's Activations object is the shared buffer: size_activations must set its shape before the
 * inputs are written and forward runs. layer_sums and add_weight_gradient work on raw arrays and
 * add their terms in a fixed order, so regrouping their loops can change the last bits of results.
 */
#include "upstream/network.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace upstream {

// Done once per chain because a residue appears in up to `window` windows. A profile value of 0
// becomes 0.5, so it stays distinct from the zeros of a position outside the chain.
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

// `inputs` must have room for window x 21 values. With window 17 and k = 2, position 0 is residue
// -6 and lies outside, position 6 is residue 0, and position 8 is the residue itself.
void window_inputs(const ChainFeatures& features, std::size_t k, int window, double* inputs) {
    const auto half = static_cast<std::ptrdiff_t>(window / 2);
    const auto n = static_cast<std::ptrdiff_t>(features.size());
    for (std::ptrdiff_t p = 0; p < window; ++p) {
        // Signed arithmetic lets a position before the chain's start show as a negative index.
        const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(k) - half + p;
        double* out = inputs + p * kFeaturesPerPosition;
        // Both branches write all 21 values, flag included, since the buffer may still hold an
        // earlier batch's windows.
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
    // One entry more than there are layers, because entry 0 holds the inputs. Old contents are not
    // cleared; layer_sums overwrites its output with the biases before adding.
    activations.layers.resize(model.layers.size() + 1);
    const auto rows = static_cast<std::size_t>(batch);
    activations.layers[0].resize(rows * static_cast<std::size_t>(model.inputs()));
    for (std::size_t l = 0; l < model.layers.size(); ++l) {
        activations.layers[l + 1].resize(rows * static_cast<std::size_t>(model.layers[l].units));
    }
}

namespace {

// out[j] += x * row[j] for every unit j
void add_scaled(double x, const double* __restrict row, std::size_t units, double* __restrict out) {
    // __restrict promises that `row` and `out` do not overlap; a call with overlapping arrays
    // would be undefined.
    for (std::size_t j = 0; j < units; ++j) {
        out[j] += x * row[j];
    }
}

}  // namespace

// `out` must not overlap the inputs or the weights. Residues are taken in fours and the rest
// singly: with 10 residues, 0-3 and 4-7 go together, then 8 and 9 alone.
void layer_sums(const double* in, std::size_t count, std::size_t inputs, std::size_t units,
                const double* weights, const double* bias, double* out) {
    for (std::size_t b = 0; b < count; ++b) {
        std::copy(bias, bias + units, out + b * units);
    }
    std::size_t b = 0;
    for (; b + 4 <= count; b += 4) {
        const double* in0 = in + b * inputs;
        const double* in1 = in0 + inputs;
        const double* in2 = in1 + inputs;
        const double* in3 = in2 + inputs;
        double* __restrict o0 = out + b * units;
        double* __restrict o1 = o0 + units;
        double* __restrict o2 = o1 + units;
        double* __restrict o3 = o2 + units;
        for (std::size_t i = 0; i < inputs; ++i) {
            const double* __restrict row = weights + i * units;
            const double x0 = in0[i], x1 = in1[i], x2 = in2[i], x3 = in3[i];
            // The joint loop runs only when no input of the four is zero. Otherwise each residue
            // is handled separately, so zero terms are still left out; both ways add the same
            // terms to a residue's sums in the same order.
            if (x0 != 0.0 && x1 != 0.0 && x2 != 0.0 && x3 != 0.0) {
                for (std::size_t j = 0; j < units; ++j) {
                    o0[j] += x0 * row[j];
                    o1[j] += x1 * row[j];
                    o2[j] += x2 * row[j];
                    o3[j] += x3 * row[j];
                }
                // Without this the four residues would get this input's terms a second time below.
                continue;
            }
            for (const auto& [x, o] : {std::pair{x0, o0}, std::pair{x1, o1}, std::pair{x2, o2},
                                       std::pair{x3, o3}}) {
                if (x != 0.0) {
                    add_scaled(x, row, units, o);
                }
            }
        }
    }
    for (; b < count; ++b) {
        const double* x = in + b * inputs;
        for (std::size_t i = 0; i < inputs; ++i) {
            if (x[i] != 0.0) {
                add_scaled(x[i], weights + i * units, units, out + b * units);
            }
        }
    }
}

// Adds to what `gradient` already holds, so the caller must clear it before a new sum begins.
void add_weight_gradient(const double* a, const double* d, std::size_t count, std::size_t inputs,
                         std::size_t units, double* gradient) {
    std::vector<std::size_t> used;  // the residues whose input i is not zero, in order
    used.reserve(count);
    for (std::size_t i = 0; i < inputs; ++i) {
        // Listing the residues with a nonzero input first lets the groups of four stay full: if 29
        // of 32 remain, they make seven groups and one single.
        used.clear();
        for (std::size_t b = 0; b < count; ++b) {
            if (a[b * inputs + i] != 0.0) {
                used.push_back(b);
            }
        }
        double* __restrict g = gradient + i * units;
        std::size_t k = 0;
        for (; k + 4 <= used.size(); k += 4) {
            const double x0 = a[used[k] * inputs + i], x1 = a[used[k + 1] * inputs + i];
            const double x2 = a[used[k + 2] * inputs + i], x3 = a[used[k + 3] * inputs + i];
            const double* __restrict d0 = d + used[k] * units;
            const double* __restrict d1 = d + used[k + 1] * units;
            const double* __restrict d2 = d + used[k + 2] * units;
            const double* __restrict d3 = d + used[k + 3] * units;
            for (std::size_t j = 0; j < units; ++j) {
                // Terms are added one by one to the running value, as if each residue came alone.
                // Summing the four products first would round differently.
                double sum = g[j];
                sum += x0 * d0[j];
                sum += x1 * d1[j];
                sum += x2 * d2[j];
                sum += x3 * d3[j];
                g[j] = sum;
            }
        }
        for (; k < used.size(); ++k) {
            add_scaled(a[used[k] * inputs + i], d + used[k] * units, units, g);
        }
    }
}

// Expects activations sized for this model with the inputs already filled in. The model must have
// at least one layer, or `last` would wrap around.
void forward(const Model& model, Activations& activations) {
    const std::size_t last = model.layers.size() - 1;
    const auto count = static_cast<std::size_t>(activations.batch);
    for (std::size_t l = 0; l < model.layers.size(); ++l) {
        const Layer& layer = model.layers[l];
        const auto units = static_cast<std::size_t>(layer.units);
        double* out = activations.layers[l + 1].data();
        layer_sums(activations.layers[l].data(), count, static_cast<std::size_t>(layer.inputs),
                   units, layer.weights.data(), layer.bias.data(), out);
        // The output layer skips tanh and stays linear, so its values are not confined to [-1, 1].
        if (l != last) {
            for (std::size_t k = 0; k < count * units; ++k) {
                out[k] = std::tanh(out[k]);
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
    // atan2 uses the signs and ratio of the pair, so the outputs need not lie on the unit circle:
    // 0.3 and -0.3 give 135 degrees.
    v.phi = std::atan2(v.sin_phi, v.cos_phi) * kDegrees;
    v.psi = std::atan2(v.sin_psi, v.cos_psi) * kDegrees;
    // The linear output can leave the range: 1.2 becomes 1 and -0.05 becomes 0. The area is taken
    // from the clipped value, so it cannot exceed the letter's maximum.
    v.relative_area = std::clamp(outputs[4], 0.0, 1.0);
    v.area = v.relative_area * maximum_area(letter);
    return v;
}

// Works through the chain 64 residues at a time; 150 residues make batches of 64, 64 and 22. An
// empty chain gives an empty result.
std::vector<UpstreamValues> predict_chain(const Model& model, const Chain& chain) {
    constexpr std::size_t kBatch = 64;
    const ChainFeatures features = chain_features(chain);
    const auto inputs = static_cast<std::size_t>(model.inputs());
    std::vector<UpstreamValues> values;
    values.reserve(chain.residues.size());
    Activations activations;
    for (std::size_t start = 0; start < chain.residues.size(); start += kBatch) {
        const std::size_t count = std::min(kBatch, chain.residues.size() - start);
        // Must come before window_inputs, which writes straight into the first layer's storage.
        // Only the last batch can be smaller, so later calls reuse the memory.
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
