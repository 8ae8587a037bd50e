#include "sheetpair/SpanPair.h"

#include <algorithm>
#include <iostream>

#include "common/stop.h"
#include "sheetpair/StrandPairing.h"

void SpanPair::constructStrandPair(const float* const* table, int n, const std::vector<int>& codes,
                                   int length) {
    generateStrandList(codes, length);
    const std::size_t s = strandList.size();
    strandMatrix.init(table, n, strandList);

    // Parents or counts left from an earlier search would make this one refuse pairs it should
    // accept.
    pairList.clear();
    componentParent.clear();
    partnerCount.clear();

    // Strands met so far, and where each index stands in that list (-1: not met yet).
    std::vector<BetaStrand> seenStrands;
    std::vector<int> seenAt;
    auto meet = [&](const BetaStrand& strand) {
        const std::size_t index = static_cast<std::size_t>(strand.getIndex());
        if (index >= seenAt.size()) {
            seenAt.resize(index + 1, -1);
        }
        if (seenAt[index] < 0) {
            seenAt[index] = static_cast<int>(seenStrands.size());
            seenStrands.push_back(strand);
        } else {
            // A strand met before must match its first sighting: the look-up ends the program
            // on a mismatch.
            isStrandInList({seenStrands[seenAt[index]]}, strand);
        }
    };

    for (const BetaStrandPair& pair : strandMatrix.getOrderedList()) {
        // Refused pairs count as met too, and the search can end with separate groups: with four
        // strands and (0,1), (2,3) first in the order, all four are met after two pairs and a
        // later (1,2) is not tried.
        if (seenStrands.size() >= s) {
            break;
        }
        if (!isConnected(pair) && checkDegree(pair)) {
            acceptPair(pair);
        }
        meet(pair.getPartnerA());
        meet(pair.getPartnerB());
    }
}

void SpanPair::acceptPair(const BetaStrandPair& pair) {
    const int a = pair.getPartnerA().getIndex();
    const int b = pair.getPartnerB().getIndex();
    const std::size_t need = static_cast<std::size_t>(std::max(a, b)) + 1;
    // The arrays grow to the larger index, so accepting (2,5) first gives six entries, each its
    // own root. This has to precede the union: findComponent returns an index outside the array
    // unchanged, and the result is used as a subscript below.
    if (componentParent.size() < need) {
        const std::size_t old = componentParent.size();
        componentParent.resize(need);
        for (std::size_t i = old; i < need; ++i) {
            componentParent[i] = static_cast<int>(i);
        }
        partnerCount.resize(need, 0);
    }
    componentParent[findComponent(a)] = findComponent(b);
    ++partnerCount[a];
    // The search never accepts a strand paired with itself, since isConnected is true for it; if a
    // direct caller does, the strand gains one partner, not two.
    if (b != a) {
        ++partnerCount[b];
    }
    pairList.push_back(pair);
}

int SpanPair::findComponent(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= componentParent.size()) {
        return index;  // in no accepted pair: a part of its own
    }
    // With parents 0 to 1 and 1 to 2, looking up 0 finds root 2 and then points 0 straight at 2.
    // This writes to componentParent from a const method, so look-ups on one object must not run
    // in parallel.
    int root = index;
    while (componentParent[root] != root) {
        root = componentParent[root];
    }
    while (componentParent[index] != root) {  // shorten the path for later look-ups
        const int up = componentParent[index];
        componentParent[index] = root;
        index = up;
    }
    return root;
}

bool SpanPair::isConnected(const BetaStrandPair& pair) const {
    return findComponent(pair.getPartnerA().getIndex()) ==
           findComponent(pair.getPartnerB().getIndex());
}

bool SpanPair::checkDegree(const BetaStrandPair& pair) const {
    auto count = [this](int index) {
        return static_cast<std::size_t>(index) < partnerCount.size() && index >= 0
                   ? partnerCount[index]
                   : 0;
    };
    // Counts 3 and 2 pass, 3 and 3 do not: a strand may go past three partners while the other has
    // fewer than three.
    return !(count(pair.getPartnerA().getIndex()) > 2 && count(pair.getPartnerB().getIndex()) > 2);
}

bool SpanPair::isPairSelected(int a, int b) const {
    for (const BetaStrandPair& pair : pairList) {
        const int p = pair.getPartnerA().getIndex();
        const int q = pair.getPartnerB().getIndex();
        if ((p == a && q == b) || (p == b && q == a)) {
            return true;
        }
    }
    return false;
}

bool SpanPair::isInVector(const std::vector<int>& values, int v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

bool SpanPair::isStrandInList(const std::vector<BetaStrand>& list, const BetaStrand& strand) {
    bool found = false;
    for (const BetaStrand& listed : list) {
        if (listed.getIndex() == strand.getIndex()) {
            if (listed.getStartPos() != strand.getStartPos() ||
                listed.getEndPos() != strand.getEndPos()) {
                secstruct::stop_run("index, start/end position are not consistent in SpanPair.\n");
            }
            found = true;
        }
    }
    return found;
}

void SpanPair::printPredictedPairs(std::ostream& out) const {
    std::vector<AcceptedPair> pairs;
    for (const BetaStrandPair& pair : pairList) {
        pairs.push_back(pairRecord(pair));
    }
    writePairDetails(pairs, out);
}

void SpanPair::printStrandMatrix(const float* const* table, int n, std::ostream& out) const {
    strandMatrix.printMatrix(table, n, out);
}
