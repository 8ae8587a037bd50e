#pragma once

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A predicted H-bond matrix already in memory, as its file would give it: the name, the sequence,
// the secondary-structure string and the M x M values row by row (M the beta residues of ss);
// the bridge partners unknown (0).
struct BondMatrixRecord {
    std::string name;
    std::string seq;
    std::string ss;
    std::vector<float> values;
};

// One protein's predicted H-bond matrix file in memory: name, sequence, secondary-structure string,
// bridge partners, the per-residue class codes and the M x M matrix of H-bond probabilities between
// its beta residues. Residues are numbered 1..L along the sequence; beta residues 1..M in sequence
// order, and beta residue k owns row and column k of the matrix.
class BondMatrix {
  public:
    BondMatrix();

    // Reads the file, or prints a message to standard output and ends the program with status 1.
    // The one warning that does not end the run (a secondary-structure string whose length
    // differs from the sequence's) goes to `warnings`.
    void readMatrixFile(const std::string& path, std::ostream& warnings = std::cout);
    // The same on a file's content already in memory; path only names it in messages.
    void readMatrixText(const std::string& path, std::string_view text,
                        std::ostream& warnings = std::cout);
    // The same on a matrix already in memory (no text): the checks and messages of a file of
    // that content, path naming it.
    void readMatrixRecord(const std::string& path, const BondMatrixRecord& record,
                          std::ostream& warnings = std::cout);

    int getSeqLength() const { return seqLength; }
    int getMatrixSize() const { return matrixSize; }
    const std::vector<int>& getInternalSS() const { return internalSS; }
    // Row table of the matrix: getBondMatrix()[r][c] is the 0-based entry (r, c).
    const float* const* getBondMatrix() const { return bondMatrix.data(); }

    const std::string& getSeqName() const { return seqName; }
    const std::string& getSeq() const { return seq; }
    const std::string& getSS() const { return ss; }
    const std::vector<int>& getBp1() const { return bp1; }
    const std::vector<int>& getBp2() const { return bp2; }

    // Sum of the entries (i1 + t, j1 + t) walked from the first to the second end of each run
    // (1-based beta-residue indices), in that order, in double precision.
    static double computeBondNum(const float* const* table, int n, int i1, int i2, int j1, int j2);

    // Class code of a secondary-structure letter: 0 helix (G, H, I), 1 beta (E, B), 2 coil.
    static int classOf(char letter);

  private:
    void readBridgePartners(class TokenReader& reader, const std::string& path, int which,
                            std::vector<int>& partners);
    void readMatrixValues(class TokenReader& reader, const std::string& path);
    // Name, sequence and ss set: the sequence length, the class codes and the matrix size, with
    // their checks.
    void classifyResidues(const std::string& path, std::ostream& warnings);
    // Room for the matrix of `path`, M x M values. A matrix larger than the machine's memory, or
    // one the allocation cannot give, ends the run with a message naming the file.
    void allocateCells(const std::string& path);
    void setRows();

    std::string seq;
    std::string seqName;
    std::string ss;
    int seqLength = 0;
    std::vector<int> bp1;
    std::vector<int> bp2;
    struct FreeCells {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float[], FreeCells> cells;  // the matrix, row by row
    std::vector<const float*> bondMatrix;       // row starts into cells
    int matrixSize = 0;
    std::vector<int> internalSS;
};
