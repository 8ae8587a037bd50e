#pragma once

#include "sheetpair/BetaStrand.h"

// Two strands and their best side-by-side arrangement in a sheet: the direction (2 parallel,
// 1 anti-parallel, 0 undetermined) and the beta-residue runs that face each other.
class BetaStrandPair {
  public:
    BetaStrandPair(const BetaStrand& a, const BetaStrand& b);

    BetaStrand getPartnerA() const { return partnerA; }
    BetaStrand getPartnerB() const { return partnerB; }
    float getScore() const { return score; }
    int getDirection() const { return direction; }
    int getAStart() const { return aStart; }
    int getAEnd() const { return aEnd; }
    int getBStart() const { return bStart; }
    int getBEnd() const { return bEnd; }

    // Tries every parallel, then every anti-parallel alignment of A (rows) against B (columns) of
    // the n x n matrix; keeps the first one with the largest sum and returns its score.
    double bestMatch(const float* const* table, int n);

    // Writes "[A,B,score,<direction,aStart,aEnd,bStart,bEnd>]" without a line end.
    void printDetail(std::ostream& out = std::cout) const;

  private:
    BetaStrand partnerA;
    BetaStrand partnerB;
    float score = 0.0f;
    int direction = 0;
    int aStart = 0;
    int aEnd = 0;
    int bStart = 0;
    int bEnd = 0;
};
