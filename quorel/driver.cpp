#include "driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

#include "config.h"
#include "freeformat.h"
#include "loader.h"
#include "netinit.h"
#include "passes.h"
#include "reports.h"
#include "stop.h"
#include "weightfiles.h"

namespace quorel {

namespace {

std::string message_line(const std::string& text) {
    return FreeLine().text(text).str() + "\n";
}

// Report text for standard output; the progress line makes way first.
void print(Progress& progress, const std::string& text) {
    progress.clear();
    std::cout << text << std::flush;
}

// The residue ranges of the three sets.
struct Ranges {
    int32_t train_last;
    int32_t valid_last;
    int32_t test_last;
};

Ranges ranges_of(const TrainerState& state) {
    return {state.sinout.train_residues, state.sinout.trainval_residues, state.sinout.n_residues};
}

EpochAccuracies measure(TrainerState& state, const Ranges& r) {
    EpochAccuracies accuracies;
    calcerr(state, 1, r.train_last);
    accuracies.train = state.misc.accuracy;
    calcerr(state, r.train_last + 1, r.valid_last);
    accuracies.valid = state.misc.accuracy;
    calcerr(state, r.valid_last + 1, r.test_last);
    accuracies.test = state.misc.accuracy;
    return accuracies;
}

using Pass = void (*)(TrainerState&, int32_t, int32_t);

// The passes of one network: train on the training and test ranges (the test range only
// predicted when test_held_out()), predict the validation range.
struct PhasePasses {
    Pass train;
    Pass predict;
};

EpochAccuracies run_epoch(TrainerState& state, const PhasePasses& passes) {
    const Ranges r = ranges_of(state);
    initphi(state);
    passes.train(state, 1, r.train_last);
    passes.predict(state, r.train_last + 1, r.valid_last);
    (test_held_out() ? passes.predict : passes.train)(state, r.valid_last + 1, r.test_last);
    return measure(state, r);
}

// Final pass with the reloaded weights: predicts every residue and returns the test accuracy.
double final_pass(TrainerState& state, const PhasePasses& passes) {
    const Ranges r = ranges_of(state);
    initphi(state);
    passes.predict(state, 1, r.train_last);
    passes.predict(state, r.train_last + 1, r.test_last);
    calcerr(state, r.valid_last + 1, r.test_last);
    return state.misc.accuracy;
}

PhaseHooks hooks_for(TrainerState& state, const PhasePasses& passes,
                     std::function<void()> save_best, ResultsFile& results, Progress& progress) {
    PhaseHooks hooks;
    hooks.run_epoch = [&state, passes](int64_t) { return run_epoch(state, passes); };
    hooks.save_best = std::move(save_best);
    hooks.epoch_report = [&results](const std::string& line) { results.write(line); };
    hooks.stop_report = [&progress](const std::string& line) { print(progress, line); };
    return hooks;
}

std::string name_list(const TrainerState& state, int32_t first, int32_t last) {
    constexpr int32_t kShown = 5;
    std::string names;
    for (int32_t k = first; k <= last && k < first + kShown; ++k) {
        names +=
            (k == first ? "" : ", ") + state.sinout.protein_names[static_cast<std::size_t>(k - 1)];
    }
    if (last - first + 1 > kShown) {
        names += " and " + std::to_string(last - first + 1 - kShown) + " more";
    }
    return names;
}

const char* const kNoValidationRefusal =
    "Training refused: the validation set holds no residues, so no epoch could improve and "
    "no weights would be saved (max_epochs 0 evaluates saved weights instead).";

}  // namespace

// ---- Command line -----------------------------------------------------------------------------

int32_t seed_offset_from(const char* argument) {
    if (argument == nullptr) {
        return kDefaultSeedOffset;
    }
    const std::string text = argument;
    std::istringstream in(text);
    FreeReader reader(in, "command line");
    double value = std::numeric_limits<double>::quiet_NaN();
    if (reader.read(value) != ReadStatus::ok || std::isnan(value)) {
        stop_run("read error: command-line argument \"" + text +
                 "\" is not a number (usage: quorel [seed offset])\n");
    }
    const double rounded = value >= 0.0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
    if (!(rounded >= std::numeric_limits<int32_t>::min() &&
          rounded <= std::numeric_limits<int32_t>::max())) {
        stop_run("read error: command-line argument \"" + text +
                 "\" is out of range: the seed offset must round to a whole number from "
                 "-2147483648 to 2147483647\n");
    }
    return static_cast<int32_t>(rounded);
}

// ---- Progress line ------------------------------------------------------------------------------

std::string progress_text(const ProgressStatus& status) {
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer, "%-6s epoch %lld/%d", status.phase.c_str(),
                          static_cast<long long>(status.epoch), status.max_epochs);
    std::string text(buffer, static_cast<std::size_t>(n));
    if (status.best_epoch > 0) {
        n = std::snprintf(buffer, sizeof buffer,
                          "  validation %.4f  best %.4f (epoch %lld)  %.2f s/epoch",
                          status.last_valid, status.best, static_cast<long long>(status.best_epoch),
                          status.seconds_per_epoch);
        text.append(buffer, static_cast<std::size_t>(n));
    } else if (status.epoch > 1) {
        n = std::snprintf(buffer, sizeof buffer, "  validation %.4f  no best yet  %.2f s/epoch",
                          status.last_valid, status.seconds_per_epoch);
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

bool Progress::stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void Progress::phase_started(const std::string& phase, int32_t max_epochs) {
    if (!enabled_) {
        return;
    }
    status_ = ProgressStatus{};
    status_.phase = phase;
    status_.max_epochs = max_epochs;
    epochs_done_ = 0;
    phase_start_ = std::chrono::steady_clock::now();
}

void Progress::epoch_started(int64_t epoch) {
    if (!enabled_) {
        return;
    }
    status_.epoch = epoch;
    show();
}

void Progress::epoch_ended(double valid, double best, int64_t best_epoch) {
    if (!enabled_) {
        return;
    }
    ++epochs_done_;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - phase_start_;
    status_.seconds_per_epoch = elapsed.count() / static_cast<double>(epochs_done_);
    status_.last_valid = valid;
    status_.best = best;
    status_.best_epoch = best_epoch;
}

void Progress::show() {
    std::cerr << '\r' << progress_text(status_) << "\033[K" << std::flush;
    shown_ = true;
}

void Progress::clear() {
    if (shown_) {
        std::cerr << "\r\033[K" << std::flush;
        shown_ = false;
    }
}

// ---- Epoch loop ---------------------------------------------------------------------------------

PhaseEpochs run_epochs(int32_t max_epochs, int32_t n_requested, const PhaseHooks& hooks,
                       Progress& progress) {
    PhaseEpochs outcome;
    if (max_epochs < 1) {
        return outcome;
    }
    int32_t stall = 0;
    int64_t epoch = 1;
    for (; epoch <= max_epochs; ++epoch) {
        progress.epoch_started(epoch);
        const EpochAccuracies accuracies = hooks.run_epoch(epoch);
        hooks.epoch_report(epoch_line(epoch, accuracies.train, accuracies.valid, accuracies.test) +
                           "\n");
        if (accuracies.valid > outcome.best) {
            hooks.save_best();
            outcome.best = accuracies.valid;
            outcome.best_epoch = epoch;
            stall = 0;
        } else if (++stall >= kStallLimit) {
            hooks.stop_report(stop_line(epoch, n_requested, outcome.best) + "\n");
            outcome.stopped_early = true;
            break;
        }
        progress.epoch_ended(accuracies.valid, outcome.best, outcome.best_epoch);
    }
    outcome.epoch = epoch;
    return outcome;
}

// ---- Results file
// ---------------------------------------------------------------------------------

namespace {

[[noreturn]] void results_write_error(const std::string& path, int error) {
    stop_run(message_line("write error: file " + path +
                          " could not be written: " + std::strerror(error)));
}

}  // namespace

ResultsFile::ResultsFile(std::string path) : path_(std::move(path)), part_path_(path_ + ".part") {
    const int fd = open(part_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        results_write_error(part_path_, errno);
    }
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
        const int error = errno;
        close(fd);
        unlink(part_path_.c_str());
        results_write_error(part_path_, error);
    }
}

ResultsFile::~ResultsFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        unlink(part_path_.c_str());
    }
}

