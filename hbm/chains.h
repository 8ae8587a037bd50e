// The per-protein inputs of the H-bond matrix predictor: a chain's profile, its three-state
// secondary structure and, for training, its observed bridge partners; the matrix file it writes.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/profile_file.h"

namespace hbm {

using secstruct::kProfileValues;

// One chain as the predictor sees it. Residues are numbered 0..L-1 here; files number them 1..L.
struct Chain {
    std::string name;
    std::string letters;                                  // residue letters, the profile file's
    std::vector<std::array<double, kProfileValues>> profile;  // the profile file's 20 values
    // Three-state secondary structure, one letter per residue: 'H' helix, 'E' strand, 'C' coil.
    std::string ss;
    // Observed bridge partners (training only): up to two 0-based residue indices per residue,
    // -1 for none. Empty when unknown.
    std::vector<std::array<int, 2>> partners;
    // The whole-chain network's values per residue as the upstream file holds them (values 4-7
    // and 3 of its lines): sin phi, cos phi, sin psi, cos psi, relative area. Only the pair
    // network reads them; empty when not read.
    std::vector<std::array<float, 5>> upstream;
};

// The three-state letter of a secondary-structure letter, as sheetpair classes it: G, H, I
// helix; E, B strand; any other character coil.
char three_state(char letter);

// A chain of the letters and profile of a profile already read; its ss is empty.
Chain chain_of_profile(const secstruct::Profile& profile);

// The chain's letters and profile from its profile file (secstruct::read_profile_file). Its ss is
// empty.
Chain read_profile(const std::string& root, const std::string& name);

// The three-state string of the structure file root + "dssp_data/" + name, read as the trainer
// reads it (token 2 the residue letter, token 4 the class letter H, E or C; the end of the file
// or a line that does not read ends it). Its letters must agree with `chain`'s, residue by
// residue; it may not be longer than the chain, and a shorter one is an error too (a structure
// file that ends early cannot give the string of the whole chain). Errors end the run naming the
// file and line.
std::string read_structure_ss(const std::string& root, const Chain& chain);

// The three-state strings of a FASTA-style file: records ">NAME [remark]" followed by lines
// holding the string (blanks ignored); letters H, E, C (any other letter, a record without a
// name, or a name given twice ends the run naming the file and line).
std::map<std::string, std::string> read_ss_fasta(const std::string& path);

// A chain for training: its profile, and the observed file root + "observed/" + name +
// ".bridges" (a header line, then per residue the position, the letter, DSSP's eight-state
// letter, two bridge partners as positions 1..L, 0 for none, and two labels), which gives ss
// (three-state) and partners. Returns nothing, after a warning on standard error naming the
// file, when the observed file does not exist. A residue line that does not read, a position out
// of order, a partner out of range, letters that disagree with the profile or a length that
// differs from it end the run naming the file and line. The warning begins with
// "PROGRAM: warning: ", `program` being the name the program runs under.
std::optional<Chain> read_training_chain(const std::string& root, const std::string& name,
                                         const std::string& program);

// Reads root + "uprout/" + chain.name + ".uprout" (a header line, then per residue the position,
// the letter, "-" and eight numbers: phi, psi, relative area, sin phi, cos phi, sin psi, cos psi,
// area) into chain.upstream. Its letters must be the chain's and it must hold every residue; a
// line that does not read, another letter or another length end the run naming the file and line.
void read_upstream_values(const std::string& root, Chain& chain);

}  // namespace hbm
