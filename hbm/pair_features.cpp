/*
 * Turns a chain and a pair of its strand residues into the numbers that the model weighs.
 * chain_features() does the work for single residues once per chain, and structural_features()
 * reads its tables to fill the part that depends on both residues. The weight layout is stated
 * twice, by the group table and by the offsets in structural_features(), and the two must agree.
 */
#include "hbm/pair_features.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace hbm {

namespace {

// A letter's place in this string is its index in the letter-pair weights, so reordering it would
// give the weights of stored models to other pairs.
constexpr const char* kStandardLetters = "ACDEFGHIKLMNPQRSTVWY";

// The bin of a value: the first k with value <= upper[k]; the last bin above them all.
template <std::size_t N>
int bin_of(double value, const std::array<double, N>& upper) {
    // A value equal to a bound stays in the lower bin: with the separation bounds, 8 gives bin 5
    // and 9 gives bin 6, while 161 passes them all and gives bin 11.
    for (std::size_t k = 0; k < N; ++k) {
        if (value <= upper[k]) {
            return static_cast<int>(k);
        }
    }
    return static_cast<int>(N);
}

// N bounds make N + 1 bins, the number at the end of each line, which must match the group sizes
// below.
constexpr std::array<double, 11> kSeparation = {1, 2, 3, 4, 5, 8, 12, 20, 40, 80, 160};  // 12
constexpr std::array<double, 6> kStrandsApart = {0, 1, 2, 3, 4, 7};                     // 7
constexpr std::array<double, 6> kLoop = {2, 4, 6, 10, 20, 50};                          // 7
constexpr std::array<double, 3> kHelix = {0, 5, 15};                                    // 4
constexpr std::array<double, 5> kLength = {1, 2, 3, 5, 8};                              // 6
constexpr std::array<double, 3> kEndDistance = {0, 1, 2};                               // 4
constexpr std::array<double, 4> kRegister = {0.5, 1.5, 2.5, 4};                         // 5
constexpr std::array<double, 4> kHairpin = {0, 1, 2, 4};                                // 5

// The sizes add up to kStructuralFeatures, 96. Bias and separation must stay first, because the
// separation set takes entries 0 and 1 of this table.
const std::vector<FeatureGroup> kStructuralGroups = {
    {"bias", 1},           {"separation", 12},         {"strands_apart", 7},
    {"loop_length", 7},    {"helix_between", 4},       {"helix_share", 1},
    {"length_earlier", 6}, {"length_later", 6},        {"end_distance_earlier", 4},
    {"end_distance_later", 4}, {"antiparallel_register", 5}, {"parallel_register", 5},
    {"hairpin_register", 5}, {"short_hairpin", 1},  {"apart_by_loop", 28},
};

}  // namespace

const char* feature_set_name(FeatureSet set) {
    return set == FeatureSet::full ? "pairs-full" : "pairs-separation";
}

bool feature_set_of(const std::string& name, FeatureSet& set) {
    if (name == "pairs-full") {
        set = FeatureSet::full;
        return true;
    }
    if (name == "pairs-separation") {
        set = FeatureSet::separation;
        return true;
    }
    return false;
}

std::vector<FeatureGroup> feature_groups(FeatureSet set, int window) {
    if (set == FeatureSet::separation) {
        return {kStructuralGroups[0], kStructuralGroups[1]};
    }
    std::vector<FeatureGroup> groups = kStructuralGroups;
    groups.push_back({"window_earlier", window * kWindowFeaturesPerPosition});
    groups.push_back({"window_later", window * kWindowFeaturesPerPosition});
    groups.push_back({"letter_pair", kLetterPairs});
    return groups;
}

int feature_count(FeatureSet set, int window) {
    int n = 0;
    for (const FeatureGroup& group : feature_groups(set, window)) {
        n += group.size;
    }
    return n;
}

std::vector<Strand> strands_of(const std::string& ss) {
    std::vector<Strand> strands;
    const int n = static_cast<int>(ss.size());
    for (int p = 0; p < n; ++p) {
        // A strand opens at its first residue and the next test extends it, so back() there has an
        // entry: "CEECE" gives 1..2 and 4..4.
        if (ss[p] == 'E' && (p == 0 || ss[p - 1] != 'E')) {
            strands.push_back({p, p});
        }
        if (ss[p] == 'E') {
            strands.back().last = p;
        }
    }
    return strands;
}

// Index 210 collects the pairs with a letter outside the 20. The others are numbered along the
// upper triangle: (1, 2) gives 20 - 0 + 1 = 21, and the last, (19, 19), gives 380 - 171 = 209.
int letter_pair_index(int a, int b) {
    if (a >= 20 || b >= 20) {
        return kLetterPairs - 1;
    }
    if (a > b) {
        std::swap(a, b);
    }
    // Pairs (a, b) with a <= b, row after row: row a starts after a rows of 20, 19, ... entries.
    return a * 20 - a * (a - 1) / 2 + (b - a);
}

