// Training driver and filter phase: start-up, the main phase, the filter phase and the
// reports of a whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/safe_save.h"
#include "quorel/records.h"

namespace quorel {

// Seed offset when the command line holds no argument.
inline constexpr int32_t kDefaultSeedOffset = 7;
// Epochs in a row without a better validation accuracy that end a phase.
inline constexpr int32_t kStallLimit = 101;
// Best validation accuracy at the start of each phase.
inline constexpr double kStartBest = -20.0;

// The seed offset from the first command-line argument (nullptr when there is none): one real
// read free-format from the text and rounded to the nearest whole number, halves away from
// zero. Text that does not read as a number, or whose rounded value lies outside the 32-bit
// range, ends the run with a read error (exit status 1) that shows `program`'s command line.
int32_t seed_offset_from(const char* argument, const std::string& program = "quorel");

// ---- Progress line --------------------------------------------------------------------------

// What the progress line shows.
struct ProgressStatus {
    std::string phase;  // "main" or "filter"
    int64_t epoch = 0;  // epoch running now
    int32_t max_epochs = 0;
    double last_valid = 0.0;  // validation accuracy of the last finished epoch
    double best = 0.0;        // best validation accuracy so far
    int64_t best_epoch = 0;   // its epoch; 0 while no epoch has finished
    double seconds_per_epoch = 0.0;
};

// The text of the progress line, e.g.
//   main   epoch 12/3000  validation 0.6123  best 0.6234 (epoch 9)  3.21 s/epoch
std::string progress_text(const ProgressStatus& status);

// One self-updating line on standard error for people watching a run. When disabled (standard
// error is no terminal) it writes nothing and reads no clock.
class Progress {
  public:
    explicit Progress(bool enabled) : enabled_(enabled) {}
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void phase_started(const std::string& phase, int32_t max_epochs);
    void epoch_started(int64_t epoch);
    void epoch_ended(double valid, double best, int64_t best_epoch);
    // Removes the line (before other output reaches the terminal).
    void clear();

  private:
    void show();

    bool enabled_;
    bool shown_ = false;
    ProgressStatus status_;
    int64_t epochs_done_ = 0;
    std::chrono::steady_clock::time_point phase_start_{};
};

// ---- Epoch loop of a phase ------------------------------------------------------------------

struct EpochAccuracies {
    double train = 0.0;
    double valid = 0.0;
    double test = 0.0;
};

// How a phase runs one epoch and where its reports go.
struct PhaseHooks {
    std::function<EpochAccuracies(int64_t epoch)> run_epoch;
    std::function<void()> save_best;                       // outwei or outweif
    std::function<void(const std::string&)> epoch_report;  // the epoch line, with '\n'
    std::function<void(const std::string&)> stop_report;   // the stop line, with '\n'
};

struct PhaseEpochs {
    // Epoch value of the cross-validation block: the epoch at which the phase stopped early,
    // max_epochs + 1 when the loop ran out, 1 when no epoch ran.
    int64_t epoch = 1;
    double best = kStartBest;
    int64_t best_epoch = 0;  // 0 when no epoch improved
    bool stopped_early = false;
    std::vector<EpochAccuracies> accuracies;  // of epochs 1, 2, ... as they ran
};

// What a phase gives: its epochs and the test accuracy of its final pass with the best weights.
struct PhaseResult {
    PhaseEpochs epochs;
    double test_accuracy = 0.0;
};

// Runs epochs 1..max_epochs: each epoch is reported; a validation accuracy strictly greater
// than the best so far saves the weights; kStallLimit epochs in a row without one write the
// stop line (epoch, n_requested, best) and end the loop.
PhaseEpochs run_epochs(int32_t max_epochs, int32_t n_requested, const PhaseHooks& hooks,
                       Progress& progress);

// ---- The run's files --------------------------------------------------------------------

// What a run leaves for the user: the results file, the run's summary and, in a training run,
// the five weight files and the model manifest. All of them are the run's own pending files
// (safe_save.h) until the run completes: the best weights go to the run's own copies and are
// reloaded from there, the results file grows line by line as "quorel.valdav.part-<pid>-<six>",
// the summary is written at the end. A complete run puts them in place as one group, the
// manifest last; a run that fails or is stopped leaves the previous model and results as they
// were.
class RunFiles {
  public:
    // `trains`: the run saves weights (max_epochs >= 1); otherwise only the results file and
    // the summary are written.
    RunFiles(const RunSettings& settings, const std::string& results_name, bool trains);

    // Appends text made of whole lines to the results file.
    void write_results(const std::string& text) { results_.append(text); }
    // The run's summary (run_summary.h), written whole at the end of the run and put in place
    // with the results file.
    void write_summary(const RunSettings& settings, const std::string& text);
    // outwei and outweif into the run's own copies.
    void save_main(const TrainerState& state);
    void save_filter(const TrainerState& state);
    // readwei and readweif from the run's own copies.
    void reload_main(TrainedNetworks& networks) const;
    void reload_filter(TrainedNetworks& networks) const;
    // Puts the files in place; the manifest (training runs) records the seed, gain and
    // decay_scale of `state`.
    void publish(const TrainerState& state);
    // Moves the weights saved so far and the results so far into a new folder of the run
    // folder, "quorel-interrupted-<pid>", with a manifest of what it holds. Returns its path,
    // or "" when no weights had been saved.
    std::string salvage(const TrainerState& state);

  private:
    bool trains_;
    secstruct::PendingFile results_;
    std::unique_ptr<secstruct::PendingFile> summary_;
    std::array<std::unique_ptr<secstruct::PendingFile>, 5> weights_;  // by kWeightFileNumbers
    std::array<std::string, 5> texts_;                     // their last saved texts
};

// ---- Whole run ------------------------------------------------------------------------------

// Refuses (before training) a run with max_epochs >= 1 whose validation set holds no protein:
// no epoch could improve, so no weights would ever be saved.
void refuse_without_validation_proteins(const Sinout& sinout);
// The same for a validation set whose proteins hold no residue (after loading).
void refuse_without_validation_residues(const Sinout& sinout);

// Filter phase: the filter heading, the filter epochs on the main network's outputs in
// net_out, the reload of the best filter weights, the final pass, the Q10P line and the
// cross-validation block. Epoch lines go to the results file only.
PhaseResult filter_phase(TrainerState& state, int32_t max_epochs, int32_t n_requested, RunFiles& files,
                  Progress& progress);

// A whole run in state.settings.run_dir (the current directory when empty) with the per-protein
// files under state.settings.data_root: start-up, main phase, filter phase. `argument` is the first
// command-line argument or nullptr. The run holds the folder's run lock (safe_save.h) from
// start to end. Returns the exit status 0; every failure ends the run with a Stop. When
// state.settings.stop_requested() the run stops at the next residue, keeps the weights saved so far
// in a salvage folder and ends with a Stop: one line and status 128 + the signal's number. In
// evaluation (max_epochs < 1) the weight files are checked against the folder's model manifest
// unless QUOREL_IGNORE_MANIFEST (of state.settings.environment) is set to a value other than 0.
int run_trainer(TrainerState& state, const char* argument, Progress& progress);

}  // namespace quorel