void ResultsFile::write(const std::string& text) {
    if (file_ == nullptr) {
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
        results_write_error(part_path_, errno != 0 ? errno : EIO);
    }
}

void ResultsFile::commit() {
    if (file_ == nullptr) {
        return;
    }
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    const bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    int error = errno;
    if (std::fclose(file) != 0 && written) {
        error = errno;
        unlink(part_path_.c_str());
        results_write_error(part_path_, error);
    }
    if (!written) {
        unlink(part_path_.c_str());
        results_write_error(part_path_, error != 0 ? error : EIO);
    }
    if (std::rename(part_path_.c_str(), path_.c_str()) != 0) {
        error = errno;
        unlink(part_path_.c_str());
        results_write_error(path_, error);
    }
}

// ---- Refusals -----------------------------------------------------------------------------------

void refuse_without_validation_proteins(const TrainerState& state) {
    const Sinout& sinout = state.sinout;
    if (sinout.n_trainval > sinout.n_train) {
        return;
    }
    stop_run(message_line(kNoValidationRefusal) +
             message_line("The " + std::to_string(sinout.n_trainval) +
                          " proteins outside the test block give no validation protein: the "
                          "last 5 % of them, rounded, form the validation set, so at least 10 "
                          "are needed."));
}

void refuse_without_validation_residues(const TrainerState& state) {
    const Sinout& sinout = state.sinout;
    if (sinout.trainval_residues > sinout.train_residues) {
        return;
    }
    stop_run(message_line(kNoValidationRefusal) +
             message_line("The validation proteins hold no residues: " +
                          name_list(state, sinout.n_train + 1, sinout.n_trainval) + "."));
}