ChainFeatures chain_features(const Chain& chain, int window) {
    ChainFeatures f;
    f.length = static_cast<int>(chain.ss.size());
    f.window = window;
    f.strands = strands_of(chain.ss);
    f.strand_of.assign(static_cast<std::size_t>(f.length), -1);
    for (std::size_t s = 0; s < f.strands.size(); ++s) {
        for (int p = f.strands[s].first; p <= f.strands[s].last; ++p) {
            f.strand_of[static_cast<std::size_t>(p)] = static_cast<int>(s);
            f.beta.push_back(p);
        }
    }
    // A running count with one extra entry: the helix residues in positions x..y are
    // helix_before[y + 1] - helix_before[x], without a scan.
    f.helix_before.assign(static_cast<std::size_t>(f.length) + 1, 0);
    for (int p = 0; p < f.length; ++p) {
        f.helix_before[static_cast<std::size_t>(p) + 1] =
            f.helix_before[static_cast<std::size_t>(p)] + (chain.ss[static_cast<std::size_t>(p)] == 'H');
    }
    f.letter_index.resize(static_cast<std::size_t>(f.length));
    for (int p = 0; p < f.length; ++p) {
        // strchr also finds the terminator when asked for a zero character, so a hit there must be
        // turned into index 20 too.
        const char* hit = std::strchr(kStandardLetters, chain.letters[static_cast<std::size_t>(p)]);
        f.letter_index[static_cast<std::size_t>(p)] =
            (hit != nullptr && *hit != '\0') ? static_cast<int>(hit - kStandardLetters) : 20;
    }
    const int per_residue = window * kWindowFeaturesPerPosition;
    f.windows.assign(static_cast<std::size_t>(f.length) * static_cast<std::size_t>(per_residue),
                     0.0);
    const int half = window / 2;
    for (int p = 0; p < f.length; ++p) {
        double* out = f.windows.data() + static_cast<std::size_t>(p) * per_residue;
        for (int w = 0; w < window; ++w) {
            double* cell = out + w * kWindowFeaturesPerPosition;
            // With window 5, position 0 has q = -2, -1, 0, 1, 2: the first two cells get the
            // outside flag and keep 0 elsewhere.
            const int q = p - half + w;
            if (q < 0 || q >= f.length) {
                cell[kProfileValues] = 1.0;
                continue;
            }
            for (int v = 0; v < kProfileValues; ++v) {
                cell[v] = 1.0 / (1.0 + std::exp(-chain.profile[static_cast<std::size_t>(q)][v]));
            }
            const char state = chain.ss[static_cast<std::size_t>(q)];
            cell[kProfileValues + 1 + (state == 'H' ? 0 : state == 'E' ? 1 : 2)] = 1.0;
        }
    }
    return f;
}

void structural_features(const ChainFeatures& f, int i, int j, FeatureSet set, double* out) {
    const int count = set == FeatureSet::full ? kStructuralFeatures : kSeparationFeatures;
    for (int k = 0; k < count; ++k) {
        out[k] = 0.0;
    }
    out[0] = 1.0;
    out[1 + bin_of(j - i, kSeparation)] = 1.0;
    if (set == FeatureSet::separation) {
        return;
    }
    // Both residues must lie in strands from here on, since strand_of is -1 elsewhere and serves
    // as an index.
    const int sa = f.strand_of[static_cast<std::size_t>(i)];
    const int sb = f.strand_of[static_cast<std::size_t>(j)];
    const Strand& a = f.strands[static_cast<std::size_t>(sa)];
    const Strand& b = f.strands[static_cast<std::size_t>(sb)];
    // k is the start of the current block in the order of the group table: 13, 20, 32, 44, then
    // 52.
    int k = 13;
    out[k + bin_of(sb - sa, kStrandsApart)] = 1.0;
    k += 7;
    const int length_a = a.last - a.first + 1;
    const int length_b = b.last - b.first + 1;
    if (sa != sb) {
        const int loop = b.first - a.last - 1;
        const int helix = f.helix_before[static_cast<std::size_t>(b.first)] -
                          f.helix_before[static_cast<std::size_t>(a.last) + 1];
        out[k + bin_of(loop, kLoop)] = 1.0;
        out[k + 7 + bin_of(helix, kHelix)] = 1.0;
        out[k + 11] = loop > 0 ? static_cast<double>(helix) / static_cast<double>(loop) : 0.0;
    }
    k += 12;
    out[k + bin_of(length_a, kLength)] = 1.0;
    out[k + 6 + bin_of(length_b, kLength)] = 1.0;
    k += 12;
    out[k + bin_of(std::min(i - a.first, a.last - i), kEndDistance)] = 1.0;
    out[k + 4 + bin_of(std::min(j - b.first, b.last - j), kEndDistance)] = 1.0;
    k += 8;
    if (sa != sb) {
        // Strands 10..14 and 18..22 have centres 12 and 20. The pair 13, 19 lies at +1 and -1 from
        // them, so its antiparallel register is 0 (bin 0) and its parallel one 2 (bin 2).
        const double centre_a = 0.5 * (a.first + a.last);
        const double centre_b = 0.5 * (b.first + b.last);
        out[k + bin_of(std::fabs((i - centre_a) + (j - centre_b)), kRegister)] = 1.0;
        out[k + 5 + bin_of(std::fabs((i - centre_a) - (j - centre_b)), kRegister)] = 1.0;
        // For the same pair the hairpin register is (14 - 13) - (19 - 18) = 0, and the loop of 3
        // residues sets the flag.
        if (sb == sa + 1) {
            out[k + 10 + bin_of(std::abs((a.last - i) - (j - b.first)), kHairpin)] = 1.0;
            out[k + 15] = (b.first - a.last - 1) <= 5 ? 1.0 : 0.0;
        }
        // Strands apart (1, 2, 3, 4 or more) crossed with the loop length bins.
        const int apart = std::min(sb - sa, 4) - 1;
        out[k + 16 + apart * 7 + bin_of(b.first - a.last - 1, kLoop)] = 1.0;
    }
}

}  // namespace hbm
