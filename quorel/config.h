// Run configuration and protein-set split: getdefs reads quorel.in and the protein list and
// forms the training, validation and test sets; plst orders the list for the chosen test block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorel/records.h"

namespace quorel {

inline constexpr const char* kRunStem = "quorel";

// Nearest integer, halves away from zero: x + 0.5 truncated for x >= 0, x - 0.5 truncated
// otherwise.
int32_t nint(double x);

// Reads quorel.in (ten lines) and the protein list it names, both from the run directory, and
// fills learn, misc.test_fraction, dcays.decay_scale and sinout (counts, protein_order,
// protein_names). Returns the results file name "quorel.valdav" and configuration lines 1, 2
// and 8. A missing or short file, a value of the wrong type, a test_fraction outside 0..1 or a
// fold whose test block does not lie inside the proteins used ends the run (Stop).
void getdefs(TrainerState& state, std::string& results_file, int32_t& max_epochs,
             int32_t& n_requested, int32_t& fold);

// Fills protein_order (resized to n_proteins) with the list lines in set order: the lines
// outside the test block in list order, then the n_test lines of the block ending at line
// NINT((fold * test_fraction) * n_proteins). Reads misc.test_fraction.
void plst(const TrainerState& state, int32_t n_proteins, int32_t n_trainval, int32_t n_test,
          int32_t fold, std::vector<int32_t>& protein_order);

}  // namespace quorel
