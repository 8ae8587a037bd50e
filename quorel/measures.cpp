/*
 * Scores three-state predictions in two independent ways: residue by residue from a table of
 * counts, and segment by segment from running sums. Both turn letters into indices with
 * class_index, whose -1 keeps unknown letters out of the sums. Callers add residues or chains
 * first and ask for ratios afterwards; each ratio is worked out anew from the sums, so more data
 * can still follow.
 */
#include "quorel/measures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quorel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN keeps "nothing to count" apart from "none right": share(0, 5) is 0.0, share(0, 0) is NaN.
double share(int64_t part, int64_t whole) {
    return whole == 0 ? kNaN : static_cast<double>(part) / static_cast<double>(whole);
}

// A maximal run of one class: residues first..last (0-based, inclusive).
struct Segment {
    int64_t first;
    int64_t last;
    int k;
    int64_t length() const { return last - first + 1; }
};

// One scan extends the last segment or opens a new one. Other letters form segments with k = -1
// and so split their neighbours: "EEXE" gives E at 0..1, -1 at 2..2 and E at 3..3.
std::vector<Segment> segments_of(std::string_view classes) {
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const int k = class_index(classes[i]);
        if (!segments.empty() && segments.back().k == k &&
            segments.back().last == static_cast<int64_t>(i) - 1) {
            segments.back().last = static_cast<int64_t>(i);
        } else {
            segments.push_back({static_cast<int64_t>(i), static_cast<int64_t>(i), k});
        }
    }
    return segments;
}

}  // namespace

int class_index(char letter) {
    const std::size_t k = kClassLetters.find(letter);
    return k == std::string_view::npos ? -1 : static_cast<int>(k);
}

char class_of_value(double value) {
    constexpr std::array<double, 3> kValues{-0.6, -0.2, 0.5};
    for (int k = 0; k < 3; ++k) {
        // The three intervals do not meet, so the order of the tests matters only for NaN, which
        // passes the first one and comes back as E.
        if (!(std::fabs(value - kValues[static_cast<std::size_t>(k)]) > 0.1)) {
            return kClassLetters[static_cast<std::size_t>(k)];
        }
    }
    return '-';
}

void Confusion::add(char observed, char predicted) {
    const int o = class_index(observed);
    const int p = class_index(predicted);
    if (o >= 0 && p >= 0) {
        ++counts[static_cast<std::size_t>(o)][static_cast<std::size_t>(p)];
    }
}

int64_t Confusion::total() const {
    int64_t sum = 0;
    for (const auto& row : counts) {
        for (const int64_t n : row) {
            sum += n;
        }
    }
    return sum;
}

int64_t Confusion::correct() const {
    return counts[0][0] + counts[1][1] + counts[2][2];
}

double q3(const Confusion& table) {
    return share(table.correct(), table.total());
}

ClassMeasures class_measures(const Confusion& table, int k) {
    const auto c = static_cast<std::size_t>(k);
    ClassMeasures m;
    for (std::size_t i = 0; i < 3; ++i) {
        m.observed += table.counts[c][i];
        m.predicted += table.counts[i][c];
    }
    m.right = table.counts[c][c];
    m.found = share(m.right, m.observed);
    m.precise = share(m.right, m.predicted);

    // With 10 residues, 4 observed, 5 predicted and 3 right: fn = 1, fp = 2, tn = 4, and mcc = (12
    // - 2) / sqrt(600), about 0.41.
    const int64_t tp = m.right;
    const int64_t fn = m.observed - tp;
    const int64_t fp = m.predicted - tp;
    const int64_t tn = table.total() - tp - fn - fp;
    // Each factor is a double before the product: four sums of 100000 make 10^20, beyond int64_t.
    const double denominator = static_cast<double>(tp + fp) * static_cast<double>(tp + fn) *
                               static_cast<double>(tn + fp) * static_cast<double>(tn + fn);
    m.mcc = denominator == 0.0 ? kNaN
                               : (static_cast<double>(tp) * static_cast<double>(tn) -
                                  static_cast<double>(fp) * static_cast<double>(fn)) /
                                     std::sqrt(denominator);
    return m;
}

void Sov::add_chain(std::string_view observed, std::string_view predicted) {
    const std::vector<Segment> seen = segments_of(observed);
    const std::vector<Segment> guessed = segments_of(predicted);
    for (const Segment& s1 : seen) {
        if (s1.k < 0) {
            continue;
        }
        const auto k = static_cast<std::size_t>(s1.k);
        bool overlapped = false;
        for (const Segment& s2 : guessed) {
            if (s2.k != s1.k || s2.last < s1.first || s2.first > s1.last) {
                continue;
            }
            overlapped = true;
            // Observed 2..7 against predicted 4..9: minov = 4, maxov = 8, delta = min(4, 4, 3, 3)
            // = 3, so the score grows by 7 / 8 * 6 = 5.25 and norm by 6.
            const int64_t minov = std::min(s1.last, s2.last) - std::max(s1.first, s2.first) + 1;
            const int64_t maxov = std::max(s1.last, s2.last) - std::min(s1.first, s2.first) + 1;
            const int64_t delta =
                std::min({maxov - minov, minov, s1.length() / 2, s2.length() / 2});
            score[k] += static_cast<double>(minov + delta) / static_cast<double>(maxov) *
                        static_cast<double>(s1.length());
            norm[k] += s1.length();
        }
        if (!overlapped) {
            norm[k] += s1.length();
        }
    }
}

double Sov::of_class(int k) const {
    const auto c = static_cast<std::size_t>(k);
    return norm[c] == 0 ? kNaN : score[c] / static_cast<double>(norm[c]);
}

// Weighted by norm, not a mean of the three classes; a class never observed adds 0 to both sums
// and does not make the result NaN.
double Sov::overall() const {
    const int64_t n = norm[0] + norm[1] + norm[2];
    return n == 0 ? kNaN : (score[0] + score[1] + score[2]) / static_cast<double>(n);
}

}  // namespace quorel
