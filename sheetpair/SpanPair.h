#pragma once

#include <vector>

#include "sheetpair/BasePair.h"
#include "sheetpair/BetaStrandMatrix.h"

// The greedy pairing search: walks the strand pairs from the best score down and accepts a pair
// unless its strands are already joined through accepted pairs, or both already have more than
// two partners; stops once every strand has been met.
class SpanPair : public BasePair {
  public:
    SpanPair() = default;

    void constructStrandPair(const float* const* table, int n, const std::vector<int>& codes,
                             int length);

    // True when the two strands lie in the same connected part of the accepted pairs.
    bool isConnected(const BetaStrandPair& pair) const;
    // False only when both strands already occur in more than two accepted pairs.
    bool checkDegree(const BetaStrandPair& pair) const;
    // True when an accepted pair joins the strands with indices a and b, in either order.
    bool isPairSelected(int a, int b) const;
    static bool isInVector(const std::vector<int>& values, int v);
    // True when the list holds a strand of the same index; a listed strand of that index with
    // other positions prints a message and ends the program with status 1.
    static bool isStrandInList(const std::vector<BetaStrand>& list, const BetaStrand& strand);

    // Writes every accepted pair by its detail, joined by ", ", without a line end.
    void printPredictedPairs(std::ostream& out = std::cout) const;
    void printStrandMatrix(const float* const* table, int n, std::ostream& out = std::cout) const;

    const BetaStrandMatrix& getStrandMatrix() const { return strandMatrix; }

    // Appends an accepted pair (the search does this; tests build pair lists with it).
    void acceptPair(const BetaStrandPair& pair);

  private:
    int findComponent(int index) const;

    BetaStrandMatrix strandMatrix;
    // Kept in step with pairList, by strand index: union-find parents and partner counts.
    mutable std::vector<int> componentParent;
    std::vector<int> partnerCount;
};
