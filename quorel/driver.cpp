#include "quorel/driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

#include "common/checksum.h"
#include "common/freeformat.h"
#include "common/stop.h"
#include "common/stop_signals.h"
#include "quorel/config.h"
#include "quorel/loader.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/reports.h"
#include "quorel/run_summary.h"
#include "quorel/weightfiles.h"

namespace quorel {

using secstruct::FreeReader;
using secstruct::PendingFile;
using secstruct::ReadStatus;
using secstruct::RunLock;
using secstruct::Stop;
using secstruct::message_line;
using secstruct::publish_group;
using secstruct::remove_dead_leftovers;
using secstruct::save_files;
using secstruct::sha256_hex;
using secstruct::signal_name;
using secstruct::signal_status;
using secstruct::stop_run;
using secstruct::sync_folder_of;

namespace {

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

Ranges ranges_of(const Sinout& sinout) {
    return {sinout.train_residues, sinout.trainval_residues, sinout.n_residues};
}

EpochAccuracies measure(TrainerState& state, const Ranges& r) {
    EpochAccuracies accuracies;
    calcerr(state, 1, r.train_last);
    accuracies.train = state.training.misc.accuracy;
    calcerr(state, r.train_last + 1, r.valid_last);
    accuracies.valid = state.training.misc.accuracy;
    calcerr(state, r.valid_last + 1, r.test_last);
    accuracies.test = state.training.misc.accuracy;
    return accuracies;
}

using Pass = void (*)(TrainerState&, int32_t, int32_t);

// The passes of one network: train on the training and test ranges (the test range only
// predicted when state.settings.hold_out_test), predict the validation range.
struct PhasePasses {
    Pass train;
    Pass predict;
};

// Thrown where a run stops because a signal asked it to; run_trainer turns it into the stop
// message.
struct StopAsked {};

void stop_if_asked(const TrainerState& state) {
    if (state.settings.stop_requested()) {
        throw StopAsked{};
    }
}

EpochAccuracies run_epoch(TrainerState& state, const PhasePasses& passes) {
    const Ranges r = ranges_of(state.data.sinout);
    initphi(state);
    passes.train(state, 1, r.train_last);
    stop_if_asked(state);
    passes.predict(state, r.train_last + 1, r.valid_last);
    stop_if_asked(state);
    (state.settings.hold_out_test ? passes.predict : passes.train)(state, r.valid_last + 1,
                                                                   r.test_last);
    stop_if_asked(state);
    return measure(state, r);
}

// Final pass with the reloaded weights: predicts every residue and returns the test accuracy.
double final_pass(TrainerState& state, const PhasePasses& passes) {
    const Ranges r = ranges_of(state.data.sinout);
    initphi(state);
    passes.predict(state, 1, r.train_last);
    stop_if_asked(state);
    passes.predict(state, r.train_last + 1, r.test_last);
    stop_if_asked(state);
    calcerr(state, r.valid_last + 1, r.test_last);
    return state.training.misc.accuracy;
}

// The hooks hold references to state, files and progress, so these must outlive them; both callers
// use the hooks only for the duration of one run_epochs call. The passes are copied.
PhaseHooks hooks_for(TrainerState& state, const PhasePasses& passes,
                     std::function<void()> save_best, RunFiles& files, Progress& progress) {
    PhaseHooks hooks;
    hooks.run_epoch = [&state, passes](int64_t) { return run_epoch(state, passes); };
    hooks.save_best = std::move(save_best);
    hooks.epoch_report = [&files](const std::string& line) { files.write_results(line); };
    hooks.stop_report = [&progress](const std::string& line) { print(progress, line); };
    return hooks;
}

std::string name_list(const Sinout& sinout, int32_t first, int32_t last) {
    constexpr int32_t kShown = 5;
    std::string names;
    for (int32_t k = first; k <= last && k < first + kShown; ++k) {
        names += (k == first ? "" : ", ") + sinout.protein_names[static_cast<std::size_t>(k - 1)];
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

int32_t seed_offset_from(const char* argument, const std::string& program) {
    if (argument == nullptr) {
        return kDefaultSeedOffset;
    }
    const std::string text = argument;
    std::istringstream in(text);
    FreeReader reader(in, "command line");
    // Starting from NaN means that a read which reports ok but stores no number is refused by the
    // same test as bad text.
    double value = std::numeric_limits<double>::quiet_NaN();
    if (reader.read(value) != ReadStatus::ok || std::isnan(value)) {
        stop_run("read error: command-line argument \"" + text +
                 "\" is not a number (usage: " + program + " [seed offset])\n");
    }
    // Rounded as nint does, but kept as a double: nint converts to int32_t at once, and the range
    // must be checked before that conversion. An argument of 7.5 gives 8, and 3e9 is refused
    // below.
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
    // snprintf returns the length of the full text, which is used as the length to copy, so the
    // phase name must stay short enough for everything to fit in the buffer.
    int n = std::snprintf(buffer, sizeof buffer, "%-6s epoch %lld/%d", status.phase.c_str(),
                          static_cast<long long>(status.epoch), status.max_epochs);
    std::string text(buffer, static_cast<std::size_t>(n));
    // Three forms: during the first epoch only the epoch count shows; after an improvement the
    // best value joins it; when epochs have ended without one, the line says so, since `best`
    // would still be the artificial start value.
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

void Progress::phase_started(const std::string& phase, int32_t max_epochs) {
    if (!enabled_) {
        return;
    }
    // Everything restarts with the phase, so the filter line shows no best value or timing from
    // the main network.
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
    // An average over the phase, not the time of the last epoch: three epochs in 9.6 s show as
    // 3.20. Nothing is drawn here; the new figures appear when the next epoch starts.
    status_.seconds_per_epoch = elapsed.count() / static_cast<double>(epochs_done_);
    status_.last_valid = valid;
    status_.best = best;
    status_.best_epoch = best_epoch;
}

void Progress::show() {
    // The carriage return goes back to the start of the line and the escape sequence erases what a
    // longer earlier text left to the right. There is no newline, so other output must call
    // clear() first.
    std::cerr << '\r' << progress_text(status_) << "\033[K" << std::flush;
    shown_ = true;
}

void Progress::clear() {
    // The flag makes repeated calls harmless and keeps a disabled Progress, which never calls
    // show(), silent in its destructor too.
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
        outcome.accuracies.push_back(accuracies);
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

// ---- The run's files ----------------------------------------------------------------------------

namespace {

std::size_t weight_slot(int number) {
    for (std::size_t k = 0; k < kWeightFileNumbers.size(); ++k) {
        if (kWeightFileNumbers[k] == number) {
            return k;
        }
    }
    // A number that is not in the table falls back to slot 0 without an error, so callers must
    // pass one of kWeightFileNumbers.
    return 0;
}

std::string weight_path(const RunSettings& settings, int number) {
    return run_path(settings, weight_file_name(settings.environment, number));
}

}  // namespace

RunFiles::RunFiles(const RunSettings& settings, const std::string& results_name, bool trains)
    : trains_(trains), results_(run_path(settings, results_name), "written") {}

void RunFiles::write_summary(const RunSettings& settings, const std::string& text) {
    summary_ = std::make_unique<PendingFile>(run_path(settings, kRunSummaryName), "written");
    summary_->replace(text);
}

void RunFiles::save_main(const TrainerState& state) {
    const std::array<std::string, 3> texts = main_weight_texts(state.networks);
    for (std::size_t k = 0; k < 3; ++k) {
        if (!weights_[k]) {
            weights_[k] = std::make_unique<PendingFile>(
                weight_path(state.settings, kWeightFileNumbers[k]), "saved");
        }
        weights_[k]->replace(texts[k]);
        texts_[k] = texts[k];
    }
}

void RunFiles::save_filter(const TrainerState& state) {
    const std::array<std::string, 2> texts = filter_weight_texts(state.networks);
    for (std::size_t k = 3; k < 5; ++k) {
        if (!weights_[k]) {
            weights_[k] = std::make_unique<PendingFile>(
                weight_path(state.settings, kWeightFileNumbers[k]), "saved");
        }
        weights_[k]->replace(texts[k - 3]);
        texts_[k] = texts[k - 3];
    }
}

void RunFiles::reload_main(TrainedNetworks& networks) const {
    if (!weights_[weight_slot(77)]) {
        stop_run("read error: no main-network weights were saved in this run\n");
    }
    read_main_weights(
        networks, {weights_[0]->temp_path(), weights_[1]->temp_path(), weights_[2]->temp_path()});
}

void RunFiles::reload_filter(TrainedNetworks& networks) const {
    if (!weights_[weight_slot(87)]) {
        stop_run("read error: no filter-network weights were saved in this run\n");
    }
    read_filter_weights(networks, {weights_[3]->temp_path(), weights_[4]->temp_path()});
}

namespace {

ModelManifest manifest_of(const TrainerState& state,
                          const std::array<std::unique_ptr<PendingFile>, 5>& weights,
                          const std::array<std::string, 5>& texts, bool standard_names) {
    ModelManifest manifest;
    manifest.seed = state.training.misc.run_seed;
    manifest.gain = state.networks.gain;
    manifest.decay_scale = state.networks.dcays.decay_scale;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        if (!weights[k]) {
            continue;
        }
        const int number = kWeightFileNumbers[k];
        manifest.files.push_back(
            {number, sha256_hex(texts[k]), static_cast<int64_t>(texts[k].size()),
             standard_names ? "fort." + std::to_string(number)
                            : weight_file_name(state.settings.environment, number)});
    }
    return manifest;
}

}  // namespace

void RunFiles::publish(const TrainerState& state) {
    std::vector<PendingFile*> group;
    if (trains_) {
        for (const auto& file : weights_) {
            if (!file) {
                stop_run("write error: the run saved no weights of one of its networks\n");
            }
            group.push_back(file.get());
        }
    }
    group.push_back(&results_);
    if (summary_) {
        group.push_back(summary_.get());
    }
    if (!trains_) {
        publish_group(group);
        return;
    }
    const ModelManifest manifest = manifest_of(state, weights_, texts_, false);
    for (const ModelFile& file : manifest.files) {
        if (file.name.find('\n') != std::string::npos) {
            stop_run("write error: weight file name \"" + file.name +
                     "\" holds a line end, which the model manifest cannot record\n");
        }
    }
    PendingFile seal(run_path(state.settings, kManifestName), "written");
    seal.replace(manifest_text(manifest));
    publish_group(group, &seal, unsealed_manifest_text());
}

std::string RunFiles::salvage(const TrainerState& state) {
    bool any = false;
    for (const auto& file : weights_) {
        any = any || file != nullptr;
    }
    if (!any) {
        return "";
    }
    std::string name;
    std::string folder;
    for (int attempt = 1;; ++attempt) {
        name = "quorel-interrupted-" + std::to_string(getpid());
        if (attempt > 1) {
            name += '-';
            name += std::to_string(attempt);
        }
        folder = run_path(state.settings, name);
        if (mkdir(folder.c_str(), 0777) == 0) {
            break;
        }
        if (errno != EEXIST || attempt >= 100) {
            return "";
        }
    }
    std::array<std::unique_ptr<PendingFile>, 5> kept;
    for (std::size_t k = 0; k < weights_.size(); ++k) {
        if (weights_[k] &&
            weights_[k]->keep_as(folder, "fort." + std::to_string(kWeightFileNumbers[k]))) {
            kept[k] = std::move(weights_[k]);
        }
    }
    results_.keep_as(folder, "quorel.valdav");
    try {
        save_files(
            {{folder + "/" + kManifestName, manifest_text(manifest_of(state, kept, texts_, true))}},
            "written");
    } catch (const Stop&) {
        // The weights are kept all the same.
    }
    sync_folder_of(folder + "/" + kManifestName);
    sync_folder_of(folder);
    return folder + "/";
}

// ---- Refusals -----------------------------------------------------------------------------------

void refuse_without_validation_proteins(const Sinout& sinout) {
    if (sinout.n_trainval > sinout.n_train) {
        return;
    }
    stop_run(message_line(kNoValidationRefusal) +
             message_line("The " + std::to_string(sinout.n_trainval) +
                          " proteins outside the test block give no validation protein: the "
                          "last 5 % of them, rounded, form the validation set, so at least 10 "
                          "are needed."));
}

void refuse_without_validation_residues(const Sinout& sinout) {
    if (sinout.trainval_residues > sinout.train_residues) {
        return;
    }
    stop_run(message_line(kNoValidationRefusal) +
             message_line("The validation proteins hold no residues: " +
                          name_list(sinout, sinout.n_train + 1, sinout.n_trainval) + "."));
}

// ---- Phases -------------------------------------------------------------------------------------

namespace {

bool manifest_ignored(const std::optional<std::string>& value) {
    // Unset, empty and 0 all leave the manifest check on.
    return value && !value->empty() && *value != "0";
}

// The model manifest of the run folder, for an evaluation; nullopt when there is none or it is
// ignored.
std::optional<ModelManifest> evaluation_manifest(const RunSettings& settings) {
    if (manifest_ignored(settings.environment.quorel_ignore_manifest)) {
        return std::nullopt;
    }
    return read_manifest(run_path(settings, kManifestName));
}

const ModelManifest* pointer_to(const std::optional<ModelManifest>& manifest) {
    // Points into the caller's optional. The callers pass a temporary, which lives until the end
    // of the full call, so the reader may use the pointer during the call but must not keep it.
    return manifest ? &*manifest : nullptr;
}

// A run killed while it put its model in place left the manifest saying so: the files it had
// replaced take back the old ones it kept, so the folder holds the previous model again.
void put_back_unfinished_model(const TrainerState& state, const std::vector<std::string>& targets,
                               Progress& progress) {
    std::ifstream manifest(run_path(state.settings, kManifestName));
    std::string line;
    const std::string start = kUnsealedManifestStart;
    if (!std::getline(manifest, line) || line.rfind(start, 0) != 0) {
        return;
    }
    const std::string pid_text = line.substr(start.size());
    if (pid_text.empty() || pid_text.size() > 9 ||
        pid_text.find_first_not_of("0123456789") != std::string::npos) {
        return;
    }
    const auto pid = static_cast<pid_t>(std::stol(pid_text));
    if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) {
        return;
    }
    if (secstruct::put_back_unfinished_group(targets, pid)) {
        print(progress, message_line("Process " + pid_text +
                                     " ended while it put a new model in place: the previous "
                                     "model is put back."));
    }
}

}  // namespace

PhaseResult filter_phase(TrainerState& state, int32_t max_epochs, int32_t n_requested,
                         RunFiles& files, Progress& progress) {
    const std::string heading = filter_heading();
    files.write_results(heading);
    print(progress, heading);

    const PhasePasses passes{train_pass_filter, predict_pass_filter};
    progress.phase_started("filter", max_epochs);
    const PhaseEpochs epochs = run_epochs(
        max_epochs, n_requested,
        hooks_for(
            state, passes, [&state, &files] { files.save_filter(state); }, files, progress),
        progress);
    progress.clear();

    if (max_epochs >= 1) {
        files.reload_filter(state.networks);
    } else {
        readweif(state, pointer_to(evaluation_manifest(state.settings)));
    }
    const double test_accuracy = final_pass(state, passes);
    print(progress, q10p_line(test_accuracy) + "\n");
    files.write_results(cross_validation_block(epochs.epoch, test_accuracy));
    return {epochs, test_accuracy};
}

int run_trainer(TrainerState& state, const char* argument, Progress& progress) {
    // Start-up.
    const int32_t seed_offset = seed_offset_from(argument, state.settings.program);
    // Read once; a bad value stops the run before anything is loaded.
    state.settings.hold_out_test = test_held_out(state.settings.environment.quorel_hold_out_test);
    const RunLock lock(state.settings.run_dir);
    std::string results_name;
    int32_t max_epochs = 0;
    int32_t n_requested = 0;
    int32_t fold = 0;
    getdefs(state, results_name, max_epochs, n_requested, fold);
    if (max_epochs >= 1) {
        refuse_without_validation_proteins(state.data.sinout);
    }
    std::vector<std::string> targets{run_path(state.settings, results_name),
                                     run_path(state.settings, kManifestName),
                                     run_path(state.settings, kRunSummaryName)};
    for (const int number : kWeightFileNumbers) {
        targets.push_back(weight_path(state.settings, number));
    }
    put_back_unfinished_model(state, targets, progress);
    remove_dead_leftovers(targets);
    // Older versions wrote the results under one fixed temporary name; a run they left
    // unfinished left it behind. (A link of that name goes, its target stays.)
    unlink(run_path(state.settings, results_name + ".part").c_str());
    RunFiles files(state.settings, results_name, max_epochs >= 1);
    const char* stage = "while starting";
    try {
        netinit(state, seed_offset);
        stage = "while loading the proteins";
        setio(state);
        stop_if_asked(state);
        if (max_epochs >= 1) {
            refuse_without_validation_residues(state.data.sinout);
        }
        const std::string banner = banner_line() + "\n";
        print(progress, banner);
        files.write_results(banner);

        // Main phase.
        stage = "in the main phase";
        const PhasePasses passes{train_pass, predict_pass};
        progress.phase_started("main", max_epochs);
        const PhaseEpochs epochs = run_epochs(
            max_epochs, n_requested,
            hooks_for(
                state, passes, [&state, &files] { files.save_main(state); }, files, progress),
            progress);
        progress.clear();

        if (max_epochs >= 1) {
            files.reload_main(state.networks);
        } else {
            readwei(state, pointer_to(evaluation_manifest(state.settings)));
        }
        const double test_accuracy = final_pass(state, passes);
        print(progress, q10p_line(test_accuracy) + "\n");
        files.write_results(cross_validation_block(epochs.epoch, test_accuracy));

        stage = "in the filter phase";
        const PhaseResult filter = filter_phase(state, max_epochs, n_requested, files, progress);
        stop_if_asked(state);
        files.write_summary(state.settings,
                            run_summary_json(state, max_epochs, {epochs, test_accuracy}, filter));
    } catch (const StopAsked&) {
        progress.clear();
        const int signal = static_cast<int>(*state.settings.stop_signal);
        const std::string kept = files.salvage(state);
        const std::string folder =
            state.settings.run_dir.empty() ? "this folder" : state.settings.run_dir;
        stop_run(message_line("Stopped by " + signal_name(signal) + " " + stage +
                              ": the model and results in " + folder + " are as they were; " +
                              (kept.empty() ? std::string("no weights had been saved yet.")
                                            : "the best weights so far and the results so far "
                                              "are kept in " +
                                                  kept)),
                 signal_status(signal));
    }

    files.publish(state);
    return 0;
}

}  // namespace quorel
