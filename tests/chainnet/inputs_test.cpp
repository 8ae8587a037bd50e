#include <gtest/gtest.h>

#include <cmath>

#include "chainnet/inputs.h"
#include "common/stop.h"
#include "tests/support/files.h"

namespace chainnet {
namespace {

// A two-residue chain: a full psiblast line (scores, percentages, information, relative weight)
// and a line of the 20 scores alone.
void write_chain(const test_support::TempDir& dir, bool no_hits, const std::string& bridges) {
    // The scores run from -10 to 9, so column 0 gives the logistic value 1 / (1 + e^10) and column
    // 10, with score 0, gives exactly 0.5.
    std::string scores;
    for (int j = 0; j < 20; ++j) {
        scores += ' ';
        scores += std::to_string(j - 10);
    }
    std::string percentages;
    for (int j = 0; j < 20; ++j) {
        percentages += j == 0 ? " 100" : " 0";
    }
    test_support::write_file(dir / "new_prf/c.mat",
                             "\nLast position-specific scoring matrix\n   A R N\n"
                             "    1 A" + scores + percentages + "  2.16 1.72\n"
                             "    2 X" + scores + "\n");
    // The marker counts by existing: the file is empty, yet it turns input feature 50 from 0 to 1.
    if (no_hits) {
        test_support::write_file(dir / "new_prf/c.no-hits", "");
    }
    // 360 stands for an undefined angle. Residue 1 lacks phi and residue 2 lacks psi, so each
    // angle is masked once and kept once; the area of 400 is large enough to be clipped.
    test_support::write_file(dir / "observed/c.uprout",
                             "# header\n    1 A - 360 120 0 0 0 0 0 50\n"
                             "    2 X - -60 360 0 0 0 0 0 400\n");
    if (!bridges.empty()) {
        test_support::write_file(dir / "observed/c.bridges", "# header\n" + bridges);
    }
}

TEST(Inputs, EncodeProfileLetterPropertiesAndDepth) {
    test_support::TempDir dir;
    write_chain(dir, false, "");
    const ChainData data = *read_training_data(dir.str() + "/", "c", "chainnet");
    ASSERT_EQ(data.length(), 2u);
    // All residues of one feature lie together: feature 20 of residue 0 is at 20 * 2 + 0 = 40, and
    // of residue 1 at 41.
    const auto at = [&](int feature, int k) { return data.inputs[feature * 2 + k]; };
    EXPECT_FLOAT_EQ(at(0, 0), static_cast<float>(1.0 / (1.0 + std::exp(10.0))));
    EXPECT_FLOAT_EQ(at(10, 1), 0.5f);
    EXPECT_EQ(at(20, 0), 1.0f);  // A
    EXPECT_EQ(at(40, 1), 1.0f);  // X: the "other" letter
    EXPECT_EQ(at(40, 0) + at(21, 1), 0.0f);
    EXPECT_FLOAT_EQ(at(41 + 5, 0), 0.9f);       // A's sixth property
    EXPECT_EQ(at(41, 1), 0.0f);                 // X has none
    EXPECT_FLOAT_EQ(at(48, 0), static_cast<float>(2.16 / std::log2(20.0)));
    EXPECT_FLOAT_EQ(at(49, 0), static_cast<float>(std::log1p(1.72)));
    EXPECT_EQ(at(48, 1) + at(49, 1), 0.0f);     // a line without the depth columns
    EXPECT_EQ(at(50, 0), 0.0f);
    EXPECT_EQ(data.states, (std::vector<int8_t>{-1, -1}));  // no bridges file

    test_support::TempDir marked;
    write_chain(marked, true, "    1 A G 0 0 - -\n    2 X - 0 0 - -\n");
    const ChainData no_hits = *read_training_data(marked.str() + "/", "c", "chainnet");
    EXPECT_EQ(no_hits.inputs[50 * 2 + 0], 1.0f);
    EXPECT_EQ(no_hits.states, (std::vector<int8_t>{1, 7}));
}

TEST(Inputs, AProfileHeldInMemoryGivesTheInputsOfItsFile) {
    for (const bool no_hits : {false, true}) {
        test_support::TempDir dir;
        write_chain(dir, no_hits, "");
        const std::string root = dir.str() + "/";
        const ChainData from_file = read_chain(root, "c");
        const ChainData in_memory = chain_inputs_from_text(
            upstream::read_profile_chain(root, "c"), test_support::file_text(dir / "new_prf/c.mat"),
            no_hits);
        EXPECT_EQ(in_memory.inputs, from_file.inputs) << "no hits: " << no_hits;
        EXPECT_EQ(in_memory.no_hits, no_hits);
    }
}

TEST(Inputs, BatchTargetsMaskUndefinedAnglesAndClipTheArea) {
    test_support::TempDir dir;
    write_chain(dir, false, "    1 A E 2 0 A -\n");  // the bridges file ends early
    std::vector<ChainData> chains{*read_training_data(dir.str() + "/", "c", "chainnet")};
    const Batch batch = make_batch(chains, {0}, 0, 1, true);
    // The batch is as long as the profile, not the shorter bridges file; the residue without a
    // bridges line gets state -1, as if unobserved.
    ASSERT_EQ(batch.length, 2);
    // sin phi, cos phi, sin psi, cos psi, each residue after residue.
    EXPECT_EQ(batch.angle_mask, (std::vector<float>{0, 1, 0, 1, 1, 0, 1, 0}));
    EXPECT_NEAR(batch.angles[4], std::sin(120.0 * M_PI / 180.0), 1e-6);
    // Index 1 is sin phi of the second residue; index 4 above is the third group, sin psi, at the
    // first residue (2 * 2 + 0).
    EXPECT_NEAR(batch.angles[1], std::sin(-60.0 * M_PI / 180.0), 1e-6);
    EXPECT_FLOAT_EQ(batch.area[0], 50.0f / 169.0f);
    EXPECT_EQ(batch.area[1], 1.0f);
    EXPECT_EQ(batch.states, (std::vector<int64_t>{3, -1}));
}

TEST(Inputs, StatesAndTheirThreeStateClasses) {
    const std::string letters = "HGIEBTSC-P ";
    const std::string three = "HHHEECCCCCC";
    for (std::size_t k = 0; k < letters.size(); ++k) {
        EXPECT_EQ(three_state(state_index(letters[k])), three[k]) << letters[k];
    }
    EXPECT_EQ(state_index('P'), 7);
}

TEST(Inputs, ABridgesLetterThatDiffersEndsTheRunNamingTheFile) {
    test_support::TempDir dir;
    write_chain(dir, false, "    1 W H 0 0 - -\n");
    try {
        read_training_data(dir.str() + "/", "c", "chainnet");
        ADD_FAILURE() << "a letter mismatch was accepted";
    } catch (const secstruct::Stop& stop) {
        EXPECT_NE(stop.message.find("c.bridges, line 2 has 'W'"), std::string::npos)
            << stop.message;
    }
}

}  // namespace
}  // namespace chainnet
