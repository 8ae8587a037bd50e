// Made-up chains for the upstream predictor's tests: profile and observed files with a rule
// that ties the observed values to the profile, and a runner for the program.
#pragma once


#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/profile_files.h"
#include "tests/support/run_program.h"
#include "upstream/chains.h"

namespace upstream::testing {

using test_support::write_file;

inline constexpr char kLetters[] = "ARNDCQEGHILKMFPSTWYV";

// The planted rule: phi follows the residue's own first profile value, psi the second value of
// the next residue (undefined at the chain's last residue, like phi at its first), the relative
// area the logistic of the residue's third value.
inline Residue planted_residue(const std::vector<Residue>& chain, std::size_t k) {
    Residue r = chain[k];
    r.phi = k == 0 ? kUndefinedAngle : -90.0 + 50.0 * std::tanh(r.profile[0] / 2.0);
    r.psi = k + 1 == chain.size() ? kUndefinedAngle
                                  : 120.0 * std::tanh(chain[k + 1].profile[1] / 2.0);
    r.area = maximum_area(r.letter) / (1.0 + std::exp(-r.profile[2] / 2.0));
    return r;
}

// `count` chains of `length` residues with whole profile values from -6 to 6, drawn from
// `seed`, their observed values following the planted rule.
inline std::vector<Chain> planted_chains(int count, int length, uint64_t seed,
                                         const std::string& prefix = "p") {
    std::mt19937_64 random(seed);
    std::vector<Chain> chains;
    for (int c = 0; c < count; ++c) {
        Chain chain;
        chain.name = prefix + std::to_string(c + 1);
        for (int k = 0; k < length; ++k) {
            Residue r;
            r.letter = kLetters[random() % 20];
            for (double& v : r.profile) {
                v = static_cast<double>(static_cast<int>(random() % 13) - 6);
            }
            chain.residues.push_back(r);
        }
        std::vector<Residue> planted;
        for (std::size_t k = 0; k < chain.residues.size(); ++k) {
            planted.push_back(planted_residue(chain.residues, k));
        }
        chain.residues = planted;
        chains.push_back(chain);
    }
    return chains;
}

// The profile file of a chain (profile_files.h).
inline std::string profile_text(const Chain& chain) {
    std::string letters;
    std::vector<std::array<double, kProfileValues>> profile;
    for (const Residue& residue : chain.residues) {
        letters += residue.letter;
        profile.push_back(residue.profile);
    }
    return test_support::profile_file_text(letters, profile);
}

// The observed file of a chain: the upstream file's layout, undefined angles 360.
inline std::string observed_text(const Chain& chain) {
    std::string text = "# pos aa - phi psi (5 unused) asa: observed\n";
    char buffer[128];
    for (std::size_t k = 0; k < chain.residues.size(); ++k) {
        const Residue& r = chain.residues[k];
        std::snprintf(buffer, sizeof buffer, "%5zu %c - %8.2f %8.2f 0 0 0 0 0 %8.2f\n", k + 1,
                      r.letter, r.phi, r.psi, r.area);
        text += buffer;
    }
    return text;
}

// Writes the chains' profile and observed files under `root` (ending in "/") and a list of
// their names; returns the list's path.
inline std::string write_data(const std::string& root, const std::vector<Chain>& chains,
                              const std::string& list_name = "proteins.list",
                              bool observed = true) {
    std::string list;
    for (const Chain& chain : chains) {
        write_file(root + "new_prf/" + chain.name + ".mat", profile_text(chain));
        if (observed) {
            write_file(root + "observed/" + chain.name + ".uprout", observed_text(chain));
        }
        list += chain.name + "\n";
    }
    write_file(root + list_name, list);
    return root + list_name;
}

// Runs quorel-upstream with `args` and the data root `root`, in the folder `scratch`.
inline test_support::ProgramResult run_upstream(const std::string& scratch, const std::string& root,
                                                const std::vector<std::string>& args) {
    test_support::ProgramRun run;
    run.program = UPSTREAM_BINARY;
    run.args = args;
    run.cwd = scratch;
    run.env["QUOREL_DATA_ROOT"] = root;
    return test_support::run_program(run);
}

}  // namespace upstream::testing
