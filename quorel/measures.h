// Accuracy measures of three-state predictions: the confusion table with Q3, the per-class
// shares and Matthews' correlation coefficient, and the segment overlap measure SOV (the 1999
// definition). Classes are indexed in the trainer's order E, C, H.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorel {

// Class letters by index: 0 E, 1 C, 2 H.
inline constexpr std::string_view kClassLetters = "ECH";

// Index of a class letter, -1 for any other character.
int class_index(char letter);

// Class letter of a class value (E -0.6, C -0.2, H 0.5): the class whose value lies within 0.1,
// as the accuracy measure compares them; '-' for a value near none (a residue of unknown class).
char class_of_value(double value);

// counts[o][p]: residues of observed class o predicted as class p.
struct Confusion {
    std::array<std::array<int64_t, 3>, 3> counts{};

    // Adds one residue; letters that are not E, C or H are passed over.
    void add(char observed, char predicted);
    int64_t total() const;
    int64_t correct() const;
};

// Share of residues predicted right; NaN for an empty table.
double q3(const Confusion& table);

// The measures of one class k against the other two. A share or a coefficient that would divide
// by zero is NaN.
struct ClassMeasures {
    int64_t observed = 0;   // residues of class k
    int64_t predicted = 0;  // residues predicted as k
    int64_t right = 0;      // residues of class k predicted as k
    double found = 0.0;     // right / observed: the share of the class's residues found
    double precise = 0.0;   // right / predicted: the share of the predictions that are right
    // (tp tn - fp fn) / sqrt((tp + fp)(tp + fn)(tn + fp)(tn + fn))
    double mcc = 0.0;
};

ClassMeasures class_measures(const Confusion& table, int k);

// SOV sums over any number of chains: for every class k, the score
//   sum over pairs (s1, s2) of an observed segment s1 and a predicted segment s2 of class k that
//   share at least one residue: (minov + delta) / maxov * len(s1)
// and the normalisation N(k), which counts len(s1) once for every such pair and once for every
// observed segment of class k that no predicted segment of k overlaps. A segment is a maximal
// run of one class; minov is the length of the overlap, maxov the length from the first residue
// of either segment to the last of either, and
//   delta = min(maxov - minov, minov, floor(len(s1) / 2), floor(len(s2) / 2)).
// SOV(k) = score(k) / N(k) and SOV = the sum of the scores over the sum of the N(k), as
// fractions from 0 to 1 (the literature multiplies by 100).
struct Sov {
    std::array<double, 3> score{};
    std::array<int64_t, 3> norm{};

    // Adds one chain: the observed and the predicted class letters, residue by residue. Both
    // strings must have the same length and hold only E, C and H.
    void add_chain(std::string_view observed, std::string_view predicted);
    // NaN when no residue of the class (of any class, for overall) has been observed.
    double of_class(int k) const;
    double overall() const;
};

}  // namespace quorel
