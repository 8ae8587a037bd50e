#include "quorel/reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A state of residues with the given class codes and votes.
std::unique_ptr<TrainerState> scored_state(const std::vector<double>& codes,
                                           const std::vector<double>& votes) {
    auto state = std::make_unique<TrainerState>();
    for (const double code : codes) {
        FilinRow row;
        row.class_code = code;
        state->data.filin.rows.push_back(row);
    }
    state->values.filout.votes = votes;
    state->data.sinout.n_residues = static_cast<int32_t>(codes.size());
    return state;
}

TEST(Initphi, ClearsVotesUpToTheResidueCountOnly) {
    auto state = scored_state({0.5, 0.5, 0.5}, {0.5, -0.2, -0.6});
    state->data.sinout.n_residues = 2;
    initphi(*state);
    EXPECT_EQ(state->values.filout.votes, (std::vector<double>{0.0, 0.0, -0.6}));

    state->data.sinout.n_residues = 0;
    state->values.filout.votes = {0.5, 0.5, 0.5};
    initphi(*state);
    EXPECT_EQ(state->values.filout.votes, (std::vector<double>{0.5, 0.5, 0.5}));
}

TEST(Calcerr, ShareOfResiduesWithinATenthOfTheirClassValue) {
    // Residues 1..6: H right, C right, E predicted as C, H predicted as E, a vote exactly 0.1
    // above C (-0.1 - -0.2 is 0.1 in doubles), a vote just beyond 0.1 of H.
    const std::vector<double> codes{0.5, -0.2, -0.6, 0.5, -0.2, 0.5};
    const std::vector<double> votes{0.5, -0.2, -0.2, -0.6, -0.1, 0.3999};
    ASSERT_EQ(-0.1 - -0.2, 0.1);
    auto state = scored_state(codes, votes);
    struct Case {
        int32_t first, last;
        double accuracy;
    };
    for (const Case& c : {Case{1, 6, 3.0 / 6.0}, Case{1, 2, 1.0}, Case{3, 4, 0.0}, Case{5, 5, 1.0},
                          Case{6, 6, 0.0}, Case{2, 5, 2.0 / 4.0}}) {
        calcerr(*state, c.first, c.last);
        EXPECT_EQ(state->training.misc.accuracy, c.accuracy) << c.first << ".." << c.last;
    }
    calcerr(*state, 4, 3);  // an empty range divides 0 by 0
    EXPECT_TRUE(std::isnan(state->training.misc.accuracy));
}

TEST(Reports, EpochLineIsFortyEightFixedColumns) {
    struct Case {
        int64_t epoch;
        double train, valid, test;
        const char* line;
    };
    // The layout is a 6-column epoch and three 14-column numbers, 6 + 3 * 14 = 48. A value too
    // wide for its field becomes asterisks and keeps the line length: 1000000 needs seven digits,
    // and 12345678.0000 needs 13 characters where 12 are available. The value 0.00005001 lies just
    // above half of the last place and rounds up to 0.0001.
    const Case cases[] = {
        {12, 0.71234, 0.68, 0.69514, "    12        0.7123        0.6800        0.6951"},
        {1, 1.0, 0.0, 0.00005001, "     1        1.0000        0.0000        0.0001"},
        {999999, 0.5, 0.25, 0.125, "999999        0.5000        0.2500        0.1250"},
        {1000000, 0.5, 0.25, 0.125, "******        0.5000        0.2500        0.1250"},
        {3, kNaN, 0.5, kNaN, "     3           NaN        0.5000           NaN"},
        {4, 12345678.0, 1234567.0, -123456.0, "     4  ************  1234567.0000  -123456.0000"},
    };
    for (const Case& c : cases) {
        const std::string line = epoch_line(c.epoch, c.train, c.valid, c.test);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(line.size(), 48u);
    }
}

TEST(Reports, FreeFormatLinesOfTheResultsFileAndStandardOutput) {
    EXPECT_EQ(banner_line(), " -------------------brenvik-------------------");
    EXPECT_EQ(banner_line().size(), 46u);
    // The fractions used in this test are exact in binary, so the 17 decimals end in zeros and
    // show no rounding noise.
    EXPECT_EQ(q10p_line(0.75), " Q10P:       0.75000000000000000");
    // Integers are right-aligned, the first ending in column 13, and the cross-validation block
    // below uses the same column.
    EXPECT_EQ(stop_line(141, 1000, 0.625), "          141        1000       0.62500000000000000");
    EXPECT_EQ(cross_validation_block(4, 0.5),
              "\n"
              " #Cross Validation\n"
              " #----------------\n"
              "            4       0.50000000000000000\n"
              "\n");
    EXPECT_EQ(filter_heading(), " #After filter\n #------------\n");
}

}  // namespace
}  // namespace quorel
