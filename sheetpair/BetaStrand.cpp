#include "sheetpair/BetaStrand.h"

#include <iostream>

#include "common/stop.h"
#include "sheetpair/StrandPairing.h"

BetaStrand::BetaStrand(int index, int startPos, int endPos, int strandStart, int strandEnd)
    : index(index),
      startPos(startPos),
      endPos(endPos),
      strandStart(strandStart),
      strandEnd(strandEnd) {
    if (index < 1) {
        secstruct::stop_run("strand index should bigger than 0.\n");
    }
    // Positions 5..8 can go with indices 2..5, since both differ by 3; indices 2..4 end the run.
    if (endPos - startPos != strandEnd - strandStart) {
        secstruct::stop_run("strand length in seq and probability matrix doesn't match.\n");
    }
}

void BetaStrand::printStrand(std::ostream& out) const {
    writeStrand(strandRecord(*this), out);
}
