#include "common/training_frame.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "common/model_file.h"
#include "common/safe_save.h"
#include "common/stop.h"

namespace secstruct {

namespace {

std::string bytes_of(const std::vector<float>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::vector<float> floats_of(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The format line, without its newline: "chainnet checkpoint 2".
std::string format_line(const CheckpointFormat& format) {
    return std::string(format.name) + " " + std::to_string(format.version);
}

}  // namespace

std::string checkpoint_text(const CheckpointFormat& format, const TrainState& state,
                            const std::string& settings) {
    char line[200];
    std::snprintf(line, sizeof line, "epoch %d best_epoch %d since_best %d best_loss %a",
                  state.epoch, state.best_epoch, state.since_best, state.best_loss);
    std::string text = format_line(format) + "\nsettings " + settings + "\n" + line;
    if (format.holds_rate) {
        std::snprintf(line, sizeof line, " rate %a", state.rate);
        text += line;
    }
    text += '\n';
    const auto section = [&text](const char* name, const std::string& bytes) {
        text += std::string("section ") + name + " " + std::to_string(bytes.size()) + "\n";
        text += bytes;
        text += '\n';
    };
    section("weights", bytes_of(state.weights));
    section("best", bytes_of(state.best));
    section("optimiser", state.optimiser);
    return text + model_checksum_line(text);
}

TrainState read_checkpoint(const CheckpointFormat& format, const std::string& path,
                           const std::string& settings) {
    const std::string text = read_model_file(path);
    const auto fail = [&path](const std::string& what) {
        stop_run("checkpoint error: file " + path + ": " + what +
                 "; remove it to train from the start\n");
    };
    const std::size_t body_end = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : 0;
    if (text.rfind(format_line(format) + "\n", 0) != 0) {
        fail(text.rfind(std::string(format.name) + " ", 0) == 0
                 ? "a checkpoint of another format (not " + format_line(format) + ")"
                 : "not a " + std::string(format.kind));
    }
    if (body_end == std::string::npos ||
        text.substr(body_end + 1) != model_checksum_line(text.substr(0, body_end + 1))) {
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
    const std::string epoch_line = line();
    const bool read =
        format.holds_rate
            ? std::sscanf(epoch_line.c_str(),
                          "epoch %d best_epoch %d since_best %d best_loss %la rate %la",
                          &state.epoch, &state.best_epoch, &state.since_best, &state.best_loss,
                          &state.rate) == 5 &&
                  state.rate > 0.0
            : std::sscanf(epoch_line.c_str(), "epoch %d best_epoch %d since_best %d best_loss %la",
                          &state.epoch, &state.best_epoch, &state.since_best,
                          &state.best_loss) == 4;
    if (!read) {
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

void TrainedNetwork::set_rate(double) {
    throw std::logic_error("this network's step size does not change");
}

TrainOutcome train_epochs(TrainedNetwork& network, const EpochOptions& options,
                          const CheckpointFormat& format, const std::string& settings,
                          std::ostream& progress) {
    if (options.rate_patience > 0 && !format.holds_rate) {
        throw std::invalid_argument("a checkpoint of " + std::string(format.kind) +
                                    " does not hold the step size that rate_patience changes");
    }
    TrainState state;
    state.rate = options.rate;
    state.best = network.weights();
    std::error_code error;
    if (!options.checkpoint.empty() && std::filesystem::exists(options.checkpoint, error)) {
        const std::size_t weight_count = state.best.size();
        state = read_checkpoint(format, options.checkpoint, settings);
        if (state.weights.size() != weight_count || state.best.size() != weight_count) {
            stop_run("checkpoint error: file " + options.checkpoint +
                     ": its weights do not fit the network; remove it to train from the start\n");
        }
        if (!format.holds_rate) {
            state.rate = options.rate;
        }
        network.set_weights(state.weights);
        network.restore_optimiser(state.optimiser);
        if (format.holds_rate) {
            network.set_rate(state.rate);
        }
        progress << "resumed from " << options.checkpoint << " after epoch " << state.epoch
                 << "\n";
    }
    const auto keep_going = [&] {
        return state.epoch < options.max_epochs &&
               (!options.validating || state.since_best < options.patience);
    };
    while (keep_going()) {
        ++state.epoch;
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        const TrainedNetwork::Loss train = network.train_epoch(state.epoch);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        char line[320];
        std::snprintf(line, sizeof line, "epoch %3d  train %.5f", state.epoch, train.loss);
        progress << line << train.detail;
        bool better = false;
        bool halved = false;
        if (options.validating) {
            const TrainedNetwork::Loss v = network.validate();
            const double criterion = network.criterion(v);
            better = criterion < state.best_loss;
            if (better) {
                state.best_loss = criterion;
                state.best_epoch = state.epoch;
                state.since_best = 0;
                state.best = network.weights();
            } else {
                ++state.since_best;
                if (options.rate_patience > 0 && state.since_best % options.rate_patience == 0) {
                    state.rate /= 2.0;
                    network.set_rate(state.rate);
                    halved = true;
                }
            }
            std::snprintf(line, sizeof line, "  validation %.5f", v.loss);
            progress << line << v.detail;
        } else {
            state.best_epoch = state.epoch;
        }
        progress << network.timing(seconds, cpu_seconds) << (better ? "  *" : "");
        if (halved) {
            std::snprintf(line, sizeof line, "  rate now %g", state.rate);
            progress << line;
        }
        progress << "\n" << std::flush;
        if (!options.checkpoint.empty()) {
            state.weights = network.weights();
            state.optimiser = network.optimiser_state();
            save_files({{options.checkpoint, checkpoint_text(format, state, settings)}}, "saved");
        }
        if (options.stop_after > 0 && state.epoch >= options.stop_after && keep_going()) {
            progress << "stopped after epoch " << state.epoch << "; checkpoint "
                     << options.checkpoint << "\n";
            return {false, {}, state.epoch, state.best_epoch, state.rate};
        }
    }
    return {true, options.validating ? state.best : network.weights(), state.epoch,
            state.best_epoch, state.rate};
}

}  // namespace secstruct
