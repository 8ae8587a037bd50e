#pragma once

#include <ostream>
#include <vector>

#include "sheetpair/BondMatrix.h"
#include "sheetpair/SpanPair.h"

// What the pairing finds for one matrix, as data: its strands, the pairs it accepts (in the order
// of acceptance) with the residues that face each other, and the strand energy matrix. The
// report's sections are printed from it (SpanPairMainPre::report gives it with the report).
struct StrandRecord {
    int index = 0;      // the strand's number, from 1 in sequence order
    int first = 0;      // first and last sequence positions
    int last = 0;
    int betaFirst = 0;  // first and last beta-residue indices (rows of the H-bond matrix)
    int betaLast = 0;
};

struct AlignedResidues {
    int a = 0;  // sequence position on strand A
    int b = 0;  // the position on strand B that faces it
};

struct AcceptedPair {
    StrandRecord a;
    StrandRecord b;
    float score = 0.0f;
    int direction = 0;  // 2 parallel, 1 anti-parallel, 0 undetermined (one residue each)
    bool parallel() const { return direction == 2; }
    // The aligned runs, by beta-residue index (B runs downward when anti-parallel).
    int aStart = 0;
    int aEnd = 0;
    int bStart = 0;
    int bEnd = 0;
    std::vector<AlignedResidues> aligned;  // the runs' residues side by side, in A's order
};

struct StrandPairing {
    std::vector<StrandRecord> strands;
    std::vector<AcceptedPair> pairs;
    std::vector<std::vector<float>> energies;  // row r, column c as the report prints them
};

// A strand, and an accepted pair, as data.
StrandRecord strandRecord(const BetaStrand& strand);
AcceptedPair pairRecord(const BetaStrandPair& pair);
// The strands of a search after generateStrandList.
std::vector<StrandRecord> strandRecords(const std::vector<BetaStrand>& strands);
// The accepted pairs and the energy matrix of a search after constructStrandPair on `record`.
void addPairs(StrandPairing& pairing, const BondMatrix& record, const SpanPair& search);

// The report's pieces, each printed once here (the classes' print methods print through them):
// a strand "(index,first,last)"; the pair list "[(A)(B)], ..."; the pairs in detail
// "[(A),(B),score,<direction,aStart,aEnd,bStart,bEnd>], ..."; the energy matrix, each entry
// followed by a blank and each row by a line end. None ends in a line end but the matrix.
void writeStrand(const StrandRecord& strand, std::ostream& out);
void writePairList(const std::vector<AcceptedPair>& pairs, std::ostream& out);
void writePairDetails(const std::vector<AcceptedPair>& pairs, std::ostream& out);
void writeEnergies(const std::vector<std::vector<float>>& energies, std::ostream& out);

// The report's sections, printed from the data: the strand list (its heading and the strands),
// and the rest (the pair list, the pairs in detail and the strand energy matrix).
void writeStrandSection(const StrandPairing& pairing, std::ostream& out);
void writePairSections(const StrandPairing& pairing, std::ostream& out);
