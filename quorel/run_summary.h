// The summary of a complete run for programs to read: quorel.summary.json, put in place with the
// results file (and the model, in a training run). It holds what the results file and standard
// output show for people, and the three sets the run cut from the protein list, as data.
#pragma once

#include <cstdint>
#include <string>

#include "quorel/driver.h"
#include "quorel/records.h"

namespace quorel {

inline constexpr const char* kRunSummaryName = "quorel.summary.json";

// The summary's text, one JSON object and a line end:
//   "format" 1; "seed" (as printed), "max_epochs", "test_held_out";
//   "sets": "train", "validation", "test", each {"proteins", "residues", "lines": the protein
//     list's line numbers of its proteins, in set order};
//   "phases": "main", "filter", each {"epochs": [{"epoch", "train", "validation", "test"}, ...],
//     "epoch_value" (as the cross-validation block shows it), "stopped_early", "best_epoch" and
//     "best_validation" (null when no epoch improved), "test" (the test accuracy of the best
//     weights, as Q10P)}.
// Accuracies are fractions written so that they read back as the same doubles; one that is not
// a number (an empty set's) is null.
std::string run_summary_json(const TrainerState& state, int32_t max_epochs, const PhaseResult& main,
                             const PhaseResult& filter);

}  // namespace quorel
