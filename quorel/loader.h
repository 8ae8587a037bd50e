// Loader of the per-protein input files.
#pragma once

#include <string>

#include "records.h"

namespace quorel {

// The data root from the value of QUOREL_DATA_ROOT: the current directory ("./") when unset or
// empty; a missing trailing "/" is added.
std::string quorel_data_root(const char* value);
// The same, read from the environment.
std::string quorel_data_root();

// Loads every protein of sinout in set order from state.data_root: the structure file
// dssp_data/<name>, the profile file new_prf/<name>.mat (3 header lines) and the upstream file
// uprout/<name>.uprout (1 header line), read in lock-step, one line of each per residue. Fills
// filin and edges, the residue ranges of sinout, and sizes neurons.net_out and filout.votes to
// the residues loaded. A missing structure file gives an empty protein (with a warning on
// standard error); a letter mismatch, an unknown class letter, or a missing or short profile or
// upstream header ends the run.
void setio(TrainerState& state);

}  // namespace quorel
