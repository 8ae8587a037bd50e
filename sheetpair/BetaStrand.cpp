#include "BetaStrand.h"

#include <iostream>

#include "ProgramExit.h"

BetaStrand::BetaStrand(int index, int startPos, int endPos, int strandStart, int strandEnd)
    : index(index),
      startPos(startPos),
      endPos(endPos),
      strandStart(strandStart),
      strandEnd(strandEnd) {
    if (index < 1) {
        std::cout << "strand index should bigger than 0.\n";
        exitWithError();
    }
    if (endPos - startPos != strandEnd - strandStart) {
        std::cout << "strand length in seq and probability matrix doesn't match.\n";
        exitWithError();
    }
}

void BetaStrand::printStrand() const {
    std::cout << '(' << index << ',' << startPos << ',' << endPos << ')';
}
