// The pairing as data (StrandPairing.h): the strands, the accepted pairs with the residues that
// face each other, and the energy matrix that the report is printed from, on hand-checked
// matrices of both directions and on every example file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sheetpair/SpanPairMainPre.h"
#include "sheetpair/StrandPairing.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::pair<int, int>> alignedOf(const AcceptedPair& pair) {
    std::vector<std::pair<int, int>> aligned;
    for (const AlignedResidues& residues : pair.aligned) {
        aligned.emplace_back(residues.a, residues.b);
    }
    return aligned;
}

struct ProgramResultText {
    int status = 0;
    std::string out;
};

// What the sheetpair program prints for the file.
ProgramResultText programOutput(const std::string& path) {
    test_support::ProgramRun run;
    run.program = SHEETPAIR_BINARY;
    run.args = {path};
    const test_support::ProgramResult result = test_support::run_program(run);
    return {result.status, result.out};
}

// The report printed from the pairing alone.
std::string reportOf(const StrandPairing& pairing) {
    std::ostringstream out;
    writeStrandSection(pairing, out);
    writePairSections(pairing, out);
    return out.str();
}

TEST(PairingData, BothDirectionsOfAHandCheckedMatrix) {
    // Two strands of two residues each, at positions 2-3 and 6-7 (beta residues 1-2 and 3-4).
    struct Case {
        const char* name;
        std::vector<float> values;
        int direction;
        std::vector<std::pair<int, int>> aligned;
    };
    const std::vector<Case> cases{
        {"anti-parallel", {0, .1f, .1f, .8f, .1f, 0, .6f, .1f, .1f, .6f, 0, .1f, .8f, .1f, .1f, 0},
         1, {{2, 7}, {3, 6}}},
        {"parallel", {0, .1f, .8f, .1f, .1f, 0, .1f, .6f, .8f, .1f, 0, .1f, .1f, .6f, .1f, 0},
         2, {{2, 6}, {3, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BondMatrixRecord record{"toy", "ACDEFGHI", "CEECCEEC", c.values};
        std::ostringstream report;
        StrandPairing pairing;
        ASSERT_EQ(SpanPairMainPre::report("toy", record, report, &pairing), 0) << report.str();
        ASSERT_EQ(pairing.strands.size(), 2u);
        EXPECT_EQ(pairing.strands[1].first, 6);
        EXPECT_EQ(pairing.strands[1].betaFirst, 3);
        ASSERT_EQ(pairing.pairs.size(), 1u);
        const AcceptedPair& pair = pairing.pairs[0];
        EXPECT_EQ(pair.a.index, 1);
        EXPECT_EQ(pair.b.index, 2);
        EXPECT_EQ(pair.direction, c.direction);
        EXPECT_EQ(pair.parallel(), c.direction == 2);
        EXPECT_EQ(pair.score, .8f + .6f);
        EXPECT_EQ(alignedOf(pair), c.aligned);
        EXPECT_EQ(pairing.energies.size(), 2u);
        EXPECT_EQ(reportOf(pairing), report.str());
    }
}

TEST(PairingData, EveryExampleReportIsPrintedFromItsPairing) {
    std::size_t pairs = 0;
    std::size_t undetermined = 0;  // one residue facing one
    for (const auto& entry : fs::directory_iterator(SHEETPAIR_EXAMPLES)) {
        if (entry.path().extension() != ".hbm") {
            continue;
        }
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const ProgramResultText expected = programOutput(path);
        std::ostringstream report;
        StrandPairing pairing;
        const int status =
            SpanPairMainPre::report(path, test_support::file_text(path), report, &pairing);
        EXPECT_EQ(status, expected.status);
        EXPECT_EQ(report.str(), expected.out);
        if (status != 0) {
            EXPECT_TRUE(pairing.pairs.empty());
            continue;
        }
        EXPECT_EQ(reportOf(pairing), report.str());
        for (const AcceptedPair& pair : pairing.pairs) {
            ++pairs;
            undetermined += pair.direction == 0 ? 1 : 0;
            // Facing residues lie on their strands, one step apart along each.
            ASSERT_EQ(pair.aligned.size(), static_cast<std::size_t>(pair.aEnd - pair.aStart + 1));
            const int step = pair.direction == 1 ? -1 : 1;
            for (std::size_t i = 0; i < pair.aligned.size(); ++i) {
                const AlignedResidues& r = pair.aligned[i];
                EXPECT_EQ(r.a, pair.aligned[0].a + static_cast<int>(i));
                EXPECT_EQ(r.b, pair.aligned[0].b + step * static_cast<int>(i));
                EXPECT_TRUE(r.a >= pair.a.first && r.a <= pair.a.last);
                EXPECT_TRUE(r.b >= pair.b.first && r.b <= pair.b.last);
            }
        }
    }
    EXPECT_GT(pairs, 10u);
    EXPECT_GT(undetermined, 0u);
}

}  // namespace
