#include "hbm/pair_training.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <numeric>
#include <random>

#include "common/model_file.h"
#include "common/safe_save.h"
#include "common/stop.h"

namespace hbm {

using secstruct::stop_run;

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

// ---- The checkpoint: as chainnet's --------------------------------------------------------
//
//   sheetpair-hbm pair network checkpoint 1
//   settings LINE
//   epoch E best_epoch B since_best S best_loss X (X in hexadecimal floating point)
//   section weights N      then N bytes, and a newline
//   section best N
//   section optimiser N
//   checksum HHHHHHHHHHHHHHHH  (FNV-1a of every byte before it)

constexpr const char* kCheckpointFormat = "sheetpair-hbm pair network checkpoint 1";

struct TrainState {
    int epoch = 0;
    int best_epoch = 0;
    int since_best = 0;
    double best_loss = std::numeric_limits<double>::infinity();
    std::vector<float> weights;
    std::vector<float> best;
    std::string optimiser;
};

std::string bytes_of(const std::vector<float>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::vector<float> floats_of(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::string checkpoint_text(const TrainState& state, const std::string& settings) {
    char line[200];
    std::snprintf(line, sizeof line, "epoch %d best_epoch %d since_best %d best_loss %a\n",
                  state.epoch, state.best_epoch, state.since_best, state.best_loss);
    std::string text = std::string(kCheckpointFormat) + "\nsettings " + settings + "\n" + line;
    const auto section = [&text](const char* name, const std::string& bytes) {
        text += std::string("section ") + name + " " + std::to_string(bytes.size()) + "\n";
        text += bytes;
        text += '\n';
    };
    section("weights", bytes_of(state.weights));
    section("best", bytes_of(state.best));
    section("optimiser", state.optimiser);
    return text + secstruct::model_checksum_line(text);
}

TrainState read_checkpoint(const std::string& path, const std::string& settings) {
    const std::string text = secstruct::read_model_file(path);
    const auto fail = [&path](const std::string& what) {
        stop_run("checkpoint error: file " + path + ": " + what +
                 "; remove it to train from the start\n");
    };
    const std::size_t body_end = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : 0;
    if (text.rfind(std::string(kCheckpointFormat) + "\n", 0) != 0) {
        fail("not a pair network checkpoint");
    }
    if (body_end == std::string::npos ||
        text.substr(body_end + 1) != secstruct::model_checksum_line(text.substr(0, body_end + 1))) {
        fail("the checksum does not match the content: the file is damaged");
    }
    std::size_t at = 0;
    const auto line = [&]() {
        const std::size_t end = text.find('\n', at);
        std::string l = text.substr(at, end - at);
        at = end + 1;
        return l;
    };
    line();
    if (line() != "settings " + settings) {
        fail("it was made with other settings or other chains");
    }
    TrainState state;
    if (std::sscanf(line().c_str(), "epoch %d best_epoch %d since_best %d best_loss %la",
                    &state.epoch, &state.best_epoch, &state.since_best, &state.best_loss) != 4) {
        fail("the epoch line does not read");
    }
    const auto section = [&](const char* name) {
        const std::string head = line();
        const std::string prefix = std::string("section ") + name + " ";
        if (head.rfind(prefix, 0) != 0) {
            fail(std::string("expected the ") + name + " section");
        }
        const std::size_t size = std::stoull(head.substr(prefix.size()));
        std::string bytes = text.substr(at, size);
        at += size + 1;
        return bytes;
    };
    state.weights = floats_of(section("weights"));
    state.best = floats_of(section("best"));
    state.optimiser = section("optimiser");
    return state;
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

PairTrainResult train_pairs(const std::vector<PairChain>& training,
                            const std::vector<PairChain>& validation,
                            const PairTrainOptions& options, const std::string& settings,
                            std::ostream& progress) {
    set_pair_threads(options.threads);
    PairNetwork network(options.shape, options.seed);
    PairOptimiser optimiser(network, options.rate);
    TrainState state;
    state.best = network.weights();
    std::error_code error;
    if (!options.checkpoint.empty() && std::filesystem::exists(options.checkpoint, error)) {
        state = read_checkpoint(options.checkpoint, settings);
        if (static_cast<int64_t>(state.weights.size()) != PairNetwork::weight_count(options.shape) ||
            state.best.size() != state.weights.size()) {
            stop_run("checkpoint error: file " + options.checkpoint +
                     ": its weights do not fit the network; remove it to train from the start\n");
        }
        network.set_weights(state.weights);
        optimiser.restore(state.optimiser);
        progress << "resumed from " << options.checkpoint << " after epoch " << state.epoch
                 << "\n";
    }
    std::vector<std::size_t> usable;
    for (std::size_t c = 0; c < training.size(); ++c) {
        if (training[c].size() >= 2) {
            usable.push_back(c);
        }
    }
    const bool validating = !validation.empty();
    const auto keep_going = [&] {
        return state.epoch < options.max_epochs &&
               (!validating || state.since_best < options.patience);
    };
    while (keep_going()) {
        ++state.epoch;
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        double sum = 0.0;
        double weight = 0.0;
        for (const std::vector<MapWindow>& windows : epoch_batches(training, usable, options, state.epoch)) {
            const PairBatch batch = make_pair_batch(training, windows);
            const double loss = optimiser.step(batch);
            double pairs = 0.0;
            for (const MapWindow& w : windows) {
                pairs += static_cast<double>(w.rows) * (w.rows - 1);
            }
            sum += loss * pairs;
            weight += pairs;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        char line[320];
        std::snprintf(line, sizeof line, "epoch %3d  train %.5f", state.epoch,
                      weight > 0.0 ? sum / weight : 0.0);
        progress << line;
        bool better = false;
        if (validating) {
            const PairScores v = score_pairs(network, validation);
            better = v.loss < state.best_loss;
            if (better) {
                state.best_loss = v.loss;
                state.best_epoch = state.epoch;
                state.since_best = 0;
                state.best = network.weights();
            } else {
                ++state.since_best;
            }
            std::snprintf(line, sizeof line,
                          "  validation %.5f  residue pairs at 0.5: precision %.3f recall %.3f",
                          v.loss, v.precision(), v.recall());
            progress << line;
        } else {
            state.best_epoch = state.epoch;
        }
        std::snprintf(line, sizeof line, "  %.1f s (cpu %.1f s, %d threads)%s\n", seconds,
                      cpu_seconds, options.threads, better ? "  *" : "");
        progress << line << std::flush;
        if (!options.checkpoint.empty()) {
            state.weights = network.weights();
            state.optimiser = optimiser.state();
            secstruct::save_files({{options.checkpoint, checkpoint_text(state, settings)}},
                                  "saved");
        }
        if (options.stop_after > 0 && state.epoch >= options.stop_after && keep_going()) {
            progress << "stopped after epoch " << state.epoch << "; checkpoint "
                     << options.checkpoint << "\n";
            return {PairModel{options.shape, {}, ""}, false};
        }
    }
    PairTrainResult result;
    result.finished = true;
    result.model.shape = options.shape;
    result.model.weights = validating ? state.best : network.weights();
    char trained[320];
    std::snprintf(trained, sizeof trained,
                  "seed %llu epochs %d best_epoch %d batch %d rate %g crop %d threads %d "
                  "training_chains %zu validation_chains %zu",
                  static_cast<unsigned long long>(options.seed), state.epoch, state.best_epoch,
                  options.batch, options.rate, options.crop, options.threads, usable.size(),
                  validation.size());
    result.model.trained = trained;
    return result;
}

}  // namespace hbm
