/*
 * Generates a random but repeatable protein as text: name, sequence, structure string, two rows of
 * partner numbers and a square matrix over the beta residues. One generator, seeded once, feeds
 * each step in turn, so adding or moving a draw changes all later output for the same seed.
 * Strands are kept as ranges of beta-residue numbers, which are the matrix's indices, not
 * positions in the sequence.
 */
#include "bench/HbmFileGenerator.h"

#include <cstdio>
#include <random>
#include <vector>

std::string makeHbmFile(int betaResidues, std::uint32_t seed, int minLength) {
    std::mt19937 rng(seed);
    auto uniform = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const char* residues = "ACDEFGHIKLMNPQRSTVWY";

    // Secondary structure: coil/helix linkers and strands until enough beta residues.
    std::string ss;
    std::vector<std::pair<int, int>> strands;  // beta-residue ranges, 0-based, inclusive
    int beta = 0;
    while (beta < betaResidues) {
        const int linker = uniform(2, 8);
        for (int i = 0; i < linker; ++i)
            ss += uniform(0, 2) == 0 ? 'H' : 'C';
        int len = uniform(2, 12);
        // Trims the last strand to fit and avoids leaving a single residue over: with 20 wanted,
        // 12 placed and len 7, one would remain, so len becomes 8.
        if (beta + len > betaResidues || betaResidues - beta - len == 1)
            len = betaResidues - beta;
        strands.push_back({beta, beta + len - 1});
        for (int i = 0; i < len; ++i)
            ss += uniform(0, 4) == 0 ? 'B' : 'E';
        beta += len;
    }
    ss += "CC";
    // Padding is coil, so the matrix size stays the same.
    if (static_cast<int>(ss.size()) < minLength) {
        ss.append(static_cast<std::size_t>(minLength) - ss.size(), 'C');
    }
    const int length = static_cast<int>(ss.size());
    std::string seq;
    for (int i = 0; i < length; ++i)
        seq += residues[uniform(0, 19)];

    // Low noise everywhere, then each strand pairs with one or two later strands nearby.
    std::vector<float> m(static_cast<std::size_t>(betaResidues) * betaResidues);
    std::uniform_real_distribution<float> noise(0.0f, 0.08f);
    for (float& v : m)
        v = noise(rng);
    for (std::size_t s = 0; s + 1 < strands.size(); ++s) {
        // The partner is one to three strands further on, held to the last strand.
        const std::size_t t = std::min(strands.size() - 1, s + 1 + uniform(0, 2));
        const bool parallel = uniform(0, 2) == 0;
        const auto [a0, a1] = strands[s];
        const auto [b0, b1] = strands[t];
        for (int k = 0; a0 + k <= a1 && b0 + k <= b1; ++k) {
            const int r = a0 + k;
            // For strands 0-3 and 4-6, k runs from 0 to 2: parallel pairs 0-4, 1-5, 2-6,
            // antiparallel 0-6, 1-5, 2-4.
            const int c = parallel ? b0 + k : b1 - k;
            const float v = std::uniform_real_distribution<float>(0.5f, 0.95f)(rng);
            m[static_cast<std::size_t>(r) * betaResidues + c] = v;
            m[static_cast<std::size_t>(c) * betaResidues + r] = v;
        }
    }

    std::string out = "gen" + std::to_string(seed) + "\n" + seq + "\n" + ss + "\n";
    char buf[32];
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < length; ++i) {
            // About nine in ten entries are 0; the rest are 1-based positions drawn without making
            // partners mutual.
            const int partner = uniform(0, 9) == 0 ? uniform(1, length) : 0;
            out += std::to_string(partner);
            out += i + 1 < length ? ' ' : '\n';
        }
    }
    for (int r = 0; r < betaResidues; ++r) {
        for (int c = 0; c < betaResidues; ++c) {
            const int n = std::snprintf(buf, sizeof buf, "%.4f",
                                        m[static_cast<std::size_t>(r) * betaResidues + c]);
            out.append(buf, static_cast<std::size_t>(n));
            out += c + 1 < betaResidues ? ' ' : '\n';
        }
    }
    return out;
}
