#pragma once

#include <iostream>

// A maximal run of consecutive beta residues: its number, its first and last sequence positions
// and its first and last beta-residue indices (rows and columns of the H-bond matrix).
class BetaStrand {
  public:
    // Checks the strand: prints a message and ends the program with status 1 on a bad one.
    BetaStrand(int index, int startPos, int endPos, int strandStart, int strandEnd);

    int getIndex() const { return index; }
    int getStartPos() const { return startPos; }
    int getEndPos() const { return endPos; }
    int getStrandStart() const { return strandStart; }
    int getStrandEnd() const { return strandEnd; }

    // Writes "(index,startPos,endPos)" to standard output, without a line end.
    void printStrand(std::ostream& out = std::cout) const;

  private:
    int index;
    int startPos;
    int endPos;
    int strandStart;
    int strandEnd;
};
