#include "chainnet/training.h"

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

#include "common/checksum.h"
#include "common/model_file.h"
#include "common/safe_save.h"
#include "common/stop.h"
#include "upstream/network.h"

namespace chainnet {

using secstruct::stop_run;

namespace {

constexpr std::size_t kPredictBatch = 8;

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

EpochOrder epoch_order(const std::vector<ChainData>& training, std::size_t batch, uint64_t seed,
                       int epoch) {
    const std::size_t count = training.size();
    std::mt19937_64 random(seed * 0x9e3779b97f4a7c15ULL + static_cast<uint64_t>(epoch));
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
    shuffle(batches);
    EpochOrder order;
    for (const auto& [first, last] : batches) {
        order.batches.emplace_back(order.chains.size(), order.chains.size() + (last - first));
        order.chains.insert(order.chains.end(), shuffled.begin() + static_cast<std::ptrdiff_t>(first),
                            shuffled.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return order;
}

int64_t residue_count(const std::vector<ChainData>& chains, const std::vector<std::size_t>& order,
                      std::size_t first, std::size_t last) {
    int64_t n = 0;
    for (std::size_t k = first; k < last; ++k) {
        n += static_cast<int64_t>(chains[order[k]].length());
    }
    return n;
}

// ---- The checkpoint -------------------------------------------------------------------------
//
//   chainnet checkpoint 2
//   settings LINE
//   epoch E best_epoch B since_best S best_loss X rate R (X, R in hexadecimal floating point;
//   R the step size of the next epoch)
//   section weights N      then N bytes, and a newline
//   section best N
//   section optimiser N
//   checksum HHHHHHHHHHHHHHHH  (FNV-1a of every byte before it)

constexpr const char* kCheckpointFormat = "chainnet checkpoint 2";

struct TrainState {
    int epoch = 0;
    int best_epoch = 0;
    int since_best = 0;
    double best_loss = std::numeric_limits<double>::infinity();
    double rate = 0.0;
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
    std::snprintf(line, sizeof line, "epoch %d best_epoch %d since_best %d best_loss %a rate %a\n",
                  state.epoch, state.best_epoch, state.since_best, state.best_loss, state.rate);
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

// Reads a checkpoint; a damaged one, or one made with other settings, ends the run.
TrainState read_checkpoint(const std::string& path, const std::string& settings) {
    const std::string text = secstruct::read_model_file(path);
    const auto fail = [&path](const std::string& what) {
        stop_run("checkpoint error: file " + path + ": " + what +
                 "; remove it to train from the start\n");
    };
    const std::size_t body_end = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : 0;
    if (text.rfind(std::string(kCheckpointFormat) + "\n", 0) != 0) {
        fail(text.rfind("chainnet checkpoint ", 0) == 0
                 ? "a checkpoint of another format (not " + std::string(kCheckpointFormat) + ")"
                 : std::string("not a chainnet checkpoint"));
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
    if (std::sscanf(line().c_str(), "epoch %d best_epoch %d since_best %d best_loss %la rate %la",
                    &state.epoch, &state.best_epoch, &state.since_best, &state.best_loss,
                    &state.rate) != 5 ||
        !(state.rate > 0.0)) {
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

struct ValidationResult {
    Losses losses;
    Scores scores;
};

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

char three_state_of(const float* p) {
    const double h = static_cast<double>(p[0]) + p[1] + p[2];
    const double e = static_cast<double>(p[3]) + p[4];
    const double c = static_cast<double>(p[5]) + p[6] + p[7];
    return (h >= e && h >= c) ? 'H' : (e >= c ? 'E' : 'C');
}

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
            const double y = std::clamp(r.area / upstream::maximum_area(r.letter), 0.0, 1.0);
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
            ++scores.residues;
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
    const double cov = n * sxy - sx * sy;
    const double var = (n * sxx - sx * sx) * (n * syy - sy * sy);
    scores.area_r = var > 0.0 ? cov / std::sqrt(var) : 0.0;
    scores.q3 = states > 0 ? static_cast<double>(right3) / static_cast<double>(states) : 0.0;
    scores.q8 = states > 0 ? static_cast<double>(right8) / static_cast<double>(states) : 0.0;
    return scores;
}

TrainResult train(const std::vector<ChainData>& training, const std::vector<ChainData>& validation,
                  const TrainOptions& options, const std::string& settings,
                  std::ostream& progress) {
    set_threads(options.threads);
    Network network(options.shape, options.seed);
    Optimiser optimiser(network, options.rate, options.regularisation);
    TrainState state;
    state.rate = options.rate;
    state.best = network.weights();
    std::error_code error;
    if (!options.checkpoint.empty() && std::filesystem::exists(options.checkpoint, error)) {
        state = read_checkpoint(options.checkpoint, settings);
        if (static_cast<int64_t>(state.weights.size()) != Network::weight_count(options.shape) ||
            state.best.size() != state.weights.size()) {
            stop_run("checkpoint error: file " + options.checkpoint +
                     ": its weights do not fit the network; remove it to train from the start\n");
        }
        network.set_weights(state.weights);
        optimiser.restore(state.optimiser);
        optimiser.set_rate(state.rate);
        progress << "resumed from " << options.checkpoint << " after epoch " << state.epoch
                 << "\n";
    }
    const bool validating = !validation.empty();
    const auto keep_going = [&] {
        return state.epoch < options.max_epochs && (!validating || state.since_best < options.patience);
    };
    while (keep_going()) {
        ++state.epoch;
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        const EpochOrder order = epoch_order(training, static_cast<std::size_t>(options.batch),
                                             options.seed, state.epoch);
        Losses sum;
        double weight = 0.0;
        for (std::size_t b = 0; b < order.batches.size(); ++b) {
            const auto [first, last] = order.batches[b];
            const Losses l = optimiser.step(make_batch(training, order.chains, first, last, true),
                                            dropout_seed(options.seed, state.epoch, b));
            const auto n = static_cast<double>(residue_count(training, order.chains, first, last));
            sum.angles += n * l.angles;
            sum.area += n * l.area;
            sum.states += n * l.states;
            weight += n;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        const double train_loss = weight > 0.0 ? sum.total() / weight : 0.0;
        char line[320];
        std::snprintf(line, sizeof line, "epoch %3d  train %.5f (angles %.4f area %.4f states %.4f)",
                      state.epoch, train_loss, weight > 0 ? sum.angles / weight : 0.0,
                      weight > 0 ? sum.area / weight : 0.0, weight > 0 ? sum.states / weight : 0.0);
        progress << line;
        bool better = false;
        bool halved = false;
        if (validating) {
            const ValidationResult v = validate(network, validation);
            better = v.losses.total() < state.best_loss;
            if (better) {
                state.best_loss = v.losses.total();
                state.best_epoch = state.epoch;
                state.since_best = 0;
                state.best = network.weights();
            } else {
                ++state.since_best;
                if (options.rate_patience > 0 && state.since_best % options.rate_patience == 0) {
                    state.rate /= 2.0;
                    optimiser.set_rate(state.rate);
                    halved = true;
                }
            }
            std::snprintf(line, sizeof line,
                          "  validation %.5f  phi %.1f  psi %.1f  area r %.3f  Q3 %.3f  Q8 %.3f",
                          v.losses.total(), v.scores.phi, v.scores.psi, v.scores.area_r,
                          v.scores.q3, v.scores.q8);
            progress << line;
        } else {
            state.best_epoch = state.epoch;
        }
        std::snprintf(line, sizeof line, "  %.1f s (cpu %.1f s)  %.0f residues/s%s", seconds,
                      cpu_seconds, seconds > 0.0 ? weight / seconds : 0.0, better ? "  *" : "");
        progress << line;
        if (halved) {
            std::snprintf(line, sizeof line, "  rate now %g", state.rate);
            progress << line;
        }
        progress << "\n" << std::flush;
        if (!options.checkpoint.empty()) {
            state.weights = network.weights();
            state.optimiser = optimiser.state();
            secstruct::save_files({{options.checkpoint, checkpoint_text(state, settings)}},
                                  "saved");
        }
        if (options.stop_after > 0 && state.epoch >= options.stop_after && keep_going()) {
            progress << "stopped after epoch " << state.epoch << "; checkpoint "
                     << options.checkpoint << "\n";
            return {Model{options.shape, {}, ""}, false};
        }
    }
    TrainResult result;
    result.finished = true;
    result.model.shape = options.shape;
    result.model.weights = validating ? state.best : network.weights();
    char trained[240];
    std::snprintf(trained, sizeof trained,
                  "seed %llu epochs %d best_epoch %d batch %d rate %g threads %d "
                  "training_chains %zu validation_chains %zu",
                  static_cast<unsigned long long>(options.seed), state.epoch, state.best_epoch,
                  options.batch, options.rate, options.threads, training.size(), validation.size());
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
                      options.rate_patience, state.rate);
        result.model.trained += trained;
    }
    return result;
}

}  // namespace chainnet
