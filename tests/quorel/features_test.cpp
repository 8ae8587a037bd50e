/*
 * Checks how one residue becomes a row of network inputs and targets, and which window positions
 * each residue of a chain may use. The lookup tables are tested first, then encode_residue through
 * a small helper, then the window bounds appended chain by chain. Most expected values are
 * compared exactly, so a change in float widening or in the order of arithmetic can fail a test
 * even when the result looks the same.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/stop.h"
#include "quorel/feature_store.h"

namespace quorel {
namespace {

const std::array<double, kProfileValues> kNoProfile{};

// Every call fills a fresh row, so no case inherits values from the one before. The class letter
// defaults to a valid one because encode_residue throws on an unknown class.
FilinRow encode(char letter, double u1, double u2, double u8, char class_letter = 'C',
                const std::array<double, kProfileValues>& profile = kNoProfile) {
    FilinRow row;
    encode_residue(row, letter, profile, u1, u2, u8, class_letter);
    return row;
}

// Works only for letters that AAPP holds: for others find returns npos, which is no valid index
// into PHYSP.
const std::array<double, kProperties>& physp_of(char letter) {
    return PHYSP[AAPP.find(letter)];
}

TEST(FeatureTablesTest, PropertiesAreTheWidenedFloatsOfThePrintedTable) {
    EXPECT_EQ(PHYSP[0][0], 0.10499999672174454);  // R, property 1: 0.105
    EXPECT_EQ(physp_of('W')[1], static_cast<double>(0.9f));
    EXPECT_EQ(physp_of('M')[6], static_cast<double>(-0.001f));
    EXPECT_EQ(physp_of('B'), physp_of('D'));
    EXPECT_EQ(physp_of('Z'), physp_of('E'));
    EXPECT_EQ(residue_properties('B'), physp_of('D'));
    EXPECT_EQ(residue_properties('L'), physp_of('L'));
    // Letters outside the table, lower case included, have zero properties.
    const std::array<double, kProperties> zero{};
    // Where char is signed, 0xe9 is negative, so a lookup indexed by the plain char would leave
    // its table.
    for (char letter : std::string("XOUJ1 a\x7f") + static_cast<char>(0xe9)) {
        EXPECT_EQ(residue_properties(letter), zero) << static_cast<int>(letter);
    }
}

// X, lower case and digits share the fallback 209.7, which gives the exposure a nonzero divisor
// for them too.
TEST(FeatureTablesTest, MaximumSurfaceOfEveryLetterIsDefined) {
    const struct {
        char letter;
        double max;
    } cases[] = {{'R', 271}, {'I', 210},   {'A', 169},   {'G', 136},  {'B', 183},
                 {'Z', 286}, {'X', 209.7}, {'a', 209.7}, {'0', 209.7}};
    for (const auto& c : cases) {
        EXPECT_EQ(max_surface(c.letter), c.max) << c.letter;
    }
}

// The cases fit a shift by about -50 degrees, a wrap into -180 to 180 and a division by 180: 0
// gives -50/180 = -0.2778, while -180 gives -230, wrapped to 130, hence 0.7222.
TEST(EncodingTest, SecondAngleIsTurnedAndCutNearMinus130) {
    const struct {
        double u2;
        double feature;
    } cases[] = {{-130, 0.99998}, {-129, -0.99447}, {0, -0.2778}, {-180, 0.7222}, {180, 0.7222}};
    for (const auto& c : cases) {
        EXPECT_NEAR(encode('A', 0, c.u2, 0).features[kAngle2Feature], c.feature, 5e-6) << c.u2;
    }
}

// The feature is 2 * u8 / maximum - 1 and is not capped: 390 for W gives 2.0.
TEST(EncodingTest, ExposureRunsFromMinusOneAtZeroToOneAtTheMaximum) {
    // The maximum does not depend on the residue before: encode X first, then A.
    const struct {
        char letter;
        double u8;
        double feature;
    } cases[] = {{'X', 209.7, 1.0}, {'A', 169, 1.0}, {'A', 0, -1.0}, {'B', 183, 1.0},
                 {'Z', 286, 1.0},   {'z', 0, -1.0},  {'W', 390, 2.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(encode(c.letter, 0, 0, c.u8).features[kExposureFeature], c.feature)
            << c.letter << " " << c.u8;
    }
}

TEST(EncodingTest, RowHoldsPropertiesProfileAnglesAndClass) {
    std::array<double, kProfileValues> profile{};
    for (int m = 0; m < kProfileValues; ++m) {
        // A different value in each slot exposes a shifted copy; slot 0 holds -9 and must come out
        // as -1.
        profile[m] = m - 9;
    }
    const FilinRow row = encode('K', -90, 0, 0, 'E', profile);
    for (int k = 0; k < kProperties; ++k) {
        EXPECT_EQ(row.features[kPropFeatures + k], physp_of('K')[k] / 0.9);
    }
    for (int m = 0; m < kProfileValues; ++m) {
        EXPECT_EQ(row.features[kProfileFeatures + m], (m - 9) / 9.0);
    }
    EXPECT_EQ(row.features[kAngle1Feature], -0.5);
    // W takes the largest property values: exactly 1 after scaling, not clipped elsewhere.
    EXPECT_EQ(encode('W', 0, 0, 0).features[kPropFeatures + 1], static_cast<double>(0.9f) / 0.9);

    const struct {
        char class_letter;
        std::array<double, 3> targets;
        double code;
    } classes[] = {{'E', {1, -1, -1}, -0.6}, {'C', {-1, 1, -1}, -0.2}, {'H', {-1, -1, 1}, 0.5}};
    // Targets stand in the order E, C, H, with 1 for the residue's own class and -1 for the
    // others.
    for (const auto& c : classes) {
        const FilinRow r = encode('A', 0, 0, 0, c.class_letter);
        EXPECT_EQ(r.class_targets, c.targets) << c.class_letter;
        EXPECT_EQ(r.class_code, c.code) << c.class_letter;
    }
}

TEST(EncodingTest, UnknownClassLetterStopsTheRun) {
    for (char class_letter : {'X', 'h', ' ', 'G'}) {
        FilinRow row;
        try {
            encode_residue(row, 'A', kNoProfile, 0, 0, 0, class_letter);
            ADD_FAILURE() << "class " << class_letter << " must stop the run";
        } catch (const secstruct::Stop& stop) {
            EXPECT_EQ(stop.status, 1);
            EXPECT_EQ(stop.message, " SS type not found, aborting.\n");
        }
        // The second angle is already stored when the class letter is rejected, so the row is
        // partly filled after the throw.
        EXPECT_EQ(row.features[kAngle2Feature], encode('A', 0, 0, 0).features[kAngle2Feature]);
    }
}

// The residue itself sits at position 11 of 21, so first is max(1, 12 - k) and last is min(21, 11
// + n - k). For n = 5, k = 3 that gives 9 and 13.
TEST(WindowBoundsTest, WindowsStayInsideTheChain) {
    const struct {
        int32_t n;  // chain length
        int32_t k;  // residue position
        int32_t first, last;
    } cases[] = {{1, 1, 11, 11},  {30, 1, 11, 21}, {30, 30, 1, 11}, {5, 3, 9, 13},
                 {30, 15, 1, 21}, {21, 11, 1, 21}, {12, 2, 10, 21}, {12, 11, 1, 12}};
    for (const auto& c : cases) {
        Edges edges;
        setup_feature_tables(edges);
        append_window_bounds(edges, 3);  // rows of an earlier chain come first
        append_window_bounds(edges, c.n);
        // Must be an ASSERT, since the lines below index up to this size.
        ASSERT_EQ(edges.win_first.size(), static_cast<std::size_t>(3 + c.n));
        const std::size_t row = 3 + c.k - 1;
        EXPECT_EQ(edges.win_first[row], c.first) << c.n << " " << c.k;
        EXPECT_EQ(edges.win_last[row], c.last) << c.n << " " << c.k;
        for (std::size_t r = 0; r < edges.out_first.size(); ++r) {
            EXPECT_EQ(edges.out_first[r], 1);
            EXPECT_EQ(edges.out_last[r], 1);
        }
        EXPECT_EQ(edges.win_last[2], 11);  // the earlier chain's last residue
    }
}

}  // namespace
}  // namespace quorel
