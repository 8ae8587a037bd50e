/*
 * Fits the network's weights to observed backbone angles and areas, and measures how well a model
 * reproduces them. Each residue becomes five masked targets, and each chain is encoded once before
 * training starts. Every epoch shuffles all residues, and each batch then goes through a forward
 * pass, back-propagation and an Adam step, in that order. If there are validation chains,
 * evaluate() scores the model after each epoch, and its loss decides which copy is kept and when
 * to stop. The batch buffers, the Adam moments and the running bias corrections persist across
 * batches and epochs.
 */
#include "upstream/training.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "common/stop.h"
#include "upstream/network.h"

namespace upstream {

namespace {

// The five targets of a residue and which of them are defined.
struct Target {
    std::array<double, kOutputs> value{};
    // 1 where the target is defined and 0 where it is not. Errors are multiplied by it, so the
    // zero left in value for an undefined angle never acts as a target.
    std::array<double, kOutputs> mask{};
};

// Angles are learned as sine and cosine because degrees jump at the wrap: -180 and 180 are the
// same direction and give the same pair here. The undefined marker is matched exactly, so it must
// reach this function unaltered.
Target target_of(const Residue& residue) {
    constexpr double kRadians = std::numbers::pi / 180.0;
    Target t;
    if (residue.phi != kUndefinedAngle) {
        t.value[0] = std::sin(residue.phi * kRadians);
        t.value[1] = std::cos(residue.phi * kRadians);
        t.mask[0] = t.mask[1] = 1.0;
    }
    if (residue.psi != kUndefinedAngle) {
        t.value[2] = std::sin(residue.psi * kRadians);
        t.value[3] = std::cos(residue.psi * kRadians);
        t.mask[2] = t.mask[3] = 1.0;
    }
    // The area is divided by the maximum for the residue's own letter, which makes large and small
    // residue types comparable. It has no undefined case, so every residue contributes at least
    // this one output.
    t.value[4] = residue.area / maximum_area(residue.letter);
    t.mask[4] = 1.0;
    return t;
}

// Takes the shorter way round the circle: 170 and -170 differ by 340, which becomes 20. Both
// angles must come from the same 360-degree range, or the result can be negative.
double angle_difference(double a, double b) {
    const double d = std::fabs(a - b);
    return d > 180.0 ? 360.0 - d : d;
}

// A chain ready for training: its encoded profile and its targets.
struct Prepared {
    ChainFeatures features;
    std::vector<Target> targets;
};

// Keeps the order of the chains and residues, since train() addresses a sample by chain index and
// position in this result.
std::vector<Prepared> prepare(const std::vector<Chain>& chains) {
    std::vector<Prepared> prepared;
    for (const Chain& chain : chains) {
        Prepared p;
        p.features = chain_features(chain);
        for (const Residue& residue : chain.residues) {
            p.targets.push_back(target_of(residue));
        }
        prepared.push_back(std::move(p));
    }
    return prepared;
}

// Adam's running moments of one layer.
struct Moments {
    std::vector<double> m_bias, v_bias, m_weights, v_weights;
};

// Updates one parameter vector in place; g, m and v must be at least as long as w. The moments
// start at zero and are therefore too small at first, which the corrections undo. On the first
// step with g = 0.5, m is 0.05 and is divided by 0.1 to give 0.5, v is 0.00025 and is divided by
// 0.001 to give 0.25, so the weight moves by about rate, whatever the size of g.
void adam_step(std::vector<double>& w, const std::vector<double>& g, std::vector<double>& m,
               std::vector<double>& v, double rate, double correction1, double correction2) {
    constexpr double kBeta1 = 0.9;
    constexpr double kBeta2 = 0.999;
    constexpr double kEpsilon = 1e-8;
    for (std::size_t k = 0; k < w.size(); ++k) {
        m[k] = kBeta1 * m[k] + (1.0 - kBeta1) * g[k];
        v[k] = kBeta2 * v[k] + (1.0 - kBeta2) * (g[k] * g[k]);
        const double m_hat = m[k] / correction1;
        const double v_hat = v[k] / correction2;
        w[k] -= rate * m_hat / (std::sqrt(v_hat) + kEpsilon);
    }
}

// A uniform integer in [0, n) from the generator (the same on every platform).
std::size_t draw(std::mt19937_64& random, std::size_t n) {
    // The standard fixes the output sequence of mt19937_64 but not the algorithm of its
    // distributions, hence the plain remainder. n must not be zero.
    return static_cast<std::size_t>(random() % static_cast<uint64_t>(n));
}

}  // namespace

// Uses the same targets and masks as training, so its loss is on the same scale as the training
// loss. With no residues, all the measures are 0.
Errors evaluate(const Model& model, const std::vector<Chain>& chains) {
    Errors errors;
    double squared = 0.0;
    double defined = 0.0;
    double phi_sum = 0.0, psi_sum = 0.0;
    int64_t phi_count = 0, psi_count = 0;
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (const Chain& chain : chains) {
        const std::vector<UpstreamValues> values = predict_chain(model, chain);
        for (std::size_t k = 0; k < chain.residues.size(); ++k) {
            const Residue& residue = chain.residues[k];
            const UpstreamValues& v = values[k];
            const Target t = target_of(residue);
            const double out[kOutputs] = {v.sin_phi, v.cos_phi, v.sin_psi, v.cos_psi,
                                          v.relative_area};
            for (int o = 0; o < kOutputs; ++o) {
                const double d = out[o] - t.value[static_cast<std::size_t>(o)];
                squared += t.mask[static_cast<std::size_t>(o)] * (d * d);
                defined += t.mask[static_cast<std::size_t>(o)];
            }
            if (residue.phi != kUndefinedAngle) {
                phi_sum += angle_difference(v.phi, residue.phi);
                ++phi_count;
            }
            if (residue.psi != kUndefinedAngle) {
                psi_sum += angle_difference(v.psi, residue.psi);
                ++psi_count;
            }
            const double x = v.relative_area;
            const double y = t.value[4];
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
            ++errors.residues;
        }
    }
    const auto n = static_cast<double>(errors.residues);
    errors.loss = defined > 0.0 ? squared / defined : 0.0;
    errors.phi_error = phi_count > 0 ? phi_sum / static_cast<double>(phi_count) : 0.0;
    errors.psi_error = psi_count > 0 ? psi_sum / static_cast<double>(psi_count) : 0.0;
    // Pearson correlation from running sums, with both parts scaled by n squared, which cancels.
    // For predictions 0.2, 0.4 and observations 0.1, 0.3, cov is 0.28 - 0.24 = 0.04 and var is
    // 0.04 * 0.04, giving 1. If either side is constant, var is not positive and 0 is reported.
    const double cov = n * sxy - sx * sy;
    const double var = (n * sxx - sx * sx) * (n * syy - sy * sy);
    errors.area_correlation = var > 0.0 ? cov / std::sqrt(var) : 0.0;
    return errors;
}

Model train(const std::vector<Chain>& training, const std::vector<Chain>& validation,
            const TrainOptions& options, std::ostream& progress) {
    Model model = initial_model(options.window, options.hidden, options.seed);
    // The shuffling has its own generator, seeded differently from the value passed to
    // initial_model().
    std::mt19937_64 random(options.seed ^ 0x9e3779b97f4a7c15ULL);
    const std::vector<Prepared> chains = prepare(training);

    // Every training residue as (chain, position).
    std::vector<std::pair<uint32_t, uint32_t>> samples;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        for (std::size_t k = 0; k < chains[c].targets.size(); ++k) {
            samples.emplace_back(static_cast<uint32_t>(c), static_cast<uint32_t>(k));
        }
    }
    // Must precede the shuffle, where samples.size() - 1 would wrap around on an empty list.
    if (samples.empty()) {
        secstruct::stop_run("no training residues: every listed protein was skipped or empty\n");
    }
    std::size_t validation_residues = 0;
    for (const Chain& chain : validation) {
        validation_residues += chain.residues.size();
    }
    // Without residues evaluate() would return a loss of 0, which no later epoch could beat, so
    // the first epoch would be kept as the best.
    if (!validation.empty() && validation_residues == 0) {
        secstruct::stop_run("no validation residues: every validation protein was skipped or "
                            "empty\n");
    }

