// The matrix file written for sheetpair, read back by sheetpair's own reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/stop.h"
#include "hbm/model.h"
#include "hbm/predict.h"
#include "sheetpair/BasePair.h"
#include "sheetpair/BondMatrix.h"
#include "sheetpair/SpanPairMainPre.h"
#include "tests/support/hbm_chains.h"

namespace hbm {
namespace {

// Writes predicted matrices as text, has sheetpair's reader take them in, and compares the result
// with the prediction held in memory. hbm_text gives the content of the file and predict_matrix
// the values behind it, both from the same model and chain. The text is handed over as a string,
// so no file is written to disk. small_model supplies fixed weights in a repeating pattern, which
// makes the predictions vary from pair to pair without a training run.
Model small_model() {
    Model model = zero_model(FeatureSet::full, 3);
    for (std::size_t k = 0; k < model.weights.size(); ++k) {
        // The cast to int comes before the subtraction, since 0 - 8 in std::size_t would wrap to a
        // huge number. k = 0 gives -0.08, k = 16 gives 0.08, and k = 17 starts again at -0.08.
        model.weights[k] = 0.01 * static_cast<double>(static_cast<int>(k % 17) - 8);
    }
    return model;
}

TEST(MatrixFile, SheetpairsReaderReadsWhatIsWritten) {
    const Chain chain = testing::planted_chain("c1", 9);
    const Model model = small_model();
    const std::string text = hbm_text(model, chain);
    const PairMatrix matrix = predict_matrix(model, chain);

    BondMatrix read;
    read.readMatrixText("c1.hbm", text);
    EXPECT_EQ(read.getSeqName(), "c1");
    EXPECT_EQ(read.getSeq(), chain.letters);
    EXPECT_EQ(read.getSS(), chain.ss);
    const int m = read.getMatrixSize();
    ASSERT_EQ(static_cast<std::size_t>(m), matrix.size);
    // The matrix has a row and a column per E residue, not per residue of the chain, so its
    // indices count strand residues.
    EXPECT_EQ(m, static_cast<int>(std::count(chain.ss.begin(), chain.ss.end(), 'E')));
    EXPECT_EQ(read.getBp1(), std::vector<int>(chain.letters.size(), 0));
    EXPECT_EQ(read.getBp2(), std::vector<int>(chain.letters.size(), 0));
    const float* const* rows = read.getBondMatrix();
    for (int r = 0; r < m; ++r) {
        EXPECT_EQ(rows[r][r], 0.0f);
        for (int c = 0; c < m; ++c) {
            EXPECT_EQ(rows[r][c], rows[c][r]);
            // Three decimals are written, so a value may move by half a thousandth at most: 0.1234
            // comes back as 0.123.
            EXPECT_NEAR(rows[r][c], matrix.values[static_cast<std::size_t>(r) * matrix.size + c], 0.0005);
            EXPECT_TRUE(r == c || (rows[r][c] > 0.0f && rows[r][c] < 1.0f));
        }
    }
}

TEST(MatrixFile, ChainsWithFewerThanTwoStrandsGetAFileSheetpairRefuses) {
    const struct {
        const char* ss;
        std::size_t matrix_rows;
        std::string message;
    } cases[] = {
        {"CCCCCCCC", 0, "number of beta amino acid is less than 2, x.hbm\n"},
        {"CCCECCHH", 1, "number of beta amino acid is less than 2, x.hbm\n"},
        {"CCEEEECC", 4, "less than 2 strands\n"},
    };
    for (const auto& c : cases) {
        Chain chain = testing::planted_chain("x", 1);
        chain.ss = c.ss;
        // The letters and the profile follow the string to its eight residues; a chain whose parts
        // differ in length would be refused for that instead.
        chain.letters.resize(chain.ss.size());
        chain.profile.resize(chain.ss.size());
        const std::string text = hbm_text(small_model(), chain);
        std::size_t lines = 0;
        for (char ch : text) {
            lines += ch == '\n';
        }
        // Five lines stand in the file whatever the chain, and each E residue adds one matrix row:
        // CCEEEECC gives 5 + 4 = 9 lines.
        EXPECT_EQ(lines, 5 + c.matrix_rows) << c.ss;
        try {
            // Reading and listing the strands stand in one try block because either step may
            // refuse. CCEEEECC has residues enough, four, but they form a single strand.
            BondMatrix read;
            read.readMatrixText("x.hbm", text);
            BasePair pairs;
            pairs.generateStrandList(read.getInternalSS(), read.getSeqLength());
            ADD_FAILURE() << c.ss << ": sheetpair went on";
        } catch (const secstruct::Stop& stop) {
            EXPECT_EQ(stop.message, c.message) << c.ss;
        }
    }
}

// What a reader gets back from the "%.3f" text of a value.
float through_text(float value) {
    char number[32];
    std::snprintf(number, sizeof number, "%.3f", static_cast<double>(value));
    return std::strtof(number, nullptr);
}

TEST(MatrixFile, TheMatrixAsWrittenHoldsWhatTheReaderReadsBack) {
    // Every thousandth of [0, 1], the floats on both sides of each rounding boundary between
    // two thousandths, and the exact ties (odd sixteenths: 62.5 thousandths rounds to 62).
    std::vector<float> values;
    for (int k = 0; k <= 1000; ++k) {
        values.push_back(static_cast<float>(k / 1000.0));
        float boundary = static_cast<float>((k + 0.5) / 1000.0);
        // Steps four floats below the boundary; the next loop then takes eight values upwards,
        // which covers the boundary itself, four floats below it and three above. For k = 0 they
        // lie around 0.0005, where the text changes from 0.000 to 0.001.
        for (int step = 0; step < 4; ++step) {
            boundary = std::nextafter(boundary, 0.0f);
        }
        for (int step = 0; step < 8; ++step) {
            values.push_back(boundary);
            // The target is 2 and not 1 because the last boundary, 1.0005, lies above 1, and a
            // step towards 1 would go down.
            boundary = std::nextafter(boundary, 2.0f);
        }
    }
    for (int odd = 1; odd < 16; odd += 2) {
        // Sixteenths are exact in binary, so nothing but the tie rule decides: 3/16 is 187.5
        // thousandths and goes to the even 188.
        values.push_back(static_cast<float>(odd) / 16.0f);
    }
    for (const float value : values) {
        ASSERT_EQ(written_value(value), through_text(value)) << value;
    }
}

TEST(MatrixFile, TheReportOfTheMatrixInMemoryIsThatOfItsFile) {
    // Strands enough to pair, and strings sheetpair refuses (fewer than two strand residues, or
    // fewer than two strands).
    const std::string strings[] = {"", "CCCCCCCC", "CCCECCHH", "CCEEEECC"};
    for (const std::string& ss : strings) {
        Chain chain = testing::planted_chain("c3", 9);
        if (!ss.empty()) {
            chain.ss = ss;
            chain.letters.resize(ss.size());
            chain.profile.resize(ss.size());
        }
        const PairMatrix matrix = predict_matrix(small_model(), chain);
        const std::string text = hbm_text(small_model(), chain);
        // as_written rounds the values as the text does. With the unrounded predictions the two
        // reports could differ in their digits or in the pairs chosen.
        BondMatrixRecord record{chain.name, chain.letters, chain.ss, as_written(matrix).values};
        std::ostringstream from_text;
        std::ostringstream from_record;
        const int text_status = SpanPairMainPre::report("c3.hbm", text, from_text);
        EXPECT_EQ(SpanPairMainPre::report("c3.hbm", record, from_record), text_status) << ss;
        EXPECT_EQ(from_record.str(), from_text.str()) << ss;
        // The planted chain, left as it is, must succeed; the three short strings must fail, with
        // the same output either way.
        EXPECT_EQ(text_status == 0, ss.empty()) << from_text.str();
    }
}

TEST(MatrixFile, PredictedStringsOfAnotherLengthAreRefused) {
    Chain chain = testing::planted_chain("c2", 4);
    chain.ss.pop_back();
    EXPECT_THROW(predict_matrix(small_model(), chain), secstruct::Stop);
}

}  // namespace
}  // namespace hbm
