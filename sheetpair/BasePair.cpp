#include "sheetpair/BasePair.h"

#include <iostream>

#include "common/stop.h"
#include "sheetpair/StrandPairing.h"

namespace {

struct Run {
    int startPos, endPos, strandStart, strandEnd;
};

}  // namespace

std::vector<BetaStrand> BasePair::generateStrandList(const std::vector<int>& codes, int length) {
    strandList.clear();
    std::vector<Run> runs;
    int betaCount = 0;
    bool inStrand = false;
    // The codes 0 1 1 0 1 give the runs {2, 3, 1, 2} and {5, 5, 3, 3}: sequence positions first,
    // then the count of beta residues so far.
    for (int p = 1; p <= length; ++p) {
        if (codes[p - 1] == 1) {
            ++betaCount;
            if (!inStrand) {
                runs.push_back({p, 0, betaCount, 0});
                inStrand = true;
            }
            // A run that reaches the last residue meets no other code that would close it, so it
            // is closed here.
            if (p == length) {
                runs.back().endPos = length;
                runs.back().strandEnd = betaCount;
            }
        } else if (inStrand) {
            runs.back().endPos = p - 1;
            runs.back().strandEnd = betaCount;
            inStrand = false;
        }
    }
    if (runs.size() < 2) {
        secstruct::stop_run("less than 2 strands\n");
    }
    strandList.reserve(runs.size());
    int index = 1;
    for (const Run& r : runs) {
        strandList.emplace_back(index++, r.startPos, r.endPos, r.strandStart, r.strandEnd);
    }
    return strandList;
}

void BasePair::printStrandPairList(std::ostream& out) const {
    std::vector<AcceptedPair> pairs;
    for (const BetaStrandPair& pair : pairList) {
        pairs.push_back(pairRecord(pair));
    }
    writePairList(pairs, out);
}
