#pragma once

#include <vector>

#include "sheetpair/BetaStrand.h"
#include "sheetpair/BetaStrandPair.h"

// Every pair of two different strands with its best match, ordered from the best score down, and
// the printed strand energy matrix.
class BetaStrandMatrix {
  public:
    BetaStrandMatrix() = default;

    // Pairs (strand j, strand i) for i = 2..S, j = 1..i-1, each with its best match, then ordered
    // by descending score with the selection sort below.
    void init(const float* const* table, int n, const std::vector<BetaStrand>& strandList);

    // Row r, column c: best match of strand c against strand r, computed afresh; each score is
    // followed by one blank, each row by a newline.
    void printMatrix(const float* const* table, int n, std::ostream& out = std::cout) const;
    // Every entry that printMatrix writes, row r, column c.
    std::vector<std::vector<float>> entries(const float* const* table, int n) const;
    // The entry of row r, column c (0-based strand positions) that printMatrix writes.
    float entry(const float* const* table, int n, std::size_t r, std::size_t c) const;

    const std::vector<BetaStrand>& getStrands() const { return strands; }
    std::vector<BetaStrandPair>& getOrderedList() { return orderedList; }
    const std::vector<BetaStrandPair>& getOrderedList() const { return orderedList; }

    // The selection sort that orders the pairs: for p = 1..K, swap entry p with the first entry
    // of p..K holding the largest score. Not stable; its exact result on ties is the order the
    // pairing search meets the pairs in. Both forms give the same result: the plain one scans
    // (quadratic), the other finds each maximum in a tournament tree (K log K).
    static void selectionSort(std::vector<float>& scores, std::vector<BetaStrandPair>& pairs);
    static void selectionSortPlain(std::vector<float>& scores, std::vector<BetaStrandPair>& pairs);

  private:
    std::vector<BetaStrand> strands;
    std::vector<BetaStrandPair> orderedList;
};
