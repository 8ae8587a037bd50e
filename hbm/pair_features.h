// The pair features of the H-bond matrix predictor.
//
// For every pair of strand residues i < j of a chain (positions along the chain; strands are the
// maximal runs of 'E' of the three-state string, as sheetpair cuts them) the predictor computes
// the probability that DSSP finds them bridge partners, by logistic regression on:
//  - structural features of the pair (one-hot bins unless said otherwise): the bias; the
//    separation j - i; how many strands apart they are (0: the same strand); for two strands the
//    loop between them (its length, its helix residues and their share), the lengths of the two
//    strands, the two registers of the pair (antiparallel: (i - centre A) + (j - centre B),
//    parallel: (i - centre A) - (j - centre B)), and for neighbouring strands the hairpin
//    register (end A - i) - (j - start B) and a flag for a short loop (at most 5 residues),
//    and the strands apart (1, 2, 3, 4 or more) crossed with the loop length bins;
//    for any pair each residue's distance from its strand's nearer end;
//  - a window of `window` residues around i and another around j: per position the 20 profile
//    values mapped by 1/(1+e^-x), a flag for a position outside the chain, and the position's
//    three-state class (H, E, C one-hot), with separate weights for the earlier and the later
//    residue;
//  - the unordered pair of the two residue letters (210 pairs of the 20 standard letters, and one
//    weight for any pair with another letter).
// The feature set "pairs-separation" keeps only the bias and the separation bins: the baseline
// that knows nothing but how far apart two strand residues lie.
//
// Sums run in a fixed order with 64-bit floats, so a model gives the same bits on every build.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "hbm/chains.h"

namespace hbm {

enum class FeatureSet { full, separation };

// The name of a feature set as the model file records it, and back (false: not known).
const char* feature_set_name(FeatureSet set);
bool feature_set_of(const std::string& name, FeatureSet& set);

// One named block of weights, in the order of the weight vector.
struct FeatureGroup {
    std::string name;
    int size = 0;
};
std::vector<FeatureGroup> feature_groups(FeatureSet set, int window);
int feature_count(FeatureSet set, int window);

// Sizes of the parts of the weight vector: the structural features first, then the window of
// the earlier residue, the window of the later one, then the letter pairs.
inline constexpr int kStructuralFeatures = 96;
inline constexpr int kSeparationFeatures = 13;  // bias and separation bins
inline constexpr int kWindowFeaturesPerPosition = kProfileValues + 1 + 3;
inline constexpr int kLetterPairs = 211;

// A strand: first and last residue (0-based), its number (0-based) in chain order.
struct Strand {
    int first = 0;
    int last = 0;
};

// What the features of a chain's pairs need, computed once per chain.
struct ChainFeatures {
    int length = 0;
    std::vector<Strand> strands;
    std::vector<int> strand_of;     // per residue: its strand's number, -1 outside strands
    std::vector<int> beta;          // the strand residues in chain order (sheetpair's rows)
    std::vector<int> helix_before;  // per position p: helix residues among 0..p-1 (length + 1)
    std::vector<int> letter_index;  // per residue: 0..19 for a standard letter, 20 otherwise
    int window = 0;
    // Per residue the window features (window x kWindowFeaturesPerPosition), residue after
    // residue.
    std::vector<double> windows;
};

ChainFeatures chain_features(const Chain& chain, int window);

// The strands of a three-state string.
std::vector<Strand> strands_of(const std::string& ss);

// The structural features of the pair i < j (residue indices, both in strands); `set` decides
// how many are written (kStructuralFeatures or kSeparationFeatures).
void structural_features(const ChainFeatures& features, int i, int j, FeatureSet set,
                         double* out);

// The index of the unordered letter pair of two residues, 0..kLetterPairs-1.
int letter_pair_index(int a, int b);

}  // namespace hbm
