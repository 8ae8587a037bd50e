#include "sheetpair/BetaStrandPair.h"

#include <algorithm>
#include <iostream>

#include "sheetpair/BondMatrix.h"
#include "sheetpair/StrandPairing.h"

namespace {

bool inside(int n, int v) {
    return v >= 1 && v <= n;
}

}  // namespace

BetaStrandPair::BetaStrandPair(const BetaStrand& a, const BetaStrand& b)
    : partnerA(a), partnerB(b) {}

double BetaStrandPair::bestMatch(const float* const* table, int n) {
    const int aS = partnerA.getStrandStart();
    const int aE = partnerA.getStrandEnd();
    const int bS = partnerB.getStrandStart();
    const int bE = partnerB.getStrandEnd();

    // Low enough that a first sum of 0 still replaces it.
    float best = -10000000.0f;
    int dir = 0;
    int bestAStart = 0, bestAEnd = 0, bestBStart = 0, bestBEnd = 0;

    // This only prints the indices and both strands; the computeBondNum call that follows makes
    // the same range test and ends the run.
    auto check = [&](const char* pass, int i, int iEnd, int k, int kEnd) {
        if (!inside(n, i) || !inside(n, iEnd) || !inside(n, k) || !inside(n, kEnd)) {
            std::cout << pass << n << " " << i << " " << iEnd << " " << k << " " << kEnd
                      << std::endl;
            partnerA.printStrand();
            partnerB.printStrand();
        }
    };

    // Parallel: both runs upward until one strand ends.
    for (int i = aS; i <= aE; ++i) {
        for (int k = bS; k <= bE; ++k) {
            // With A 2..5 and B 7..8, starting at i = 2 and k = 7 gives length 2: rows 2..3
            // against columns 7..8.
            const int len = std::min(aE - i, bE - k) + 1;
            check("parallel top error: ", i, i + len - 1, k, k + len - 1);
            const double h = BondMatrix::computeBondNum(table, n, i, i + len - 1, k, k + len - 1);
            if (h > best) {
                best = static_cast<float>(h);
                bestAStart = i;
                bestAEnd = i + len - 1;
                bestBStart = k;
                bestBEnd = k + len - 1;
                dir = 2;
            }
        }
    }
    // Anti-parallel: A upward from i, B downward from k.
    for (int i = aS; i <= aE; ++i) {
        for (int k = bE; k >= bS; --k) {
            // With A 2..5 and B 7..9, starting at i = 2 and k = 9 gives length 3: rows 2, 3, 4
            // meet columns 9, 8, 7.
            const int len = std::min(aE - i, k - bS) + 1;
            check("anti-parallel top error: ", i, i + len - 1, k, k - len + 1);
            const double h = BondMatrix::computeBondNum(table, n, i, i + len - 1, k, k - len + 1);
            if (h > best) {
                best = static_cast<float>(h);
                bestAStart = i;
                bestAEnd = i + len - 1;
                bestBStart = k;
                bestBEnd = k - len + 1;
                dir = 1;
            }
        }
    }
    // A single facing residue pair reads the same in both directions, so it has none.
    if (bestAStart == bestAEnd) {
        dir = 0;
    }
    aStart = bestAStart;
    aEnd = bestAEnd;
    bStart = bestBStart;
    bEnd = bestBEnd;
    direction = dir;
    score = best;
    return score;
}

void BetaStrandPair::printDetail(std::ostream& out) const {
    writePairDetails({pairRecord(*this)}, out);
}
