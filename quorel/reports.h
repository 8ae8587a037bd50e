// Accuracy measure and result reports: the per-residue predictions are cleared before every
// pass (initphi) and turned into the accuracy of a residue range (calcerr); the report lines
// of the results file and of standard output are formed here.
#pragma once

#include <cstdint>
#include <string>

#include "quorel/records.h"

namespace quorel {

// Sets votes(r) = 0 for r = 1..n_residues; entries beyond n_residues are left as they are.
void initphi(TrainerState& state);

// Accuracy over residues first..last (1-based, inclusive) into misc.accuracy: the share of
// residues whose vote lies within 0.1 of its class_code. An empty range gives 0 / 0 (NaN).
void calcerr(TrainerState& state, int32_t first, int32_t last);

// The report lines, each without its newline.

// Banner: " -------------------brenvik-------------------".
std::string banner_line();

// Fixed-width epoch line of 48 characters: the epoch in 6 columns, then the training,
// validation and test accuracies, each after 2 blanks in 12 columns with 4 decimals. A value
// too wide for its field is a field of asterisks; a NaN accuracy is "NaN" right-aligned.
std::string epoch_line(int64_t epoch, double train, double valid, double test);

// Stop line of a phase that ends early: epoch, n_requested and the best validation accuracy.
std::string stop_line(int64_t epoch, int32_t n_requested, double best);

// " Q10P:" and the test accuracy after reloading the best weights.
std::string q10p_line(double test_accuracy);

// Cross-validation block: an empty line, "#Cross Validation", "#----------------", the epoch
// value and test accuracy, an empty line. Every line ends with '\n'.
std::string cross_validation_block(int64_t epoch, double test_accuracy);

// Filter heading: "#After filter" and "#------------", each line ending with '\n'.
std::string filter_heading();

}  // namespace quorel
