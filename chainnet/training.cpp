#include "chainnet/training.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

#include "common/training_frame.h"
#include "upstream/network.h"

namespace chainnet {

namespace {

// Chains per batch when validating or predicting, independent of the training batch size in the
// options.
constexpr std::size_t kPredictBatch = 8;

// Angles wrap at 360 degrees, so a plain difference above 180 is taken the other way round: 170
// and -170 differ by 340, which becomes 20. Both angles must lie within one turn of each other, or
// the result goes negative.
double angle_difference(double a, double b) {
    const double d = std::fabs(a - b);
    return d > 180.0 ? 360.0 - d : d;
}

// The chains' order in epoch `epoch` (from 1), drawn from the seed and the epoch alone, so that
// a resumed run draws the same orders: a shuffle, then within each run of 16 batches the chains
// sorted by length (so that a batch holds chains of like length and little padding), then the
// batches of the whole epoch shuffled. Returned as the chains in order and the batches' ends.
struct EpochOrder {
    std::vector<std::size_t> chains;
    std::vector<std::pair<std::size_t, std::size_t>> batches;  // [first, last) in `chains`
};

// Takes chain lengths from `training` but returns only indices into it. With 20 chains and batches
// of 8 the cuts are [0,8), [8,16) and [16,20); if the shuffle puts the short one first, the
// returned ranges are [0,4), [4,12) and [12,20) over the rearranged chains.
EpochOrder epoch_order(const std::vector<ChainData>& training, std::size_t batch, uint64_t seed,
                       int epoch) {
    const std::size_t count = training.size();
    // The unsigned product wraps modulo 2^64, which is well defined. No generator state is carried
    // from epoch to epoch, so the checkpoint need not hold any.
    std::mt19937_64 random(seed * 0x9e3779b97f4a7c15ULL + static_cast<uint64_t>(epoch));
    // A Fisher-Yates shuffle from the back, written out because the standard fixes the numbers of
    // mt19937_64 but not how std::shuffle uses them. Both shuffles draw from the one generator, so
    // their order matters to the result.
    const auto shuffle = [&random](auto& items) {
        for (std::size_t k = items.size(); k > 1; --k) {
            std::swap(items[k - 1], items[static_cast<std::size_t>(random() % k)]);
        }
    };
    std::vector<std::size_t> shuffled(count);
    std::iota(shuffled.begin(), shuffled.end(), std::size_t{0});
    shuffle(shuffled);
    const std::size_t run = 16 * batch;
    for (std::size_t first = 0; first < count; first += run) {
        // The sort stays inside one run, 128 chains for batches of 8, so the make-up of batches
        // still changes between epochs. Being stable, it keeps chains of equal length in their
        // shuffled order.
        std::stable_sort(shuffled.begin() + static_cast<std::ptrdiff_t>(first),
                         shuffled.begin() + static_cast<std::ptrdiff_t>(std::min(count, first + run)),
                         [&training](std::size_t a, std::size_t b) {
                             return training[a].length() < training[b].length();
                         });
    }
    std::vector<std::pair<std::size_t, std::size_t>> batches;
    for (std::size_t first = 0; first < count; first += batch) {
        batches.emplace_back(first, std::min(count, first + batch));
    }
    // Without this second shuffle each run would be trained from its shortest chains to its
    // longest.
    shuffle(batches);
    EpochOrder order;
    for (const auto& [first, last] : batches) {
        // The range is taken before the insert, while the size of order.chains is still the
        // position where this batch will begin.
        order.batches.emplace_back(order.chains.size(), order.chains.size() + (last - first));
        order.chains.insert(order.chains.end(), shuffled.begin() + static_cast<std::ptrdiff_t>(first),
                            shuffled.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return order;
}

// Counts real residues, without padding, to weight the batch losses. Losses of 0.5 over 100
// residues and 0.1 over 300 average to (50 + 30) / 400 = 0.2, not 0.3.
int64_t residue_count(const std::vector<ChainData>& chains, const std::vector<std::size_t>& order,
                      std::size_t first, std::size_t last) {
    int64_t n = 0;
    for (std::size_t k = first; k < last; ++k) {
        n += static_cast<int64_t>(chains[order[k]].length());
    }
    return n;
}

struct ValidationResult {
    Losses losses;
    Scores scores;
};

// Losses and scores come from separate passes: the losses from batches in the given order,
// weighted by residues, the scores from predict_chains. With no chains the weight stays 0 and the
// divisions are skipped.
ValidationResult validate(const Network& network, const std::vector<ChainData>& chains) {
    ValidationResult result;
    std::vector<std::size_t> order(chains.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    double weight = 0.0;
    for (std::size_t first = 0; first < chains.size(); first += kPredictBatch) {
        const std::size_t last = std::min(chains.size(), first + kPredictBatch);
        const Losses l = network.losses(make_batch(chains, order, first, last, true));
        const auto n = static_cast<double>(residue_count(chains, order, first, last));
        result.losses.angles += n * l.angles;
        result.losses.area += n * l.area;
        result.losses.states += n * l.states;
        weight += n;
    }
    if (weight > 0.0) {
        result.losses.angles /= weight;
        result.losses.area /= weight;
        result.losses.states /= weight;
    }
    result.scores = score(chains, predict_chains(network, chains));
    return result;
}

// splitmix64's mixing function.
uint64_t mixed(uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

uint64_t dropout_seed(uint64_t seed, int epoch, std::size_t step) {
    return mixed(mixed(mixed(seed) ^ static_cast<uint64_t>(epoch)) ^ static_cast<uint64_t>(step));
}

std::vector<std::vector<float>> predict_chains(const Network& network,
                                               const std::vector<ChainData>& chains) {
    // One chain at a time: padded in a batch, a chain's values would differ in their last bits
    // with the chains beside it (the convolutions sum in another order), and a chain must give
    // the same values whatever else is predicted with it (secstruct predict predicts each
    // record as its profile comes).
    std::vector<std::vector<float>> outputs(chains.size());
    for (std::size_t c = 0; c < chains.size(); ++c) {
        outputs[c] = network.predict(make_batch(chains, {c}, 0, 1, false));
        outputs[c].resize(chains[c].length() * kOutputs);
    }
    return outputs;
}

std::vector<upstream::UpstreamValues> upstream_values_of(const ChainData& chain,
                                                         const std::vector<float>& outputs) {
    std::vector<upstream::UpstreamValues> values;
    values.reserve(chain.length());
    for (std::size_t k = 0; k < chain.length(); ++k) {
        const float* o = outputs.data() + k * kOutputs;
        const double v[5] = {o[0], o[1], o[2], o[3], o[4]};
        values.push_back(upstream::upstream_values(v, chain.chain.residues[k].letter));
    }
    return values;
}

// Sums can overrule the largest single probability: 0.2, 0.1, 0.1 for the first three and 0.35, 0
// for the next two give 0.4 against 0.35, so 'H', although the fourth is the largest. Ties go to H
// before E, and to E before C.
char three_state_of(const float* p) {
    const double h = static_cast<double>(p[0]) + p[1] + p[2];
    const double e = static_cast<double>(p[3]) + p[4];
    const double c = static_cast<double>(p[5]) + p[6] + p[7];
    return (h >= e && h >= c) ? 'H' : (e >= c ? 'E' : 'C');
}

// outputs[c] must belong to chains[c] even when a subset is chosen, since skipped chains keep
// their index. Each figure has its own count, because residues may lack an angle or a state; a
// figure with nothing to count is 0.
Scores score(const std::vector<ChainData>& chains, const std::vector<std::vector<float>>& outputs,
             Subset subset) {
    Scores scores;
    double phi_sum = 0.0, psi_sum = 0.0;
    int64_t phi_count = 0, psi_count = 0, states = 0, right3 = 0, right8 = 0;
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const ChainData& data = chains[c];
        if ((subset == Subset::no_hits && !data.no_hits) || (subset == Subset::hits && data.no_hits)) {
            continue;
        }
        ++scores.chains;
        for (std::size_t k = 0; k < data.length(); ++k) {
            const upstream::Residue& r = data.chain.residues[k];
            const float* out = outputs[c].data() + k * kOutputs;
            // The first five outputs of a residue are turned into angles and relative area; the
            // kStates values after them are the state probabilities.
            const double values[5] = {out[0], out[1], out[2], out[3], out[4]};
            const upstream::UpstreamValues v = upstream::upstream_values(values, r.letter);
            if (r.phi != upstream::kUndefinedAngle) {
                phi_sum += angle_difference(v.phi, r.phi);
                ++phi_count;
            }
            if (r.psi != upstream::kUndefinedAngle) {
                psi_sum += angle_difference(v.psi, r.psi);
                ++psi_count;
            }
            const double x = v.relative_area;
            // An observed area may exceed the reference maximum for its residue type, so the ratio
            // is held to 0 to 1.
            const double y = std::clamp(r.area / upstream::maximum_area(r.letter), 0.0, 1.0);
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
            ++scores.residues;
            // A negative state marks an unknown one; such a residue still counts for the area and
            // for scores.residues, but not for Q3 or Q8.
            if (data.states[k] >= 0) {
                ++states;
                const float* p = out + 5;
                const int best = static_cast<int>(std::max_element(p, p + kStates) - p);
                right8 += best == data.states[k] ? 1 : 0;
                right3 += three_state_of(p) == three_state(data.states[k]) ? 1 : 0;
            }
        }
    }
    const auto n = static_cast<double>(scores.residues);
    scores.phi = phi_count > 0 ? phi_sum / static_cast<double>(phi_count) : 0.0;
    scores.psi = psi_count > 0 ? psi_sum / static_cast<double>(psi_count) : 0.0;
    // Pearson's correlation from running sums, with both parts scaled by n squared, which cancels.
    // For x = 0, 1 and y = 0, 0.5: cov = 2 * 0.5 - 1 * 0.5 = 0.5, var = 1 * 0.25, so r = 0.5 / 0.5
    // = 1. If either side is constant var is 0, and r is reported as 0.
    const double cov = n * sxy - sx * sy;
    const double var = (n * sxx - sx * sx) * (n * syy - sy * sy);
    scores.area_r = var > 0.0 ? cov / std::sqrt(var) : 0.0;
    scores.q3 = states > 0 ? static_cast<double>(right3) / static_cast<double>(states) : 0.0;
    scores.q8 = states > 0 ? static_cast<double>(right8) / static_cast<double>(states) : 0.0;
    return scores;
}

namespace {

// Version 2 holds the step size.
constexpr secstruct::CheckpointFormat kCheckpoint{"chainnet checkpoint", 2, "chainnet checkpoint",
                                                  true};

// The whole-chain network as the training frame runs it: an epoch's batches in epoch_order, the
// losses weighted by the residues.
class ChainTraining final : public secstruct::TrainedNetwork {
  public:
    ChainTraining(const std::vector<ChainData>& training, const std::vector<ChainData>& validation,
                  const TrainOptions& options)
        : training_(training),
          validation_(validation),
          options_(options),
          network_(options.shape, options.seed),
          optimiser_(network_, options.rate, options.regularisation) {}

    Loss train_epoch(int epoch) override {
        const EpochOrder order =
            epoch_order(training_, static_cast<std::size_t>(options_.batch), options_.seed, epoch);
        Losses sum;
        double weight = 0.0;
        for (std::size_t b = 0; b < order.batches.size(); ++b) {
            const auto [first, last] = order.batches[b];
            const Losses l = optimiser_.step(make_batch(training_, order.chains, first, last, true),
                                             dropout_seed(options_.seed, epoch, b));
            const auto n =
                static_cast<double>(residue_count(training_, order.chains, first, last));
            sum.angles += n * l.angles;
            sum.area += n * l.area;
            sum.states += n * l.states;
            weight += n;
        }
        residues_ = weight;
        char detail[160];
        std::snprintf(detail, sizeof detail, " (angles %.4f area %.4f states %.4f)",
                      weight > 0 ? sum.angles / weight : 0.0, weight > 0 ? sum.area / weight : 0.0,
                      weight > 0 ? sum.states / weight : 0.0);
        return {weight > 0.0 ? sum.total() / weight : 0.0, detail};
    }

    Loss validate() override {
        const ValidationResult v = chainnet::validate(network_, validation_);
        char detail[160];
        std::snprintf(detail, sizeof detail, "  phi %.1f  psi %.1f  area r %.3f  Q3 %.3f  Q8 %.3f",
                      v.scores.phi, v.scores.psi, v.scores.area_r, v.scores.q3, v.scores.q8);
        q3_ = v.scores.q3;
        return {v.losses.total(), detail};
    }

    double criterion(const Loss& validation) const override {
        return options_.stop_on == TrainOptions::StopOn::q3 ? -q3_ : validation.loss;
    }

    std::string timing(double seconds, double cpu_seconds) const override {
        char text[120];
        std::snprintf(text, sizeof text, "  %.1f s (cpu %.1f s)  %.0f residues/s", seconds,
                      cpu_seconds, seconds > 0.0 ? residues_ / seconds : 0.0);
        return text;
    }

    std::vector<float> weights() const override { return network_.weights(); }
    void set_weights(const std::vector<float>& weights) override { network_.set_weights(weights); }
    std::string optimiser_state() const override { return optimiser_.state(); }
    void restore_optimiser(const std::string& bytes) override { optimiser_.restore(bytes); }
    void set_rate(double rate) override { optimiser_.set_rate(rate); }

  private:
    const std::vector<ChainData>& training_;
    const std::vector<ChainData>& validation_;
    const TrainOptions& options_;
    Network network_;
    Optimiser optimiser_;
    double residues_ = 0.0;  // the last epoch's
    double q3_ = 0.0;        // the last validation's
};

}  // namespace

TrainResult train(const std::vector<ChainData>& training, const std::vector<ChainData>& validation,
                  const TrainOptions& options, const std::string& settings,
                  std::ostream& progress) {
    set_threads(options.threads);
    ChainTraining network(training, validation, options);
    const secstruct::EpochOptions epochs{.max_epochs = options.max_epochs,
                                         .validating = !validation.empty(),
                                         .patience = options.patience,
                                         .rate = options.rate,
                                         .rate_patience = options.rate_patience,
                                         .checkpoint = options.checkpoint,
                                         .stop_after = options.stop_after};
    const secstruct::TrainOutcome outcome =
        secstruct::train_epochs(network, epochs, kCheckpoint, settings, progress);
    if (!outcome.finished) {
        return {Model{options.shape, {}, ""}, false};
    }
    TrainResult result;
    result.finished = true;
    result.model.shape = options.shape;
    result.model.weights = outcome.weights;
    char trained[240];
    std::snprintf(trained, sizeof trained,
                  "seed %llu epochs %d best_epoch %d batch %d rate %g threads %d "
                  "training_chains %zu validation_chains %zu",
                  static_cast<unsigned long long>(options.seed), outcome.epochs,
                  outcome.best_epoch, options.batch, options.rate, options.threads,
                  training.size(), validation.size());
    result.model.trained = trained;
    // Only what was asked for, so that a model of the plain options keeps its bytes.
    const Regularisation& r = options.regularisation;
    if (r.weight_decay > 0.0) {
        std::snprintf(trained, sizeof trained, " weight_decay %g", r.weight_decay);
        result.model.trained += trained;
    }
    if (r.dropout > 0.0) {
        std::snprintf(trained, sizeof trained, " dropout %g", r.dropout);
        result.model.trained += trained;
    }
    if (options.rate_patience > 0) {
        std::snprintf(trained, sizeof trained, " rate_patience %d final_rate %g",
                      options.rate_patience, outcome.rate);
        result.model.trained += trained;
    }
    if (options.stop_on == TrainOptions::StopOn::q3) {
        result.model.trained += " stop_on q3";
    }
    return result;
}

}  // namespace chainnet
