// Training driver and filter phase: start-up, the main phase, the filter phase and the
// reports of a whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "records.h"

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
// range, ends the run with a read error (exit status 1).
int32_t seed_offset_from(const char* argument);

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

    // Enabled exactly when standard error is a terminal.
    static bool stderr_is_terminal();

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
};

// Runs epochs 1..max_epochs: each epoch is reported; a validation accuracy strictly greater
// than the best so far saves the weights; kStallLimit epochs in a row without one write the
// stop line (epoch, n_requested, best) and end the loop.
PhaseEpochs run_epochs(int32_t max_epochs, int32_t n_requested, const PhaseHooks& hooks,
                       Progress& progress);

// ---- Results file ---------------------------------------------------------------------------

// The results file. It is written under the name <path>.part while the run goes on (each line
// reaches the disk as it is written) and renamed over <path> when the run completes, so a run
// that fails leaves the results of the last complete run in place. A failed write ends the run
// with a write error.
class ResultsFile {
  public:
    explicit ResultsFile(std::string path);
    // Without commit() the partial file is removed.
    ~ResultsFile();
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;

    // Appends text made of whole lines.
    void write(const std::string& text);
    // Flushes the file to disk and renames it over the results file.
    void commit();

    const std::string& path() const { return path_; }
    const std::string& part_path() const { return part_path_; }

  private:
    std::string path_;
    std::string part_path_;
    std::FILE* file_ = nullptr;
};

// ---- Whole run ------------------------------------------------------------------------------

// Refuses (before training) a run with max_epochs >= 1 whose validation set holds no protein:
// no epoch could improve, so no weights would ever be saved.
void refuse_without_validation_proteins(const TrainerState& state);
// The same for a validation set whose proteins hold no residue (after loading).
void refuse_without_validation_residues(const TrainerState& state);

// Filter phase: the filter heading, the filter epochs on the main network's outputs in
// net_out, the reload of the best filter weights, the final pass, the Q10P line and the
// cross-validation block. Epoch lines go to the results file only.
void filter_phase(TrainerState& state, int32_t max_epochs, int32_t n_requested,
                  ResultsFile& results, Progress& progress);

// A whole run in state.run_dir (the current directory when empty) with the per-protein files
// under state.data_root: start-up, main phase, filter phase. `argument` is the first
// command-line argument or nullptr. Returns the exit status 0; every failure ends the run with
// TrainerStop.
int run_trainer(TrainerState& state, const char* argument, Progress& progress);

}  // namespace quorel
