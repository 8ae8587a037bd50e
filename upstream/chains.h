// The per-protein inputs of the upstream predictor: the protein list, the profile file and the
// observed file (backbone angles and accessible surface area per residue), and the upstream file
// it writes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/profile_file.h"
#include "common/residue_areas.h"

namespace upstream {

using secstruct::kProfileValues;
// An angle of an observed file with this value is undefined (chain ends, breaks); any other
// value must lie in [-180, 180].
inline constexpr double kUndefinedAngle = 360.0;

// One residue of a chain.
struct Residue {
    char letter = ' ';
    std::array<double, kProfileValues> profile{};  // the profile file's 20 values
    // Observed values (training only): angles in degrees or kUndefinedAngle, area in square
    // angstroms.
    double phi = kUndefinedAngle;
    double psi = kUndefinedAngle;
    double area = 0.0;
};

struct Chain {
    std::string name;
    std::vector<Residue> residues;
};

// The maximum accessible surface area of a residue letter: the trainer's, from the one table
// (common/residue_areas.tsv), with its rule for a letter outside it.
using secstruct::maximum_area;

// A chain of a profile already read, without observed values.
Chain chain_of_profile(const secstruct::Profile& profile);

// A chain from its profile file alone (secstruct::read_profile_file).
Chain read_profile_chain(const std::string& root, const std::string& name);

// A chain for training: its observed file (root + "observed/" + name + ".uprout", the layout
// of an upstream file) and its profile file read in lock-step, one line of each per residue; the
// observed file's end ends the chain. Returns nothing, after a warning on standard error naming
// the file, when the observed file does not exist. A missing profile file or a short header ends
// the run; a line of either file that does not read ends the chain with a warning (the trainer's
// rule); residue letters that differ, an angle outside [-180, 180] that is not 360, a negative
// area or a value that is not finite end the run naming the file and line. Warnings begin with
// "PROGRAM: warning: ", `program` being the name the program runs under.
std::optional<Chain> read_training_chain(const std::string& root, const std::string& name,
                                         const std::string& program);

// What the predictor gives for one residue.
struct UpstreamValues {
    double phi = 0.0;            // degrees, (-180, 180]
    double psi = 0.0;            // degrees, (-180, 180]
    double relative_area = 0.0;  // area / maximum_area(letter), clipped to [0, 1]
    double sin_phi = 0.0, cos_phi = 0.0, sin_psi = 0.0, cos_psi = 0.0;  // network outputs
    double area = 0.0;           // square angstroms
};

// The text of an upstream file: a header line, then per residue the position, the letter, "-",
// and eight numbers: phi, psi, the relative area, sin phi, cos phi, sin psi, cos psi (the
// network's outputs) and the area.
std::string upstream_file_text(const Chain& chain, const std::vector<UpstreamValues>& values);

// The values as the upstream file holds them: each at the decimals it is written with, as a
// reader of that file reads them back; what the networks that read upstream files are given.
std::vector<UpstreamValues> as_written(const std::vector<UpstreamValues>& values);

}  // namespace upstream
