#include "hbm/pair_training.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "common/training_frame.h"

namespace hbm {

namespace {

// The maps of epoch `epoch` (from 1), drawn from the seed and the epoch alone, so that a resumed
// run draws the same: the chains shuffled, each wide map's window drawn, within each run of 16
// batches the maps sorted by rows (like sizes in a batch), then the batches shuffled.
std::vector<std::vector<MapWindow>> epoch_batches(const std::vector<PairChain>& chains,
                                                  const std::vector<std::size_t>& usable,
                                                  const PairTrainOptions& options, int epoch) {
    std::mt19937_64 random(options.seed * 0x9e3779b97f4a7c15ULL + static_cast<uint64_t>(epoch));
    const auto shuffle = [&random](auto& items) {
        for (std::size_t k = items.size(); k > 1; --k) {
            std::swap(items[k - 1], items[static_cast<std::size_t>(random() % k)]);
        }
    };
    std::vector<std::size_t> order = usable;
    shuffle(order);
    std::vector<MapWindow> windows;
    for (std::size_t c : order) {
        const int m = static_cast<int>(chains[c].size());
        MapWindow w{c, 0, m};
        if (m > options.crop) {
            w.first = static_cast<int>(random() % static_cast<uint64_t>(m - options.crop + 1));
            w.rows = options.crop;
        }
        windows.push_back(w);
    }
    const auto batch = static_cast<std::size_t>(options.batch);
    const std::size_t run = 16 * batch;
    for (std::size_t first = 0; first < windows.size(); first += run) {
        std::stable_sort(windows.begin() + static_cast<std::ptrdiff_t>(first),
                         windows.begin() + static_cast<std::ptrdiff_t>(std::min(windows.size(), first + run)),
                         [](const MapWindow& a, const MapWindow& b) { return a.rows < b.rows; });
    }
    std::vector<std::vector<MapWindow>> batches;
    for (std::size_t first = 0; first < windows.size(); first += batch) {
        batches.emplace_back(windows.begin() + static_cast<std::ptrdiff_t>(first),
                             windows.begin() + static_cast<std::ptrdiff_t>(std::min(windows.size(), first + batch)));
    }
    shuffle(batches);
    return batches;
}

std::vector<float> chain_matrix(const PairNetwork& network, const PairChain& chain) {
    return network.predict(
        make_pair_batch({chain}, {MapWindow{0, 0, static_cast<int>(chain.size())}}));
}

}  // namespace

PairMatrix predict_pair_matrix(const PairNetwork& network, const Chain& chain) {
    const PairChain inputs = pair_chain(chain, false);
    PairMatrix matrix;
    matrix.size = inputs.size();
    // The map's rows are those of the whole chain alone: a batch of one, unpadded.
    std::vector<PairChain> one;
    one.push_back(inputs);
    matrix.values = network.predict(
        make_pair_batch(one, {MapWindow{0, 0, static_cast<int>(inputs.size())}}));
    return matrix;
}

PairScores score_pairs(const PairNetwork& network, const std::vector<PairChain>& chains) {
    PairScores scores;
    double sum = 0.0;
    for (const PairChain& chain : chains) {
        const std::size_t m = chain.size();
        if (m < 2) {
            continue;
        }
        const std::vector<float> p = chain_matrix(network, chain);
        for (std::size_t r = 0; r < m; ++r) {
            for (std::size_t c = r + 1; c < m; ++c) {
                const double q = std::clamp(static_cast<double>(p[r * m + c]), 1e-7, 1.0 - 1e-7);
                const bool partner = chain.partners[r * m + c] != 0;
                sum -= partner ? std::log(q) : std::log(1.0 - q);
                ++scores.pairs;
                scores.partners += partner ? 1 : 0;
                if (q >= 0.5) {
                    ++scores.called;
                    scores.right += partner ? 1 : 0;
                }
            }
        }
    }
    scores.loss = scores.pairs > 0 ? sum / static_cast<double>(scores.pairs) : 0.0;
    return scores;
}

namespace {

// The step size stays, and the checkpoint does not hold it.
constexpr secstruct::CheckpointFormat kCheckpoint{"sheetpair-hbm pair network checkpoint", 1,
                                                  "pair network checkpoint", false};

// The pair network as the training frame runs it: an epoch's maps in epoch_batches, the losses
// weighted by the pairs i != j.
class PairTraining final : public secstruct::TrainedNetwork {
  public:
    PairTraining(const std::vector<PairChain>& training, const std::vector<PairChain>& validation,
                 const std::vector<std::size_t>& usable, const PairTrainOptions& options)
        : training_(training),
          validation_(validation),
          usable_(usable),
          options_(options),
          network_(options.shape, options.seed),
          optimiser_(network_, options.rate) {}

