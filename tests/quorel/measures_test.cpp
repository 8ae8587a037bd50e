// What quorel-predict is built on in the trainer's library: the accuracy measures on
// hand-checked cases and the loader without a structure file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorel/loader.h"
#include "quorel/measures.h"
#include "quorel/records.h"
#include "tests/support/files.h"
#include "tests/support/trainer_runs.h"

namespace quorel {
namespace {

using test_support::file_text;
using test_support::write_file;
using test_support::TempDir;
using test_support::copy_trainer_data;

const std::string kData = QUOREL_TEST_DATA;

// ---- Measures -------------------------------------------------------------------------------

// Observed (rows) against predicted (columns), classes E, C, H:
//        E   C   H
//   E    6   3   1     10 observed
//   C    2  20   3     25
//   H    0   5  15     20
//        8  28  19     55 residues, 41 right
Confusion hand_table() {
    Confusion table;
    table.counts = {{{6, 3, 1}, {2, 20, 3}, {0, 5, 15}}};
    return table;
}

TEST(Measures, Q3AndPerClassSharesAndMccOfAHandCheckedTable) {
    const Confusion table = hand_table();
    EXPECT_EQ(table.total(), 55);
    EXPECT_EQ(table.correct(), 41);
    EXPECT_EQ(q3(table), 41.0 / 55.0);

    struct Expected {
        char letter;
        int64_t observed, predicted, right;
        double found, precise, mcc;
    };
    // H: tp 15, fn 5, fp 4, tn 31: (15*31 - 4*5) / sqrt(19*20*35*36) = 445 / 691.9537557...
    // E: tp 6, fn 4, fp 2, tn 43: (258 - 8) / sqrt(8*10*45*47) = 250 / 411.3392760...
    // C: tp 20, fn 5, fp 8, tn 22: (440 - 40) / sqrt(28*25*30*27) = 400 / 752.9940238...
    const Expected cases[] = {
        {'H', 20, 19, 15, 0.75, 15.0 / 19.0, 0.6431065607},
        {'E', 10, 8, 6, 0.6, 0.75, 0.6077707979},
        {'C', 25, 28, 20, 0.8, 20.0 / 28.0, 0.5312127153},
    };
    for (const Expected& e : cases) {
        const ClassMeasures m = class_measures(table, class_index(e.letter));
        EXPECT_EQ(m.observed, e.observed) << e.letter;
        EXPECT_EQ(m.predicted, e.predicted) << e.letter;
        EXPECT_EQ(m.right, e.right) << e.letter;
        EXPECT_DOUBLE_EQ(m.found, e.found) << e.letter;
        EXPECT_DOUBLE_EQ(m.precise, e.precise) << e.letter;
        EXPECT_NEAR(m.mcc, e.mcc, 1e-10) << e.letter;
    }
}

TEST(Measures, SharesThatWouldDivideByZeroAreUndefined) {
    Confusion table;
    EXPECT_TRUE(std::isnan(q3(table)));
    // Only helix observed, never predicted as helix; nothing predicted as strand.
    table.add('H', 'C');
    table.add('H', 'C');
    table.add('C', 'C');
    table.add('x', 'C');  // not a class: passed over
    EXPECT_EQ(table.total(), 3);
    const ClassMeasures h = class_measures(table, class_index('H'));
    EXPECT_EQ(h.found, 0.0);
    EXPECT_TRUE(std::isnan(h.precise));
    EXPECT_TRUE(std::isnan(h.mcc));
    const ClassMeasures e = class_measures(table, class_index('E'));
    EXPECT_TRUE(std::isnan(e.found));
    EXPECT_TRUE(std::isnan(e.mcc));
    // Everything observed and predicted as one class: no negatives, no coefficient.
    Confusion all_coil;
    all_coil.add('C', 'C');
    EXPECT_EQ(q3(all_coil), 1.0);
    EXPECT_TRUE(std::isnan(class_measures(all_coil, class_index('C')).mcc));
}

TEST(Measures, ClassOfAValueMatchesTheAccuracyMeasure) {
    EXPECT_EQ(class_of_value(kClassValueE), 'E');
    EXPECT_EQ(class_of_value(kClassValueC), 'C');
    EXPECT_EQ(class_of_value(kClassValueH), 'H');
    EXPECT_EQ(class_of_value(0.0), '-');  // a residue of unknown class
}

struct SovCase {
    const char* observed;
    const char* predicted;
    double sov;
    double sov_e, sov_c, sov_h;  // NaN: no observed residue of the class
};

const double kNone = std::nan("");

// Worked by hand (s1 observed, s2 predicted segment; score (minov + delta) / maxov * len(s1)):
const SovCase kSovCases[] = {
    // Identical: every pair has minov = maxov.
    {"CCHHHHCCEEEC", "CCHHHHCCEEEC", 1.0, 1.0, 1.0, 1.0},
    // H8 vs H4: minov 4, maxov 8, delta min(4, 4, 4, 2) = 2: 6 / 8 * 8 = 6 of N 8.
    {"HHHHHHHH", "HHHHCCCC", 0.75, kNone, kNone, 0.75},
    // One residue short at the end: minov 5, maxov 6, delta min(1, 5, 3, 2) = 1: 6 / 6 * 6.
    {"HHHHHH", "HHHHHC", 1.0, kNone, kNone, 1.0},
    // H10 split in H3 and H6: (3 + min(7, 3, 5, 1)) / 10 * 10 = 4 and
    // (6 + min(4, 6, 5, 3)) / 10 * 10 = 9; s1 counts once per pair: N = 20.
    {"HHHHHHHHHH", "HHHCHHHHHH", 13.0 / 20.0, kNone, kNone, 13.0 / 20.0},
    // E4 not predicted: 0 of N 4. C4 in C8: minov 4, maxov 8, delta min(4, 4, 2, 4) = 2:
    // 6 / 8 * 4 = 3 of N 4. SOV = 3 / 8.
    {"EEEECCCC", "CCCCCCCC", 3.0 / 8.0, 0.0, 0.75, kNone},
    // Two segments of the same class: E3 at 0..2 against E2 at 1..2: minov 2, maxov 3,
    // delta min(1, 2, 1, 1) = 1: 3 / 3 * 3 = 3. E2 at 6..7 against E4 at 5..8: minov 2,
    // maxov 4, delta min(2, 2, 1, 2) = 1: 3 / 4 * 2 = 1.5. C 3..5 against C0 (0..0): none;
    // against C 3..4: minov 2, maxov 3, delta min(1, 2, 1, 1) = 1: 3 / 3 * 3 = 3. C 8..9
    // against C 9..9: minov 1, maxov 2, delta min(1, 1, 1, 0) = 0: 1 / 2 * 2 = 1.
    // E: 4.5 of 5, C: 4 of 5, all 8.5 of 10.
    {"EEECCCEECC", "CEECCEEEEC", 0.85, 0.9, 0.8, kNone},
};

TEST(Measures, SegmentOverlapOnHandComputedCases) {
    for (const SovCase& c : kSovCases) {
        Sov sov;
        sov.add_chain(c.observed, c.predicted);
        EXPECT_DOUBLE_EQ(sov.overall(), c.sov) << c.observed << " / " << c.predicted;
        const double by_class[3] = {c.sov_e, c.sov_c, c.sov_h};
        for (int k = 0; k < 3; ++k) {
            if (std::isnan(by_class[k])) {
                EXPECT_TRUE(std::isnan(sov.of_class(k))) << c.observed << " class " << k;
            } else {
                EXPECT_DOUBLE_EQ(sov.of_class(k), by_class[k]) << c.observed << " class " << k;
            }
        }
    }
}

TEST(Measures, SegmentsNeverRunAcrossChainsAndChainsPoolTheirSums) {
    // As two chains: H4 right (4 of 4) and H4 missed (0 of 4): 4 / 8. As one chain the same
    // letters make one H8 segment half predicted: 0.75.
    Sov two;
    two.add_chain("HHHH", "HHHH");
    two.add_chain("HHHH", "CCCC");
    EXPECT_DOUBLE_EQ(two.overall(), 0.5);
    Sov one;
    one.add_chain("HHHHHHHH", "HHHHCCCC");
    EXPECT_DOUBLE_EQ(one.overall(), 0.75);
    // Pooled: "HHHHHHHH"/"HHHHCCCC" (6 of 8) with "EEEECCCC"/"CCCCCCCC" (3 of 8).
    Sov pooled;
    pooled.add_chain("HHHHHHHH", "HHHHCCCC");
    pooled.add_chain("EEEECCCC", "CCCCCCCC");
    EXPECT_DOUBLE_EQ(pooled.overall(), 9.0 / 16.0);
    EXPECT_TRUE(std::isnan(Sov{}.overall()));
}

// ---- Loader without a structure file ---------------------------------------------------------

std::unique_ptr<TrainerState> state_for(const std::string& root,
                                        const std::vector<std::string>& names) {
    auto state = std::make_unique<TrainerState>();
    state->settings.data_root = root + "/";
    state->data.sinout.n_proteins = static_cast<int32_t>(names.size());
    state->data.sinout.n_train = state->data.sinout.n_proteins;
    state->data.sinout.n_trainval = state->data.sinout.n_proteins;
    state->data.sinout.protein_names = names;
    return state;
}

TEST(LoaderWithoutStructure, ReadsLettersFromTheProfileAndLeavesTheClassUnknown) {
    TempDir root;
    const std::vector<std::string> names{"q101A", "q102B"};
    copy_trainer_data(kData, root.str(), names, {"q101A"});
    auto with = state_for(kData, names);
    std::vector<LoadedProtein> with_loaded;
    setio(*with, LoadOptions{}, with_loaded);

    auto without = state_for(root.str(), names);
    LoadOptions optional;
    optional.structure_optional = true;
    std::vector<LoadedProtein> loaded;
    setio(*without, optional, loaded);

    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_FALSE(loaded[0].has_structure);
    EXPECT_TRUE(loaded[1].has_structure);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(loaded[k].residues, with_loaded[k].residues);
        EXPECT_EQ(loaded[k].first_row, with_loaded[k].first_row);
        EXPECT_EQ(loaded[k].letters, with_loaded[k].letters);
        EXPECT_EQ(loaded[k].ended_by, "");
    }
    EXPECT_EQ(loaded[0].letters.substr(0, 4), "AQFY");
    ASSERT_EQ(without->data.sinout.n_residues, with->data.sinout.n_residues);
    EXPECT_EQ(without->data.edges.win_first, with->data.edges.win_first);
    EXPECT_EQ(without->data.edges.win_last, with->data.edges.win_last);
    for (int32_t r = 1; r <= with->data.sinout.n_residues; ++r) {
        const FilinRow& a = without->data.filin.rows[static_cast<std::size_t>(r - 1)];
        const FilinRow& b = with->data.filin.rows[static_cast<std::size_t>(r - 1)];
        EXPECT_EQ(a.features, b.features) << "row " << r;
        if (r < loaded[1].first_row) {
            EXPECT_EQ(a.class_code, 0.0);
            EXPECT_EQ(a.class_targets, (std::array<double, 3>{0.0, 0.0, 0.0}));
        } else {
            EXPECT_EQ(a.class_code, b.class_code);
        }
    }

    // The trainer's load of the same files: the protein without a structure file is empty.
    auto trainer = state_for(root.str(), names);
    ::testing::internal::CaptureStderr();
    setio(*trainer);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("dssp_data/q101A not found"), std::string::npos) << warning;
    EXPECT_EQ(trainer->data.sinout.n_residues, loaded[1].residues);
}

TEST(LoaderWithoutStructure, AnUnreadableLineIsReportedWithoutAWarningWhenAsked) {
    TempDir root;
    copy_trainer_data(kData, root.str(), {"q101A"});
    std::string profile = file_text(kData + "/new_prf/q101A.mat");
    const std::size_t line5 = profile.find("\n   2 Q") + 1;
    profile[line5 + 8] = 'x';
    write_file(root / "new_prf/q101A.mat", profile);
    auto state = state_for(root.str(), {"q101A"});
    LoadOptions quiet;
    quiet.warnings = false;
    std::vector<LoadedProtein> loaded;
    ::testing::internal::CaptureStderr();
    setio(*state, quiet, loaded);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].residues, 1);
    EXPECT_NE(loaded[0].ended_by.find("q101A.mat, line 5"), std::string::npos)
        << loaded[0].ended_by;
}

}  // namespace
}  // namespace quorel
