// Made-up chains for the H-bond matrix predictor's tests: strands, loops and helices drawn from a
// seed, bridge partners by a planted rule, and the files of a data root that hold them.
#pragma once

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hbm/chains.h"
#include "hbm/pair_features.h"
#include "tests/support/files.h"
#include "tests/support/profile_files.h"

namespace hbm::testing {

using test_support::write_file;

inline constexpr char kLetters[] = "ARNDCQEGHILKMFPSTWYV";

// The planted rule: two neighbouring strands joined by a short coil loop (2 to 4 residues) pair
// as a hairpin, anti-parallel, the residues next to the loop first; strands with a helix between
// them never pair.
inline Chain planted_chain(const std::string& name, uint64_t seed) {
    std::mt19937_64 random(seed);
    const auto draw = [&random](int low, int high) {
        return low + static_cast<int>(random() % static_cast<uint64_t>(high - low + 1));
    };
    Chain chain;
    chain.name = name;
    chain.ss = "CC";
    std::vector<Strand> strands;
    std::vector<bool> hairpin_before;
    const int count = draw(3, 5);
    for (int s = 0; s < count; ++s) {
        const bool hairpin = s > 0 && random() % 3 != 0;
        if (s > 0) {
            chain.ss += hairpin ? std::string(static_cast<std::size_t>(draw(2, 4)), 'C')
                                : "CC" + std::string(static_cast<std::size_t>(draw(6, 10)), 'H') + "CC";
        }
        const int first = static_cast<int>(chain.ss.size());
        chain.ss += std::string(static_cast<std::size_t>(draw(3, 6)), 'E');
        strands.push_back({first, static_cast<int>(chain.ss.size()) - 1});
        hairpin_before.push_back(hairpin);
    }
    chain.ss += "CC";
    const std::size_t length = chain.ss.size();
    chain.partners.assign(length, {-1, -1});
    for (std::size_t s = 1; s < strands.size(); ++s) {
        if (!hairpin_before[s]) {
            continue;
        }
        const Strand& a = strands[s - 1];
        const Strand& b = strands[s];
        for (int t = 0; a.last - t >= a.first && b.first + t <= b.last; ++t) {
            const int i = a.last - t;
            const int j = b.first + t;
            chain.partners[static_cast<std::size_t>(i)][chain.partners[static_cast<std::size_t>(i)][0] < 0 ? 0 : 1] = j;
            chain.partners[static_cast<std::size_t>(j)][chain.partners[static_cast<std::size_t>(j)][0] < 0 ? 0 : 1] = i;
        }
    }
    for (std::size_t k = 0; k < length; ++k) {
        chain.letters += kLetters[random() % 20];
        std::array<double, kProfileValues> profile{};
        for (double& v : profile) {
            v = static_cast<double>(static_cast<int>(random() % 13) - 6);
        }
        chain.profile.push_back(profile);
    }
    // The whole-chain network's values (sin phi, cos phi, sin psi, cos psi, relative area): those
    // of the residue's class, with no draw, so that the chains above stay as they were.
    for (std::size_t k = 0; k < length; ++k) {
        const char c = chain.ss[k];
        chain.upstream.push_back(c == 'E'   ? std::array<float, 5>{-0.8f, 0.5f, 0.7f, -0.7f, 0.2f}
                                 : c == 'H' ? std::array<float, 5>{-0.85f, 0.5f, -0.7f, 0.7f, 0.3f}
                                            : std::array<float, 5>{-0.5f, -0.3f, 0.2f, 0.1f, 0.6f});
    }
    return chain;
}

inline std::vector<Chain> planted_chains(int count, uint64_t seed, const std::string& prefix = "c") {
    std::vector<Chain> chains;
    for (int c = 0; c < count; ++c) {
        chains.push_back(planted_chain(prefix + std::to_string(c + 1), seed * 1000 + static_cast<uint64_t>(c)));
    }
    return chains;
}

// The structure file: position, letter, chain, three-state class.
inline std::string structure_text(const Chain& chain) {
    std::string text;
    char buffer[64];
    for (std::size_t k = 0; k < chain.letters.size(); ++k) {
        std::snprintf(buffer, sizeof buffer, "%5zu %c A %c\n", k + 1, chain.letters[k], chain.ss[k]);
        text += buffer;
    }
    return text;
}

// The observed bridges file: position, letter, state, partners (1-based, 0 none), labels.
inline std::string bridges_text(const Chain& chain) {
    std::string text = "# pos aa ss bp1 bp2 label1 label2\n";
    char buffer[64];
    for (std::size_t k = 0; k < chain.letters.size(); ++k) {
        const std::array<int, 2>& p = chain.partners[k];
        std::snprintf(buffer, sizeof buffer, "%5zu %c %c %d %d %c %c\n", k + 1, chain.letters[k],
                      chain.ss[k] == 'C' ? '-' : chain.ss[k], p[0] + 1, p[1] + 1,
                      p[0] >= 0 ? 'A' : '-', p[1] >= 0 ? 'A' : '-');
        text += buffer;
    }
    return text;
}

// The upstream file of the chain's upstream values (the angles are not read here: 0).
inline std::string upstream_text(const Chain& chain) {
    std::string text = "# pos aa - phi psi relative_area sin_phi cos_phi sin_psi cos_psi area\n";
    char buffer[160];
    for (std::size_t k = 0; k < chain.letters.size(); ++k) {
        const std::array<float, 5>& u = chain.upstream[k];
        std::snprintf(buffer, sizeof buffer, "%5zu %c - %8.2f %8.2f %.4f %7.4f %7.4f %7.4f %7.4f %8.2f\n",
                      k + 1, chain.letters[k], 0.0, 0.0, static_cast<double>(u[4]),
                      static_cast<double>(u[0]), static_cast<double>(u[1]),
                      static_cast<double>(u[2]), static_cast<double>(u[3]), 100.0 * u[4]);
        text += buffer;
    }
    return text;
}

// Writes the chains' files under `root` (ending in "/") and a list of their names; returns the
// list's path.
inline std::string write_data(const std::string& root, const std::vector<Chain>& chains,
                              const std::string& list_name = "proteins.list") {
    std::string list;
    for (const Chain& chain : chains) {
        write_file(root + "new_prf/" + chain.name + ".mat",
                   test_support::profile_file_text(chain.letters, chain.profile));
        write_file(root + "dssp_data/" + chain.name, structure_text(chain));
        write_file(root + "observed/" + chain.name + ".bridges", bridges_text(chain));
        write_file(root + "uprout/" + chain.name + ".uprout", upstream_text(chain));
        list += chain.name + "\n";
    }
    write_file(root + list_name, list);
    return root + list_name;
}

}  // namespace hbm::testing
