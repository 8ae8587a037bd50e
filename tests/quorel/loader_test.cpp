#include "quorel/loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/data_root.h"
#include "common/stop.h"
#include "quorel/config.h"
#include "quorel/feature_store.h"
#include "tests/support/files.h"

namespace quorel {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Gives the four columns that class_letters_of reads back: index, letter, chain and class letter.
// The letter is a string so that a case can also write a token of several characters.
std::string structure_line(int k, const std::string& letter, char class_letter) {
    return std::to_string(k) + " " + letter + " A " + class_letter + "\n";
}

// The default gives a full line. A smaller count makes a line that ends early, so that a read of
// the missing numbers runs on into the next line.
std::string profile_line(int k, const std::string& letter, int values = kProfileValues) {
    std::ostringstream line;
    line << k << ' ' << letter;
    for (int m = 1; m <= values; ++m) {
        // The residue number shifts the pattern, so neighbouring lines differ: for k = 1 the
        // values start at -2 (2 % 9 - 4), reach 4 at m = 7 and drop to -4 at m = 8. With positive
        // k they stay between -4 and 4.
        line << ' ' << (m + k) % 9 - 4;
    }
    line << '\n';
    return line.str();
}

// The index is text, not a number, so that a case can write one that is no integer, such as 2.0.
// Eight values follow the class column: u1, u2, five fixed ones and u8.
std::string upstream_line(const std::string& index, const std::string& letter, double u1, double u2,
                          double u8) {
    std::ostringstream line;
    line << index << " " << letter << " C " << u1 << " " << u2 << " 0.1 0.2 0.3 0.4 0.5 " << u8
         << "\n";
    return line.str();
}

// An absent member means that write_protein creates no such file. An empty string means that the
// file exists without residue lines: an empty structure file, or a profile or upstream file with
// its header alone.
struct ProteinFiles {
    std::optional<std::string> structure;
    std::optional<std::string> profile;   // without its 3 header lines
    std::optional<std::string> upstream;  // without its header line
};

// The three files of a protein with the given letters and class letters.
ProteinFiles make_protein(const std::string& letters, const std::string& classes) {
    // Each optional must hold a string before the loop appends through it, since dereferencing an
    // empty optional is undefined.
    ProteinFiles files{"", "", ""};
    for (std::size_t i = 0; i < letters.size(); ++i) {
        // Residue numbers in the files count from 1. Both arguments need the same length, because
        // the loop runs over the letters and takes the class at the same position.
        const int k = static_cast<int>(i) + 1;
        const std::string letter(1, letters[i]);
        *files.structure += structure_line(k, letter, classes[i]);
        *files.profile += profile_line(k, letter);
        *files.upstream += upstream_line(std::to_string(k), letter, -60.0 + k, -45.0, 50.0);
    }
    return files;
}

// The root must end in a slash, as the folder names are appended to it directly. The headers that
// the members leave out are added here, so a test that needs a broken header has to write its
// files itself.
void write_protein(const std::string& root, const std::string& name, const ProteinFiles& files) {
    if (files.structure) {
        write_file(root + "dssp_data/" + name, *files.structure);
    }
    if (files.profile) {
        write_file(root + "new_prf/" + name + ".mat",
                   "header 1\nheader 2\nheader 3\n" + *files.profile);
    }
    if (files.upstream) {
        write_file(root + "uprout/" + name + ".uprout", "header\n" + *files.upstream);
    }
}

// A state that loads `names` from `root` with the given set sizes.
std::unique_ptr<TrainerState> state_for(const std::string& root,
                                        const std::vector<std::string>& names, int32_t n_train,
                                        int32_t n_trainval) {
    auto state = std::make_unique<TrainerState>();
    state->settings.data_root = root;
    state->data.sinout.n_train = n_train;
    state->data.sinout.n_trainval = n_trainval;
    state->data.sinout.n_proteins = static_cast<int32_t>(names.size());
    state->data.sinout.protein_names = names;
    return state;
}

// Returns the message of the Stop that setio throws, and checks its status on the way. A load that
// finishes is recorded as a failure, and the empty string returned then lets the caller's
// comparison run on.
std::string load_and_catch(TrainerState& state) {
    try {
        setio(state);
    } catch (const secstruct::Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        return stop.message;
    }
    ADD_FAILURE() << "the run must stop";
    return "";
}

// Reads the class column independently of the loader, so that the data set test has something to
// compare with. A file that does not open gives an empty list.
std::vector<char> class_letters_of(const std::string& path) {
    std::vector<char> letters;
    std::ifstream in(path);
    std::string index, letter, chain, class_letter;
    while (in >> index >> letter >> chain >> class_letter) {
        letters.push_back(class_letter[0]);
        // Drops whatever follows the fourth column, so that the next read starts on a new line.
        in.ignore(1 << 20, '\n');
    }
    return letters;
}

// The code setio stores for each class. Every letter other than H and C gets the value of E, so
// this suits only files whose class letters are known to be valid.
double class_value(char class_letter) {
    return class_letter == 'H' ? 0.5 : class_letter == 'C' ? -0.2 : -0.6;
}

TEST(LoaderTest, LoadsTheTestDataSetInSetOrder) {
    const std::string data = QUOREL_TEST_DATA;
    auto state = std::make_unique<TrainerState>();
    state->settings.run_dir = data;
    state->settings.data_root = secstruct::data_root(data.c_str());
    std::string results_file;
    int32_t max_epochs = 0, n_requested = 0, fold = 0;
    getdefs(*state, results_file, max_epochs, n_requested, fold);
    const Sinout& s = state->data.sinout;
    ASSERT_EQ(s.n_proteins, 12);
    EXPECT_EQ(s.n_trainval, 10);
    EXPECT_EQ(s.n_train, 9);

    setio(*state);

    std::vector<int32_t> ends;  // last row of each protein, in set order
    std::vector<char> classes;
    for (const std::string& name : s.protein_names) {
        const std::vector<char> letters = class_letters_of(data + "/dssp_data/" + name);
        ASSERT_GE(letters.size(), 30u) << name;
        classes.insert(classes.end(), letters.begin(), letters.end());
        ends.push_back(static_cast<int32_t>(classes.size()));
    }
    EXPECT_EQ(s.n_residues, ends.back());
    EXPECT_EQ(s.train_residues, ends[8]);
    EXPECT_EQ(s.trainval_residues, ends[9]);

    const auto rows = static_cast<std::size_t>(s.n_residues);
    ASSERT_EQ(state->data.filin.rows.size(), rows);
    ASSERT_EQ(state->data.edges.win_first.size(), rows);
    ASSERT_EQ(state->data.edges.out_last.size(), rows);
    EXPECT_EQ(state->values.neurons.net_out.size(), rows);
    EXPECT_EQ(state->values.filout.votes.size(), rows);
    EXPECT_EQ(state->data.edges.win_centre, 11);
    EXPECT_EQ(state->data.edges.out_centre, 1);
    for (std::size_t r = 0; r < rows; ++r) {
        EXPECT_EQ(state->data.filin.rows[r].class_code, class_value(classes[r])) << "row " << r + 1;
    }
    // Every chain starts with a window that begins at the centre and ends with one that stops
    // there.
    int32_t first_row = 1;
    for (int32_t end : ends) {
        EXPECT_EQ(state->data.edges.win_first[first_row - 1], 11);
        EXPECT_EQ(state->data.edges.win_last[end - 1], 11);
        first_row = end + 1;
    }
}

TEST(LoaderTest, FilesAreReadInLockStep) {
    const ProteinFiles plain = make_protein("MKVLA", "CHHEC");
    const std::string three_lines =
        profile_line(1, "M") + profile_line(2, "K") + profile_line(3, "V");
    // Profile line 3 holds only 10 numbers: its read goes on to line 4 and meets the letter L.
    const std::string short_line = profile_line(1, "M") + profile_line(2, "K") +
                                   profile_line(3, "V", 10) + profile_line(4, "L") +
                                   profile_line(5, "A");
    const struct {
        const char* what;
        ProteinFiles files;
        int32_t residues;
        bool warned = false;  // a line that does not read is named on standard error
    } cases[] = {
        {"equal files", plain, 5},
        {"longer structure file",
         {*plain.structure + structure_line(6, "G", 'C') + structure_line(7, "G", 'C'),
          plain.profile, plain.upstream},
         5},
        {"shorter profile file", {plain.structure, three_lines, plain.upstream}, 3},
        {"upstream file with two residues",
         {plain.structure, plain.profile,
          upstream_line("1", "M", 0, 0, 0) + upstream_line("2", "K", 0, 0, 0)},
         2},
        {"profile line with 10 numbers", {plain.structure, short_line, plain.upstream}, 2, true},
        {"upstream index that is not an integer",
         {plain.structure, plain.profile,
          upstream_line("1", "M", 0, 0, 0) + upstream_line("2.0", "K", 0, 0, 0)},
         1,
         true},
        {"letter tokens of several characters",
         {"1 MET A C\n2 K A H\n", profile_line(1, "M") + profile_line(2, "K"),
          upstream_line("1", "Met", 0, 0, 0) + upstream_line("2", "K", 0, 0, 0)},
         2},
        {"empty structure file", {"", plain.profile, plain.upstream}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string root = dir.str() + "/";
        write_protein(root, "case", c.files);
        write_protein(root, "next", make_protein("GAS", "EEC"));
        auto state = state_for(root, {"case", "next"}, 2, 2);
        ::testing::internal::CaptureStderr();
        setio(*state);
        const std::string warnings = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(warnings.find("protein case ends after " + std::to_string(c.residues)) !=
                      std::string::npos,
                  c.warned)
            << warnings;
        EXPECT_EQ(state->data.sinout.n_residues, c.residues + 3);
        ASSERT_EQ(state->data.filin.rows.size(), static_cast<std::size_t>(c.residues + 3));
        // The next protein starts right after the rows of this one.
        EXPECT_EQ(state->data.filin.rows[c.residues].class_code, -0.6);
        EXPECT_EQ(state->data.edges.win_first[c.residues], 11);
        EXPECT_EQ(state->data.edges.win_last[c.residues], 13);
    }
}

// One residue's 30 features worked out by hand from its three file lines: letter K, profile
// values 9 -9 4.5 0 1 .. 8 -1 .. -8, first angle -63, second angle -45, surface area 64.25.
TEST(LoaderTest, FeaturesOfALoadedResidueMatchAHandWorkedRow) {
    TempDir dir;
    const std::string root = dir.str() + "/";
    write_protein(
        root, "hand",
        {structure_line(1, "A", 'C') + structure_line(2, "K", 'E'),
         profile_line(1, "A") + "2 K 9 -9 4.5 0 1 2 3 4 5 6 7 8 -1 -2 -3 -4 -5 -6 -7 -8\n",
         upstream_line("1", "A", 0, 0, 0) + "2 K C -63 -45 0.1 0.2 0.3 0.4 0.5 64.25\n"});
    auto state = state_for(root, {"hand"}, 1, 1);
    setio(*state);
    ASSERT_EQ(state->data.filin.rows.size(), 2u);
    const FilinRow& row = state->data.filin.rows[1];

    const struct {
        const char* what;
        double value;
    } expected[kFeatures] = {
        // The seven properties of K divided by 0.9.
        {"property 1 (-0.088 / 0.9)", -0.0977778},
        {"property 2 (0.066 / 0.9)", 0.0733333},
        {"property 3 (0.163 / 0.9)", 0.1811111},
        {"property 4 (-0.889 / 0.9)", -0.9877778},
        {"property 5 (0.727 / 0.9)", 0.8077778},
        {"property 6 (0.279 / 0.9)", 0.31},
        {"property 7 (-0.265 / 0.9)", -0.2944444},
        // The 20 profile values divided by 9.
        {"profile 1", 1.0},
        {"profile 2", -1.0},
        {"profile 3", 0.5},
        {"profile 4", 0.0},
        {"profile 5", 0.1111111},
        {"profile 6", 0.2222222},
        {"profile 7", 0.3333333},
        {"profile 8", 0.4444444},
        {"profile 9", 0.5555556},
        {"profile 10", 0.6666667},
        {"profile 11", 0.7777778},
        {"profile 12", 0.8888889},
        {"profile 13", -0.1111111},
        {"profile 14", -0.2222222},
        {"profile 15", -0.3333333},
        {"profile 16", -0.4444444},
        {"profile 17", -0.5555556},
        {"profile 18", -0.6666667},
        {"profile 19", -0.7777778},
        {"profile 20", -0.8888889},
        // 64.25 is a quarter of K's maximum 257: (0.25 - 0.5) x 2.
        {"surface area (upstream value 8)", -0.5},
        // -63 / 180.
        {"first angle (upstream value 1)", -0.35},
        // (-45 + 180) / 360 = 0.375, turned by 0.1389 to 0.2361, then (x - 0.5) x 2.
        {"second angle (upstream value 2)", -0.5278},
    };
    for (int f = 0; f < kFeatures; ++f) {
        EXPECT_NEAR(row.features[f], expected[f].value, 1e-6)
            << "feature " << f + 1 << ", " << expected[f].what;
    }
    EXPECT_EQ(row.class_targets, (std::array<double, 3>{1.0, -1.0, -1.0}));
    EXPECT_EQ(row.class_code, -0.6);
}

// In the report, i is the position in the protein, nta the running count over all proteins and ix
// the protein's place in the set. The first protein has 4 residues, so a mismatch at residue 3 of
// the second gives nta = 4 + 3 = 7.
TEST(LoaderTest, LetterMismatchesEndTheRunWithTheFourLineReport) {
    const struct {
        const char* what;
        const char* structure;
        const char* profile;
        const char* upstream;
        std::string report;
    } cases[] = {
        {"structure and profile", "GAVLS", "GACLS", "GACLS",
         " aa12 mismatch, aborting\n"
         " i=           3    nta=           7    ix=           2\n"
         " aa1: V     aa2: C\n"
         " file: second\n"},
        {"profile and upstream", "GAVLS", "GAVLS", "GAVMS",
         " aa23 mismatch, aborting\n"
         " i=           4    nta=           8    ix=           2\n"
         " aa2: L     aa3: M\n"
         " file: second\n"},
        {"lower case against upper case", "gAVLS", "GAVLS", "GAVLS",
         " aa12 mismatch, aborting\n"
         " i=           1    nta=           5    ix=           2\n"
         " aa1: g     aa2: G\n"
         " file: second\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string root = dir.str() + "/";
        write_protein(root, "first", make_protein("MKVL", "CHHC"));
        // Takes one file from each of three proteins, so that the letters of the files can
        // disagree while their lengths and classes stay the same.
        ProteinFiles files{
            make_protein(c.structure, "CCCCC").structure,
            make_protein(c.profile, "CCCCC").profile,
            make_protein(c.upstream, "CCCCC").upstream,
        };
        write_protein(root, "second", files);
        auto state = state_for(root, {"first", "second"}, 1, 2);
        EXPECT_EQ(load_and_catch(*state), c.report);
    }
}

// The letters agree in all three files, so the class letter G at residue 3 is the one thing that
// can end this load.
TEST(LoaderTest, UnknownClassLetterEndsTheRun) {
    TempDir dir;
    const std::string root = dir.str() + "/";
    write_protein(root, "p", make_protein("MKVL", "CHGC"));
    auto state = state_for(root, {"p"}, 1, 1);
    EXPECT_EQ(load_and_catch(*state), " SS type not found, aborting.\n");
}

TEST(LoaderTest, MissingStructureFileIsAnEmptyProteinWithAWarning) {
    TempDir dir;
    const std::string root = dir.str() + "/";
    write_protein(root, "p1", make_protein("MKVL", "CHHC"));
    ProteinFiles no_structure = make_protein("GG", "CC");
    no_structure.structure.reset();
    write_protein(root, "gone", no_structure);
    write_protein(root, "p3", make_protein("AAA", "HHH"));
    auto state = state_for(root, {"p1", "gone", "p3"}, 1, 2);

    ::testing::internal::CaptureStderr();
    setio(*state);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning, "quorel: warning: structure file " + root +
                           "dssp_data/gone not found; the protein has no residues\n");
    EXPECT_FALSE(std::filesystem::exists(root + "dssp_data/gone"));
    // The empty validation protein leaves the validation range empty.
    EXPECT_EQ(state->data.sinout.train_residues, 4);
    EXPECT_EQ(state->data.sinout.trainval_residues, 4);
    EXPECT_EQ(state->data.sinout.n_residues, 7);
    EXPECT_EQ(state->data.filin.rows[4].class_code, 0.5);
}

// Missing header lines are an error, whereas missing residue lines only end the protein. The
// profile needs three header lines and the upstream file one, and the message gives the last line
// that could be read.
TEST(LoaderTest, MissingOrShortProfileAndUpstreamFilesAreReadErrors) {
    const ProteinFiles plain = make_protein("MKV", "CHE");
    const struct {
        const char* what;
        std::optional<std::string> profile;   // the whole file
        std::optional<std::string> upstream;  // the whole file
        std::string message;
    } cases[] = {
        {"missing profile", std::nullopt, "h\n" + *plain.upstream,
         "read error: file ROOT/new_prf/p.mat cannot be opened for reading\n"},
        {"profile with two lines", "h1\nh2\n", "h\n" + *plain.upstream,
         "read error: file ROOT/new_prf/p.mat: end of file after line 2, expected a line\n"},
        {"missing upstream", "h\nh\nh\n" + *plain.profile, std::nullopt,
         "read error: file ROOT/uprout/p.uprout cannot be opened for reading\n"},
        {"empty upstream", "h\nh\nh\n" + *plain.profile, "",
         "read error: file ROOT/uprout/p.uprout: end of file after line 0, expected a line\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string root = dir.str() + "/";
        // The files are written directly because write_protein would add the headers that some
        // cases leave out.
        write_file(root + "dssp_data/p", *plain.structure);
        if (c.profile) {
            write_file(root + "new_prf/p.mat", *c.profile);
        }
        if (c.upstream) {
            write_file(root + "uprout/p.uprout", *c.upstream);
        }
        auto state = state_for(root, {"p"}, 1, 1);
        std::string expected = c.message;
        // The temporary path is known only at run time, so the expected messages carry ROOT/ in
        // its place.
        expected.replace(expected.find("ROOT/"), 5, root);
        EXPECT_EQ(load_and_catch(*state), expected);
        // Reading created nothing.
        EXPECT_EQ(std::filesystem::exists(root + "new_prf/p.mat"), c.profile.has_value());
        EXPECT_EQ(std::filesystem::exists(root + "uprout/p.uprout"), c.upstream.has_value());
    }
}

// With an empty name the structure path is the folder itself. Writing p has created that folder,
// so the path exists but cannot be read as a file, and the run ends instead of counting an empty
// protein.
TEST(LoaderTest, BlankProteinNameNamesAFolderAndEndsTheRun) {
    TempDir dir;
    const std::string root = dir.str() + "/";
    write_protein(root, "p", make_protein("MKV", "CHE"));
    auto state = state_for(root, {"p", ""}, 2, 2);
    EXPECT_EQ(load_and_catch(*state),
              "read error: file " + root + "dssp_data/ cannot be opened for reading\n");
}

TEST(LoaderTest, ResidueRangesAreWellFormedForEverySplit) {
    TempDir dir;
    const std::string root = dir.str() + "/";
    write_protein(root, "a", make_protein("MKV", "CHE"));
    write_protein(root, "b", make_protein("MKVL", "CHEC"));
    write_protein(root, "c", make_protein("MKVLA", "CHECC"));
    const struct {
        int32_t n_train, n_trainval, n_proteins;
        int32_t train_residues, trainval_residues, n_residues;
    } cases[] = {
        {1, 2, 3, 3, 7, 12},   {1, 1, 3, 3, 3, 12},  {0, 0, 3, 0, 0, 12}, {1, 3, 3, 3, 12, 12},
        {3, 3, 3, 12, 12, 12}, {0, 3, 3, 0, 12, 12}, {0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.n_train << " " << c.n_trainval << " " << c.n_proteins);
        std::vector<std::string> names{"a", "b", "c"};
        names.resize(static_cast<std::size_t>(c.n_proteins));
        auto state = state_for(root, names, c.n_train, c.n_trainval);
        setio(*state);
        EXPECT_EQ(state->data.sinout.train_residues, c.train_residues);
        EXPECT_EQ(state->data.sinout.trainval_residues, c.trainval_residues);
        EXPECT_EQ(state->data.sinout.n_residues, c.n_residues);
    }
}

TEST(LoaderTest, LongPathsOpenTheRightFiles) {
    TempDir dir;
    const std::string root = dir.str() + "/" + std::string(100, 'r') + "/";
    const std::string name = std::string(60, 'n') + "A";
    write_protein(root, name, make_protein("MKVL", "CHHC"));
    auto state = state_for(root, {name}, 1, 1);
    ASSERT_GT((root + "uprout/" + name + ".uprout").size(), 120u);
    setio(*state);
    EXPECT_EQ(state->data.sinout.n_residues, 4);
}

TEST(LoaderTest, StoresGrowPastTheOldCapacities) {
    // 2700 set positions of one 223-residue protein: more than 2640 proteins and more than
    // 600,000 residues.
    TempDir dir;
    const std::string root = dir.str() + "/";
    const std::string letters(223, 'A');
    write_protein(root, "p", make_protein(letters, std::string(223, 'H')));
    auto state = state_for(root, std::vector<std::string>(2700, "p"), 2500, 2600);
    setio(*state);
    EXPECT_EQ(state->data.sinout.n_residues, 2700 * 223);
    EXPECT_EQ(state->data.sinout.train_residues, 2500 * 223);
    EXPECT_EQ(state->data.sinout.trainval_residues, 2600 * 223);
    EXPECT_EQ(state->data.filin.rows.size(), 602100u);
    EXPECT_EQ(state->data.edges.win_last.back(), 11);
    EXPECT_EQ(state->data.filin.rows.back().class_code, 0.5);
}

// Lower case letters count as non-standard, and a protein with standard letters alone gives an
// empty string. The letters are listed in character order, not in order of appearance: aXXU
// reports U, X and then a, since capitals sort first.
TEST(ResidueLetters, OneWarningPerProteinWithTheCountAndTheLetters) {
    struct Case {
        const char* letters;
        const char* warning;
    };
    const Case cases[] = {
        {"ACDEFGHIKLMNPQRSTVWY", ""},
        {"AXB", "quorel: warning: protein p has 2 residues with non-standard letters: B 1, X 1\n"},
        {"aXXU",
         "quorel: warning: protein p has 4 residues with non-standard letters: U 1, X 2, "
         "a 1\n"},
        {"Z", "quorel: warning: protein p has 1 residue with non-standard letters: Z 1\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(residue_letter_warning("quorel", "p", c.letters), c.warning) << c.letters;
    }
}

}  // namespace
}  // namespace quorel