// ---- Phases -------------------------------------------------------------------------------------

void filter_phase(TrainerState& state, int32_t max_epochs, int32_t n_requested,
                  ResultsFile& results, Progress& progress) {
    const std::string heading = filter_heading();
    results.write(heading);
    print(progress, heading);

    const PhasePasses passes{train_pass_filter, predict_pass_filter};
    progress.phase_started("filter", max_epochs);
    const PhaseEpochs epochs =
        run_epochs(max_epochs, n_requested,
                   hooks_for(
                       state, passes, [&state] { outweif(state); }, results, progress),
                   progress);
    progress.clear();

    readweif(state);
    const double test_accuracy = final_pass(state, passes);
    print(progress, q10p_line(test_accuracy) + "\n");
    results.write(cross_validation_block(epochs.epoch, test_accuracy));
}

int run_trainer(TrainerState& state, const char* argument, Progress& progress) {
    // Start-up.
    const int32_t seed_offset = seed_offset_from(argument);
    std::string results_name;
    int32_t max_epochs = 0;
    int32_t n_requested = 0;
    int32_t fold = 0;
    getdefs(state, results_name, max_epochs, n_requested, fold);
    if (max_epochs >= 1) {
        refuse_without_validation_proteins(state);
    }
    ResultsFile results(run_path(state, results_name));
    netinit(state, seed_offset);
    setio(state);
    if (max_epochs >= 1) {
        refuse_without_validation_residues(state);
    }
    const std::string banner = banner_line() + "\n";
    print(progress, banner);
    results.write(banner);

    // Main phase.
    const PhasePasses passes{train_pass, predict_pass};
    progress.phase_started("main", max_epochs);
    const PhaseEpochs epochs =
        run_epochs(max_epochs, n_requested,
                   hooks_for(
                       state, passes, [&state] { outwei(state); }, results, progress),
                   progress);
    progress.clear();

    readwei(state);
    const double test_accuracy = final_pass(state, passes);
    print(progress, q10p_line(test_accuracy) + "\n");
    results.write(cross_validation_block(epochs.epoch, test_accuracy));

    filter_phase(state, max_epochs, n_requested, results, progress);

    results.commit();
    return 0;
}

}  // namespace quorel
