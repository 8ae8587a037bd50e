#include "sheetpair/StrandPairing.h"

namespace {

// The sequence position of beta-residue index `beta` of `strand`.
int positionOf(const StrandRecord& strand, int beta) {
    return strand.first + (beta - strand.betaFirst);
}

}  // namespace

StrandRecord strandRecord(const BetaStrand& strand) {
    return {strand.getIndex(), strand.getStartPos(), strand.getEndPos(), strand.getStrandStart(),
            strand.getStrandEnd()};
}

AcceptedPair pairRecord(const BetaStrandPair& pair) {
    AcceptedPair accepted;
    accepted.a = strandRecord(pair.getPartnerA());
    accepted.b = strandRecord(pair.getPartnerB());
    accepted.score = pair.getScore();
    accepted.direction = pair.getDirection();
    accepted.aStart = pair.getAStart();
    accepted.aEnd = pair.getAEnd();
    accepted.bStart = pair.getBStart();
    accepted.bEnd = pair.getBEnd();
    // B runs downward when anti-parallel; a match of one residue has no direction (0).
    const int step = accepted.direction == 1 ? -1 : 1;
    for (int i = accepted.aStart, k = accepted.bStart; i <= accepted.aEnd; ++i, k += step) {
        accepted.aligned.push_back({positionOf(accepted.a, i), positionOf(accepted.b, k)});
    }
    return accepted;
}

void writeStrand(const StrandRecord& strand, std::ostream& out) {
    out << '(' << strand.index << ',' << strand.first << ',' << strand.last << ')';
}

void writePairList(const std::vector<AcceptedPair>& pairs, std::ostream& out) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) {
            out << ", ";
        }
        out << '[';
        writeStrand(pairs[i].a, out);
        writeStrand(pairs[i].b, out);
        out << ']';
    }
}

void writePairDetails(const std::vector<AcceptedPair>& pairs, std::ostream& out) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const AcceptedPair& pair = pairs[i];
        if (i > 0) {
            out << ", ";
        }
        out << '[';
        writeStrand(pair.a, out);
        out << ',';
        writeStrand(pair.b, out);
        out << ',' << pair.score << ",<" << pair.direction << ',' << pair.aStart << ','
            << pair.aEnd << ',' << pair.bStart << ',' << pair.bEnd << ">]";
    }
}

void writeEnergies(const std::vector<std::vector<float>>& energies, std::ostream& out) {
    for (const std::vector<float>& row : energies) {
        for (const float entry : row) {
            out << entry << ' ';
        }
        out << '\n';
    }
}

std::vector<StrandRecord> strandRecords(const std::vector<BetaStrand>& strands) {
    std::vector<StrandRecord> records;
    for (const BetaStrand& strand : strands) {
        records.push_back(strandRecord(strand));
    }
    return records;
}

void addPairs(StrandPairing& pairing, const BondMatrix& record, const SpanPair& search) {
    for (const BetaStrandPair& pair : search.getPairList()) {
        pairing.pairs.push_back(pairRecord(pair));
    }
    pairing.energies = search.getStrandMatrix().entries(record.getBondMatrix(),
                                                        record.getMatrixSize());
}

void writeStrandSection(const StrandPairing& pairing, std::ostream& out) {
    out << "the beta strand list: \n";
    for (std::size_t i = 0; i < pairing.strands.size(); ++i) {
        if (i > 0) {
            out << ", ";
        }
        writeStrand(pairing.strands[i], out);
    }
}

void writePairSections(const StrandPairing& pairing, std::ostream& out) {
    out << "\nthe predicted pair list: \n";
    writePairList(pairing.pairs, out);
    out << "\n the detail predicted pairs(direction,A-start,A-end,B-start,B-end(beta-residue "
           "index): \n";
    writePairDetails(pairing.pairs, out);
    out << std::endl;
    out << "the strand energy matrix:" << std::endl;
    writeEnergies(pairing.energies, out);
}