    Loss train_epoch(int epoch) override {
        double sum = 0.0;
        double weight = 0.0;
        for (const std::vector<MapWindow>& windows :
             epoch_batches(training_, usable_, options_, epoch)) {
            const PairBatch batch = make_pair_batch(training_, windows);
            const double loss = optimiser_.step(batch);
            double pairs = 0.0;
            for (const MapWindow& w : windows) {
                pairs += static_cast<double>(w.rows) * (w.rows - 1);
            }
            sum += loss * pairs;
            weight += pairs;
        }
        return {weight > 0.0 ? sum / weight : 0.0, ""};
    }

    Loss validate() override {
        const PairScores v = score_pairs(network_, validation_);
        char detail[160];
        std::snprintf(detail, sizeof detail, "  residue pairs at 0.5: precision %.3f recall %.3f",
                      v.precision(), v.recall());
        return {v.loss, detail};
    }

    std::string timing(double seconds, double cpu_seconds) const override {
        char text[120];
        std::snprintf(text, sizeof text, "  %.1f s (cpu %.1f s, %d threads)", seconds,
                      cpu_seconds, options_.threads);
        return text;
    }

    std::vector<float> weights() const override { return network_.weights(); }
    void set_weights(const std::vector<float>& weights) override { network_.set_weights(weights); }
    std::string optimiser_state() const override { return optimiser_.state(); }
    void restore_optimiser(const std::string& bytes) override { optimiser_.restore(bytes); }

  private:
    const std::vector<PairChain>& training_;
    const std::vector<PairChain>& validation_;
    const std::vector<std::size_t>& usable_;
    const PairTrainOptions& options_;
    PairNetwork network_;
    PairOptimiser optimiser_;
};

}  // namespace

PairTrainResult train_pairs(const std::vector<PairChain>& training,
                            const std::vector<PairChain>& validation,
                            const PairTrainOptions& options, const std::string& settings,
                            std::ostream& progress) {
    set_pair_threads(options.threads);
    std::vector<std::size_t> usable;
    for (std::size_t c = 0; c < training.size(); ++c) {
        if (training[c].size() >= 2) {
            usable.push_back(c);
        }
    }
    PairTraining network(training, validation, usable, options);
    const secstruct::EpochOptions epochs{.max_epochs = options.max_epochs,
                                         .validating = !validation.empty(),
                                         .patience = options.patience,
                                         .rate = options.rate,
                                         .checkpoint = options.checkpoint,
                                         .stop_after = options.stop_after};
    const secstruct::TrainOutcome outcome =
        secstruct::train_epochs(network, epochs, kCheckpoint, settings, progress);
    if (!outcome.finished) {
        return {PairModel{options.shape, {}, ""}, false};
    }
    PairTrainResult result;
    result.finished = true;
    result.model.shape = options.shape;
    result.model.weights = outcome.weights;
    char trained[320];
    std::snprintf(trained, sizeof trained,
                  "seed %llu epochs %d best_epoch %d batch %d rate %g crop %d threads %d "
                  "training_chains %zu validation_chains %zu",
                  static_cast<unsigned long long>(options.seed), outcome.epochs,
                  outcome.best_epoch, options.batch, options.rate, options.crop, options.threads,
                  usable.size(), validation.size());
    result.model.trained = trained;
    return result;
}

}  // namespace hbm
