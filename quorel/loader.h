// Loader of the per-protein input files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorel/records.h"

namespace quorel {

// Loads every protein of sinout in set order from state.settings.data_root: the structure file
// dssp_data/<name>, the profile file new_prf/<name>.mat (3 header lines) and the upstream file
// uprout/<name>.uprout (1 header line), read in lock-step, one line of each per residue. Fills
// filin and edges, the residue ranges of sinout, and sizes neurons.net_out and filout.votes to
// the residues loaded. A missing structure file gives an empty protein (with a warning on
// standard error); a letter mismatch, an unknown class letter, or a missing or short profile or
// upstream header ends the run.
void setio(TrainerState& state);

// How a load treats missing structure files and unreadable lines.
struct LoadOptions {
    // false (the trainer): a protein without a structure file has no residues. true (for
    // predicting proteins of unknown structure): such a protein is read from its profile and
    // upstream files alone; its residue letters come from the profile file (still checked
    // against the upstream file), and its residues have no known class: class_targets
    // (0, 0, 0) and class_code 0.0, which lies within 0.1 of no class value. Its upstream
    // line of each residue is read before the profile line, so the upstream file's end ends
    // the protein and lines after the residues of the profile file are never read.
    bool structure_optional = false;
    // Write the warnings (a missing structure file, a line that ends a protein because it does
    // not read) on standard error.
    bool warnings = true;
    // The program named in the warnings; the one about residue letters outside the 20 standard
    // amino acids is written once per protein on standard error whatever `warnings` says.
    std::string program = "quorel";
};

// The warning for a protein whose residue letters lie outside the 20 standard amino acids
// (ACDEFGHIKLMNPQRSTVWY), e.g.
//   quorel: warning: protein q101A has 3 residues with non-standard letters: B 1, X 2
// "" when every letter is standard.
std::string residue_letter_warning(const std::string& program, const std::string& name,
                                   const std::string& letters);

// What a load found for one protein, in set order.
struct LoadedProtein {
    int32_t first_row = 1;  // row of its first residue (1-based)
    int32_t residues = 0;
    bool has_structure = true;  // false: read without a structure file, no class known
    // Residue letters in chain order: those of the structure file, or of the profile file when
    // there is none.
    std::string letters;
    // Empty when the protein ended at the end of one of its files; otherwise the read error of
    // the line that ended it.
    std::string ended_by;
};

// setio with the given options; `proteins` receives one entry per protein of sinout.
void setio(TrainerState& state, const LoadOptions& options, std::vector<LoadedProtein>& proteins);

}  // namespace quorel
