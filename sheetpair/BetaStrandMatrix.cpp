#include "sheetpair/BetaStrandMatrix.h"

#include <iostream>
#include <utility>

#include "sheetpair/StrandPairing.h"

void BetaStrandMatrix::init(const float* const* table, int n,
                            const std::vector<BetaStrand>& strandList) {
    strands = strandList;
    orderedList.clear();
    std::vector<float> scores;
    const std::size_t s = strands.size();
    // Four strands give 6 pairs; with no strands the wrapped s - 1 is multiplied by 0, so the
    // result is still 0.
    scores.reserve(s * (s - 1) / 2);
    orderedList.reserve(s * (s - 1) / 2);
    for (std::size_t i = 1; i < s; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            BetaStrandPair pair(strands[j], strands[i]);
            // bestMatch also stores the alignment in the pair, so it must run before the pair is
            // copied into the list.
            scores.push_back(static_cast<float>(pair.bestMatch(table, n)));
            orderedList.push_back(pair);
        }
    }
    selectionSort(scores, orderedList);
}

float BetaStrandMatrix::entry(const float* const* table, int n, std::size_t r,
                              std::size_t c) const {
    // Below the diagonal this is the same pair as in init, the earlier strand first; on the
    // diagonal a strand meets itself.
    BetaStrandPair pair(strands[c], strands[r]);
    return static_cast<float>(pair.bestMatch(table, n));
}

void BetaStrandMatrix::printMatrix(const float* const* table, int n, std::ostream& out) const {
    writeEnergies(entries(table, n), out);
}

std::vector<std::vector<float>> BetaStrandMatrix::entries(const float* const* table, int n) const {
    std::vector<std::vector<float>> rows(strands.size(), std::vector<float>(strands.size()));
    for (std::size_t r = 0; r < strands.size(); ++r) {
        for (std::size_t c = 0; c < strands.size(); ++c) {
            rows[r][c] = entry(table, n, r, c);
        }
    }
    return rows;
}

void BetaStrandMatrix::selectionSortPlain(std::vector<float>& scores,
                                          std::vector<BetaStrandPair>& pairs) {
    const std::size_t k = scores.size();
    for (std::size_t p = 0; p < k; ++p) {
        std::size_t t = p;
        float v = scores[p];
        for (std::size_t q = p + 1; q < k; ++q) {
            // The strict comparison keeps the first of equal scores, which the tree form must
            // reproduce.
            if (scores[q] > v) {
                v = scores[q];
                t = q;
            }
        }
        std::swap(scores[p], scores[t]);
        std::swap(pairs[p], pairs[t]);
    }
}

void BetaStrandMatrix::selectionSort(std::vector<float>& scores,
                                     std::vector<BetaStrandPair>& pairs) {
    // Scores are never NaN (a best match only keeps a sum that compared greater), so "first
    // position of the largest score among p..K" is a total order: larger score, then lower
    // position.
    const int k = static_cast<int>(scores.size());
    if (k < 2) {
        return;
    }
    // Five scores give 8 leaves at nodes 8 to 15, and the root, node 1, holds the winner; the
    // three spare leaves stay at -1 and lose to any real position.
    int leaves = 1;
    while (leaves < k) {
        leaves *= 2;
    }
    std::vector<int> tree(2 * static_cast<std::size_t>(leaves), -1);  // winner position or -1
    auto better = [&scores](int a, int b) {
        if (a < 0)
            return b;
        if (b < 0)
            return a;
        if (scores[b] > scores[a])
            return b;
        if (scores[a] > scores[b])
            return a;
        return a < b ? a : b;
    };
    auto update = [&](int position, bool alive) {
        int node = leaves + position;
        tree[node] = alive ? position : -1;
        for (node /= 2; node >= 1; node /= 2) {
            tree[node] = better(tree[2 * node], tree[2 * node + 1]);
        }
    };
    for (int p = 0; p < k; ++p) {
        tree[leaves + p] = p;
    }
    for (int node = leaves - 1; node >= 1; --node) {
        tree[node] = better(tree[2 * node], tree[2 * node + 1]);
    }
    for (int p = 0; p < k; ++p) {
        const int t = tree[1];  // positions before p have left the tree
        std::swap(scores[p], scores[t]);
        std::swap(pairs[p], pairs[t]);
        update(p, false);
        // Slot t now holds the entry that stood at p, so its path to the root is played again with
        // the new score. When t equals p, this would bring back the position just removed.
        if (t != p) {
            update(t, true);
        }
    }
}
