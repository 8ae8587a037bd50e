// The matrix file written for sheetpair, read back by sheetpair's own reader.
#include <gtest/gtest.h>

#include <cmath>

#include "common/stop.h"
#include "hbm/model.h"
#include "hbm/predict.h"
#include "sheetpair/BasePair.h"
#include "sheetpair/BondMatrix.h"
#include "tests/support/hbm_chains.h"

namespace hbm {
namespace {

Model small_model() {
    Model model = zero_model(FeatureSet::full, 3);
    for (std::size_t k = 0; k < model.weights.size(); ++k) {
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
    EXPECT_EQ(m, static_cast<int>(std::count(chain.ss.begin(), chain.ss.end(), 'E')));
    EXPECT_EQ(read.getBp1(), std::vector<int>(chain.letters.size(), 0));
    EXPECT_EQ(read.getBp2(), std::vector<int>(chain.letters.size(), 0));
    const float* const* rows = read.getBondMatrix();
    for (int r = 0; r < m; ++r) {
        EXPECT_EQ(rows[r][r], 0.0f);
        for (int c = 0; c < m; ++c) {
            EXPECT_EQ(rows[r][c], rows[c][r]);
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
        chain.letters.resize(chain.ss.size());
        chain.profile.resize(chain.ss.size());
        const std::string text = hbm_text(small_model(), chain);
        std::size_t lines = 0;
        for (char ch : text) {
            lines += ch == '\n';
        }
        EXPECT_EQ(lines, 5 + c.matrix_rows) << c.ss;
        try {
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

TEST(MatrixFile, PredictedStringsOfAnotherLengthAreRefused) {
    Chain chain = testing::planted_chain("c2", 4);
    chain.ss.pop_back();
    EXPECT_THROW(predict_matrix(small_model(), chain), secstruct::Stop);
}

}  // namespace
}  // namespace hbm