    const std::size_t n_layers = model.layers.size();
    // Copied only for its shape; the values are cleared before each use.
    std::vector<Layer> gradient = model.layers;
    std::vector<Moments> moments(n_layers);
    for (std::size_t l = 0; l < n_layers; ++l) {
        moments[l].m_bias.assign(model.layers[l].bias.size(), 0.0);
        moments[l].v_bias.assign(model.layers[l].bias.size(), 0.0);
        moments[l].m_weights.assign(model.layers[l].weights.size(), 0.0);
        moments[l].v_weights.assign(model.layers[l].weights.size(), 0.0);
    }
    Activations activations;
    std::vector<std::vector<double>> deltas(n_layers);
    const auto inputs = static_cast<std::size_t>(model.inputs());
    const auto batch_size = static_cast<std::size_t>(options.batch);
    // Running powers of Adam's two decay rates, carried across epochs because the moments are
    // never reset.
    double correction1 = 1.0;
    double correction2 = 1.0;

    Model best = model;
    double best_loss = 0.0;
    int best_epoch = 0;
    int since_best = 0;
    int epoch = 0;
    for (epoch = 1; epoch <= options.max_epochs; ++epoch) {
        // Fisher-Yates shuffle, starting from the order the previous epoch left behind.
        for (std::size_t k = samples.size() - 1; k > 0; --k) {
            std::swap(samples[k], samples[draw(random, k + 1)]);
        }
        double epoch_squared = 0.0;
        double epoch_defined = 0.0;
        for (std::size_t start = 0; start < samples.size(); start += batch_size) {
            const std::size_t count = std::min(batch_size, samples.size() - start);
            // The last batch can be shorter, so the buffers are sized before the rows are filled:
            // 100 samples in batches of 32 leave 4.
            size_activations(model, static_cast<int>(count), activations);
            for (std::size_t b = 0; b < count; ++b) {
                const auto [c, k] = samples[start + b];
                window_inputs(chains[c].features, k, model.window,
                              activations.layers[0].data() + b * inputs);
            }
            forward(model, activations);

            // Output deltas of the batch's mean squared error.
            const double scale = 2.0 / static_cast<double>(count);
            deltas[n_layers - 1].resize(count * kOutputs);
            for (std::size_t b = 0; b < count; ++b) {
                const auto [c, k] = samples[start + b];
                const Target& t = chains[c].targets[k];
                const double* y = activations.layers.back().data() + b * kOutputs;
                double* d = deltas[n_layers - 1].data() + b * kOutputs;
                for (std::size_t o = 0; o < kOutputs; ++o) {
                    // Masked errors are zero, so an undefined angle sends nothing back through the
                    // network. The delta has no activation derivative, which treats the output
                    // layer as linear.
                    const double e = (y[o] - t.value[o]) * t.mask[o];
                    epoch_squared += e * e;
                    epoch_defined += t.mask[o];
                    d[o] = scale * e;
                }
            }

            // Back-propagation, last layer first.
            for (std::size_t l = n_layers; l-- > 0;) {
                // activations.layers[l] holds the input of layer l, which for l > 0 is the output
                // of the layer before it.
                const Layer& layer = model.layers[l];
                Layer& g = gradient[l];
                const auto in_n = static_cast<std::size_t>(layer.inputs);
                const auto units = static_cast<std::size_t>(layer.units);
                const double* a = activations.layers[l].data();
                const double* d = deltas[l].data();
                std::fill(g.bias.begin(), g.bias.end(), 0.0);
                std::fill(g.weights.begin(), g.weights.end(), 0.0);
                for (std::size_t b = 0; b < count; ++b) {
                    for (std::size_t j = 0; j < units; ++j) {
                        g.bias[j] += d[b * units + j];
                    }
                }
                add_weight_gradient(a, d, count, in_n, units, g.weights.data());
                if (l > 0) {
                    std::vector<double>& previous = deltas[l - 1];
                    previous.resize(count * in_n);
                    for (std::size_t b = 0; b < count; ++b) {
                        const double* db = d + b * units;
                        for (std::size_t i = 0; i < in_n; ++i) {
                            // The weights leaving input i lie next to each other, one per unit.
                            const double* w = layer.weights.data() + i * units;
                            double sum = 0.0;
                            for (std::size_t j = 0; j < units; ++j) {
                                sum += w[j] * db[j];
                            }
                            const double h = a[b * in_n + i];
                            // 1 - h * h is the derivative of tanh written in terms of its output
                            // h, so no unactivated sums need to be kept.
                            previous[b * in_n + i] = (1.0 - h * h) * sum;
                        }
                    }
                }
            }
            // Advanced before the update, so that the first divisors are 0.1 and 0.001 rather than
            // 0. The factors must equal kBeta1 and kBeta2 in adam_step().
            correction1 *= 0.9;
            correction2 *= 0.999;
            // Weights change only after all deltas are computed, because back-propagation reads
            // the weights used in the forward pass.
            for (std::size_t l = 0; l < n_layers; ++l) {
                adam_step(model.layers[l].bias, gradient[l].bias, moments[l].m_bias,
                          moments[l].v_bias, options.rate, 1.0 - correction1, 1.0 - correction2);
                adam_step(model.layers[l].weights, gradient[l].weights, moments[l].m_weights,
                          moments[l].v_weights, options.rate, 1.0 - correction1,
                          1.0 - correction2);
            }
        }

        char line[200];
        // Gathered while the weights were still changing, so it describes the epoch as a whole and
        // not the model at its end.
        const double train_loss = epoch_defined > 0.0 ? epoch_squared / epoch_defined : 0.0;
        if (validation.empty()) {
            std::snprintf(line, sizeof line, "epoch %3d  train %.5f\n", epoch, train_loss);
            progress << line << std::flush;
            continue;
        }
        const Errors errors = evaluate(model, validation);
        // The first epoch is accepted whatever its loss, as best_loss holds no real value yet. An
        // equal loss does not count as better.
        const bool better = best_epoch == 0 || errors.loss < best_loss;
        std::snprintf(line, sizeof line,
                      "epoch %3d  train %.5f  validation %.5f  phi %.1f  psi %.1f  area r "
                      "%.3f%s\n",
                      epoch, train_loss, errors.loss, errors.phi_error, errors.psi_error,
                      errors.area_correlation, better ? "  *" : "");
        progress << line << std::flush;
        if (better) {
            best = model;
            best_loss = errors.loss;
            best_epoch = epoch;
            since_best = 0;
        } else if (++since_best >= options.patience) {
            // With patience 10 and the best loss at epoch 7, training ends after epoch 17.
            break;
        }
    }
    // A loop that runs to its end leaves epoch one past max_epochs, while an early stop leaves it
    // at the last epoch run.
    const int epochs_run = std::min(epoch, options.max_epochs);
    if (validation.empty()) {
        best = model;
        best_epoch = epochs_run;
    }
    // Records how the model was made; epochs counts those run, which can exceed best_epoch, the
    // one whose weights are returned.
    best.trained = "seed " + std::to_string(options.seed) + " epochs " +
                   std::to_string(epochs_run) + " best_epoch " + std::to_string(best_epoch) +
                   " batch " + std::to_string(options.batch) + " training_chains " +
                   std::to_string(training.size()) + " training_residues " +
                   std::to_string(samples.size()) + " validation_chains " +
                   std::to_string(validation.size());
    return best;
}

}  // namespace upstream
