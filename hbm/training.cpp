/*
 * Fits a logistic model that scores pairs of strand residues as bridge partners, and measures how
 * well a model does so. The training function first turns the chains into per-chain features and a
 * list of weighted pairs, then walks shuffled batches of those pairs, summing gradients that Adam
 * applies to the weights. After each epoch the validation chains, if there are some, go through
 * the evaluation, whose loss decides which copy of the model is kept and when to stop. Samples
 * refer to chains by position, so the feature list must keep the order of the training chains.
 */
#include "hbm/training.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "common/stop.h"
#include "hbm/pair_features.h"
#include "hbm/predict.h"

namespace hbm {

namespace {

// A draw in [0, 1) from the generator, by this program's own rule.
double uniform(std::mt19937_64& random) {
    // The shift keeps the top 53 bits, as many as a double holds exactly, so the largest result is
    // 1 - 2^-53 and never 1. The standard fixes the output of mt19937_64 but not that of its
    // distributions, so this rule gives the same draws with every library.
    return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

// Looks only at the partners listed for i, so callers ask in both directions to catch a bridge
// noted at one end. A chain without partner data answers false for every pair.
bool partners(const Chain& chain, int i, int j) {
    if (chain.partners.empty()) {
        return false;
    }
    const std::array<int, 2>& p = chain.partners[static_cast<std::size_t>(i)];
    return p[0] == j || p[1] == j;
}

// log(1 + e^z) - target z: the logistic loss of a logit.
double logistic_loss(double z, double target) {
    // The exponent is never positive, so exp cannot overflow however large the logit. For z = 1000
    // and target 1 this gives 1000 + 0 - 1000 = 0, where a direct e^z would be infinite.
    const double softplus = (z > 0.0 ? z : 0.0) + std::log1p(std::exp(-std::fabs(z)));
    return softplus - target * z;
}

// Running means of the gradient (m) and of its square (v), one entry per weight. They carry over
// from batch to batch, so one object must serve the whole training run, with n equal to the number
// of weights.
struct Adam {
    std::vector<double> m, v;
    int64_t steps = 0;
    explicit Adam(std::size_t n) : m(n, 0.0), v(n, 0.0) {}

    void step(std::vector<double>& weights, const std::vector<double>& gradient, double rate) {
        constexpr double beta1 = 0.9, beta2 = 0.999, epsilon = 1e-8;
        ++steps;
        // Both means start at 0 and are too small at first; dividing by these factors corrects
        // that. At step 1, m is 0.1 g and c1 is 0.1, so m_hat is g, v_hat is g squared, and the
        // weight moves by about `rate` whatever the size of g.
        const double c1 = 1.0 - std::pow(beta1, static_cast<double>(steps));
        const double c2 = 1.0 - std::pow(beta2, static_cast<double>(steps));
        for (std::size_t k = 0; k < weights.size(); ++k) {
            m[k] = beta1 * m[k] + (1.0 - beta1) * gradient[k];
            v[k] = beta2 * v[k] + (1.0 - beta2) * (gradient[k] * gradient[k]);
            const double m_hat = m[k] / c1;
            const double v_hat = v[k] / c2;
            weights[k] -= rate * m_hat / (std::sqrt(v_hat) + epsilon);
        }
    }
};

}  // namespace

std::vector<PairSample> pair_samples(const std::vector<Chain>& chains, double negative_share,
                                     uint64_t seed) {
    // The constant gives this generator another stream than the shuffling in train(), which starts
    // from the plain seed.
    std::mt19937_64 random(seed ^ 0x9e3779b97f4a7c15ULL);
    std::vector<PairSample> samples;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::vector<Strand> strands = strands_of(chains[c].ss);
        std::vector<int> beta;
        for (const Strand& s : strands) {
            for (int p = s.first; p <= s.last; ++p) {
                beta.push_back(p);
            }
        }
        // Starting q after r gives each pair once and leaves out a residue paired with itself: 4
        // strand residues give 6 pairs.
        for (std::size_t r = 0; r < beta.size(); ++r) {
            for (std::size_t q = r + 1; q < beta.size(); ++q) {
                const bool bridged = partners(chains[c], beta[r], beta[q]) ||
                                     partners(chains[c], beta[q], beta[r]);
                PairSample sample;
                sample.chain = static_cast<uint32_t>(c);
                sample.i = beta[r];
                sample.j = beta[q];
                sample.target = bridged ? 1.0 : 0.0;
                // Partner pairs take no draw and keep weight 1. With a share of 0.25 about one in
                // four of the others stays and counts 4 times, so their expected total weight is
                // unchanged. A share of 0 drops them all before the division below is reached.
                if (!bridged && negative_share < 1.0) {
                    if (uniform(random) >= negative_share) {
                        continue;
                    }
                    sample.weight = 1.0 / negative_share;
                }
                samples.push_back(sample);
            }
        }
    }
    return samples;
}

PairErrors evaluate(const Model& model, const std::vector<Chain>& chains) {
    PairErrors errors;
    double loss = 0.0, partner_sum = 0.0, other_sum = 0.0;
    for (const Chain& chain : chains) {
        const ChainFeatures features = chain_features(chain, model.window);
        const PairMatrix matrix = predict_matrix(model, chain);
        const std::size_t m = matrix.size;
        for (std::size_t r = 0; r < m; ++r) {
            // Row r and column c of the matrix stand for residues beta[r] and beta[c]; only the
            // half above the diagonal is read, so each pair counts once.
            for (std::size_t c = r + 1; c < m; ++c) {
                const int i = features.beta[r];
                const int j = features.beta[c];
                const double p = matrix.values[r * m + c];
                const double target = partners(chain, i, j) || partners(chain, j, i) ? 1.0 : 0.0;
                // Keeps the logarithms finite when a probability is exactly 0 or 1; one pair can
                // then add at most about 16.1 to the loss. The means below use the unclipped
                // value.
                const double clipped = std::min(std::max(p, 1e-7), 1.0 - 1e-7);
                loss -= target * std::log(clipped) + (1.0 - target) * std::log(1.0 - clipped);
                ++errors.pairs;
                if (target > 0.0) {
                    ++errors.partners;
                    partner_sum += p;
                } else {
                    other_sum += p;
                }
            }
        }
    }
    // Each mean is divided only when its group has pairs; an empty group leaves its 0.
    if (errors.pairs > 0) {
        errors.loss = loss / static_cast<double>(errors.pairs);
    }
    if (errors.partners > 0) {
        errors.mean_partner = partner_sum / static_cast<double>(errors.partners);
    }
    if (errors.pairs > errors.partners) {
        errors.mean_other = other_sum / static_cast<double>(errors.pairs - errors.partners);
    }
    return errors;
}

Model train(const std::vector<Chain>& training, const std::vector<Chain>& validation,
            const TrainOptions& options, std::ostream& progress) {
    Model model = zero_model(options.features, options.window);
    std::vector<ChainFeatures> features;
    for (const Chain& chain : training) {
        features.push_back(chain_features(chain, options.window));
    }
    const std::vector<PairSample> samples =
        pair_samples(training, options.negative_share, options.seed);
    if (samples.empty()) {
        secstruct::stop_run("no training pairs: the training chains have fewer than two strand "
                            "residues each\n");
    }
    const bool full = options.features == FeatureSet::full;
    const int structural = full ? kStructuralFeatures : kSeparationFeatures;
    const int per_residue = options.window * kWindowFeaturesPerPosition;
    // Order of the weights: structural features, window of the earlier residue, window of the
    // later residue, then one weight per letter pair. The gradient uses the same layout.
    const std::size_t later_offset = static_cast<std::size_t>(kStructuralFeatures + per_residue);
    const std::size_t letter_offset = later_offset + static_cast<std::size_t>(per_residue);

    std::mt19937_64 random(options.seed);
    std::vector<std::size_t> order(samples.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    Adam adam(model.weights.size());
    std::vector<double> gradient(model.weights.size(), 0.0);
    double scratch[kStructuralFeatures];
    Model best = model;
    double best_loss = INFINITY;
    int best_epoch = 0;
    int epochs = 0;
    for (int epoch = 1; epoch <= options.max_epochs; ++epoch) {
        epochs = epoch;
        // Fisher-Yates shuffle, written out because std::shuffle may order differently between
        // libraries. Each epoch shuffles the order left by the one before. The stop on empty
        // samples above keeps size() - 1 from wrapping around.
        for (std::size_t k = order.size() - 1; k > 0; --k) {
            std::swap(order[k], order[static_cast<std::size_t>(random() % (k + 1))]);
        }
        double epoch_loss = 0.0, epoch_weight = 0.0;
        for (std::size_t start = 0; start < order.size();
             start += static_cast<std::size_t>(options.batch)) {
            // The last batch may be short: 150 samples with batch 64 give 64, 64 and 22. `batch`
            // must be above 0 for the loop to advance.
            const std::size_t end =
                std::min(order.size(), start + static_cast<std::size_t>(options.batch));
            std::fill(gradient.begin(), gradient.end(), 0.0);
            double batch_weight = 0.0;
            for (std::size_t b = start; b < end; ++b) {
                const PairSample& s = samples[order[b]];
                const ChainFeatures& f = features[s.chain];
                const double* xi = full ? f.windows.data() + static_cast<std::size_t>(s.i) * per_residue
                                        : nullptr;
                const double* xj = full ? f.windows.data() + static_cast<std::size_t>(s.j) * per_residue
                                        : nullptr;
                const double earlier =
                    full ? window_sum(model.weights.data() + kStructuralFeatures, xi, per_residue) : 0.0;
                const double later =
                    full ? window_sum(model.weights.data() + later_offset, xj, per_residue) : 0.0;
                const double z = pair_logit(model, f, s.i, s.j, earlier, later, scratch);
                // Summed while the weights still change between batches, so the printed training
                // loss is a weighted running mean over the epoch, not the loss of the model at its
                // end.
                epoch_loss += s.weight * logistic_loss(z, s.target);
                epoch_weight += s.weight;
                batch_weight += s.weight;
                // Derivative of the weighted loss by the logit; times an input it gives that
                // weight's gradient. A kept non-partner of weight 4 at z = 0 has e = 4 * (0.5 - 0)
                // = 2.
                const double e = s.weight * (logistic(z) - s.target);
                for (int k = 0; k < structural; ++k) {
                    gradient[static_cast<std::size_t>(k)] += e * scratch[k];
                }
                if (full) {
                    for (int k = 0; k < per_residue; ++k) {
                        gradient[static_cast<std::size_t>(kStructuralFeatures + k)] += e * xi[k];
                        gradient[later_offset + static_cast<std::size_t>(k)] += e * xj[k];
                    }
                    // The letter pair acts as an input of 1 for its own entry and 0 elsewhere, so
                    // just one weight receives e.
                    gradient[letter_offset + static_cast<std::size_t>(letter_pair_index(
                                                 f.letter_index[static_cast<std::size_t>(s.i)],
                                                 f.letter_index[static_cast<std::size_t>(s.j)]))] += e;
                }
            }
            for (std::size_t k = 0; k < gradient.size(); ++k) {
                // Dividing by the summed weight, not the number of pairs, makes this a weighted
                // mean, so the step does not grow with the batch. Weight 0 is the bias and takes
                // no penalty.
                gradient[k] = gradient[k] / batch_weight + (k == 0 ? 0.0 : options.l2 * model.weights[k]);
            }
            adam.step(model.weights, gradient, options.rate);
        }
        char line[200];
        if (validation.empty()) {
            std::snprintf(line, sizeof line, "epoch %3d  train %.5f\n", epoch,
                          epoch_loss / epoch_weight);
            progress << line << std::flush;
            // With nothing to compare against, the latest model replaces the kept one, and only
            // max_epochs ends the loop.
            best = model;
            best_epoch = epoch;
            continue;
        }
        const PairErrors errors = evaluate(model, validation);
        // Strictly lower: an equal loss keeps the earlier model and counts towards patience. With
        // patience 6 and the best at epoch 10, training ends after epoch 16 if none of 11 to 16 is
        // lower.
        const bool better = errors.loss < best_loss;
        std::snprintf(line, sizeof line,
                      "epoch %3d  train %.5f  validation %.5f  partners %.3f  others %.4f%s\n",
                      epoch, epoch_loss / epoch_weight, errors.loss, errors.mean_partner,
                      errors.mean_other, better ? "  *" : "");
        progress << line << std::flush;
        if (better) {
            best_loss = errors.loss;
            best = model;
            best_epoch = epoch;
        } else if (epoch - best_epoch >= options.patience) {
            break;
        }
    }
    char trained[300];
    std::snprintf(trained, sizeof trained,
                  "seed %llu epochs %d best_epoch %d batch %d rate %g l2 %g negative_share %g "
                  "training_chains %zu training_pairs %zu validation_chains %zu",
                  static_cast<unsigned long long>(options.seed), epochs, best_epoch, options.batch,
                  options.rate, options.l2, options.negative_share, training.size(), samples.size(),
                  validation.size());
    // Set on the kept copy after the loop, since `epochs` (run) and `best_epoch` (kept) are final
    // only then.
    best.trained = trained;
    return best;
}

}  // namespace hbm
