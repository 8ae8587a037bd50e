/*
 * Writes a finished strand pairing as text for other programs, either as tab-separated records or
 * as one JSON object. parseFormat maps a name to a Format, and write hands the stream to one of
 * two file-local writers, which walk the same data in the same order: name, strands, accepted
 * pairs, score matrix. Strands and pairs come from the search, while each matrix score is asked of
 * its strand matrix with the record's bond table passed in. The search must therefore have run on
 * that same record beforehand.
 */
#include "sheetpair/MachineReport.h"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

// Members in the order they are set; floats stored and written as 32-bit values, so a score
// reads back exactly in its shortest form.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, float>;

std::string floatText(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the string has to end at result.ptr; 0.1f gives the
    // three characters 0.1.
    return std::string(buffer, result.ptr);
}

void writeTsv(std::ostream& out, const BondMatrix& record, const SpanPair& search) {
    const BetaStrandMatrix& matrix = search.getStrandMatrix();
    const std::vector<BetaStrand>& strands = matrix.getStrands();
    out << "#protein\tname\nprotein\t" << record.getSeqName() << '\n';
    out << "#strand\tindex\tfirst\tlast\tbeta_first\tbeta_last\n";
    for (const BetaStrand& s : search.getStrandList()) {
        out << "strand\t" << s.getIndex() << '\t' << s.getStartPos() << '\t' << s.getEndPos()
            << '\t' << s.getStrandStart() << '\t' << s.getStrandEnd() << '\n';
    }
    out << "#pair\ta\tb\tscore\tdirection\ta_start\ta_end\tb_start\tb_end\n";
    for (const BetaStrandPair& p : search.getPairList()) {
        out << "pair\t" << p.getPartnerA().getIndex() << '\t' << p.getPartnerB().getIndex() << '\t'
            << floatText(p.getScore()) << '\t' << p.getDirection() << '\t' << p.getAStart() << '\t'
            << p.getAEnd() << '\t' << p.getBStart() << '\t' << p.getBEnd() << '\n';
    }
    out << "#matrix\trow";
    for (const BetaStrand& s : strands) {
        out << '\t' << s.getIndex();
    }
    out << '\n';
    // r and c are positions in the strand vector, which is what entry takes, while the printed
    // labels are the strands' own indices. Columns follow the order of the header line above, so
    // labels and scores stay aligned.
    for (std::size_t r = 0; r < strands.size(); ++r) {
        out << "matrix\t" << strands[r].getIndex();
        for (std::size_t c = 0; c < strands.size(); ++c) {
            out << '\t'
                << floatText(matrix.entry(record.getBondMatrix(), record.getMatrixSize(), r, c));
        }
        out << '\n';
    }
}

void writeJson(std::ostream& out, const BondMatrix& record, const SpanPair& search) {
    const BetaStrandMatrix& matrix = search.getStrandMatrix();
    const std::vector<BetaStrand>& strands = matrix.getStrands();
    Json document = Json::object();
    document["protein"] = record.getSeqName();
    // Json::array() and not a default Json: a default value is null, and a protein without strands
    // would then give null where a reader expects [].
    Json strandList = Json::array();
    for (const BetaStrand& s : search.getStrandList()) {
        // Each inner pair starts with a string, which makes the library build an object from the
        // braces and not an array of arrays.
        strandList.push_back({{"index", s.getIndex()},
                              {"first", s.getStartPos()},
                              {"last", s.getEndPos()},
                              {"beta_first", s.getStrandStart()},
                              {"beta_last", s.getStrandEnd()}});
    }
    document["strands"] = std::move(strandList);
    Json pairList = Json::array();
    for (const BetaStrandPair& p : search.getPairList()) {
        pairList.push_back({{"a", p.getPartnerA().getIndex()},
                            {"b", p.getPartnerB().getIndex()},
                            {"score", p.getScore()},
                            {"direction", p.getDirection()},
                            {"a_start", p.getAStart()},
                            {"a_end", p.getAEnd()},
                            {"b_start", p.getBStart()},
                            {"b_end", p.getBEnd()}});
    }
    document["pairs"] = std::move(pairList);
    Json rows = Json::array();
    for (std::size_t r = 0; r < strands.size(); ++r) {
        Json row = Json::array();
        for (std::size_t c = 0; c < strands.size(); ++c) {
            row.push_back(matrix.entry(record.getBondMatrix(), record.getMatrixSize(), r, c));
        }
        rows.push_back(std::move(row));
    }
    document["matrix"] = std::move(rows);
    // Names are bytes of the file: anything that is not UTF-8 is replaced, never an exception.
    out << document.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace

bool MachineReport::parseFormat(const std::string& name, Format& format) {
    if (name == "tsv") {
        format = Format::tsv;
    } else if (name == "json") {
        format = Format::json;
    } else {
        // format is left as it was, so a caller must not use it after false. The comparison is
        // exact: TSV is refused.
        return false;
    }
    return true;
}

void MachineReport::write(std::ostream& out, Format format, const BondMatrix& record,
                          const SpanPair& search) {
    if (format == Format::tsv) {
        writeTsv(out, record, search);
    } else {
        // Any value other than tsv ends here, so a new Format needs a branch of its own.
        writeJson(out, record, search);
    }
}
