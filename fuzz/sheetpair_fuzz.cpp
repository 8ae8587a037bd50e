// The whole pairing predictor on one H-bond matrix file: reading, strands, search, report and the
// machine-readable forms (TSV and JSON, the name being any bytes).
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string_view>

#include "common/stop.h"
#include "sheetpair/BondMatrix.h"
#include "sheetpair/MachineReport.h"
#include "sheetpair/SpanPair.h"

namespace {

class Discard : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Discard discard;
    static std::streambuf* const original = std::cout.rdbuf(&discard);
    (void)original;
    try {
        BondMatrix record;
        record.readMatrixText("fuzz.hbm",
                              std::string_view(reinterpret_cast<const char*>(data), size));
        SpanPair search;
        const auto strands =
            search.generateStrandList(record.getInternalSS(), record.getSeqLength());
        for (const BetaStrand& s : strands)
            s.printStrand();
        search.constructStrandPair(record.getBondMatrix(), record.getMatrixSize(),
                                   record.getInternalSS(), record.getSeqLength());
        search.printStrandPairList();
        search.printPredictedPairs();
        search.printStrandMatrix(record.getBondMatrix(), record.getMatrixSize());
        MachineReport::write(std::cout, MachineReport::Format::tsv, record, search);
        MachineReport::write(std::cout, MachineReport::Format::json, record, search);
    } catch (const secstruct::Stop&) {  // a message and status for main: a clean end
    }
    return 0;
}
