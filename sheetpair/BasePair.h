#pragma once

#include <vector>

#include "sheetpair/BetaStrand.h"
#include "sheetpair/BetaStrandPair.h"

// A protein's strands and the strand pairs accepted for it, in the order of acceptance.
class BasePair {
  public:
    BasePair() = default;

    // Cuts the residues into strands: every maximal run of beta codes (1) is one strand, numbered
    // from 1 in sequence order. Replaces the strand list and returns a copy of it. Fewer than two
    // strands print a message and end the program with status 1.
    std::vector<BetaStrand> generateStrandList(const std::vector<int>& codes, int length);

    // Writes every accepted pair as "[" A B "]", pairs joined by ", ", without a line end.
    void printStrandPairList(std::ostream& out = std::cout) const;

    const std::vector<BetaStrand>& getStrandList() const { return strandList; }
    const std::vector<BetaStrandPair>& getPairList() const { return pairList; }

  protected:
    std::vector<BetaStrand> strandList;
    std::vector<BetaStrandPair> pairList;
};
