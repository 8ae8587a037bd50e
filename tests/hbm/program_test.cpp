// The program sheetpair-hbm run as a user runs it: the documented command lines, the files that
// sheetpair reads, and the bad-input table (status 1, a clear message, nothing written; a wrong
// command line: tests/predictors).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "tests/support/files.h"
#include "tests/support/hbm_chains.h"
#include "tests/support/run_program.h"

namespace hbm {
namespace {

namespace fs = std::filesystem;
using test_support::file_text;
using test_support::snapshot;
using test_support::TempDir;
using test_support::write_file;

// Runs the built program on a small data folder made anew for each test, and judges it by its
// status, its two output streams and the files it leaves. SetUp writes six planted chains and
// their list; run starts a program in the temporary folder with QUOREL_DATA_ROOT set to that data,
// so relative names such as "out" land beside it. A model must exist before predict can use it,
// hence train() or a train command comes first. Snapshots of a folder before and after a run show
// whether it changed anything.
class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        // The slash at the end is needed: the tests join names to root_ as plain strings, as in
        // root_ + "observed/c2.bridges".
        root_ = dir_ / "data/";
        list_ = testing::write_data(root_, testing::planted_chains(6, 7));
        // The full path of the file that the bad-input cases call "m.model", relative to the
        // working folder.
        model_ = dir_ / "m.model";
    }

    // The second argument lets a test start sheetpair in the same folder and environment, to read
    // what sheetpair-hbm wrote.
    test_support::ProgramResult run(std::vector<std::string> args, const std::string& program = HBM_BINARY) {
        test_support::ProgramRun run;
        run.program = program;
        run.args = std::move(args);
        run.cwd = dir_.str();
        run.env["QUOREL_DATA_ROOT"] = root_;
        return test_support::run_program(run);
    }

    // A failed ASSERT leaves this helper but not the test that called it, which then goes on
    // without a fresh model.
    void train() {
        const auto trained = run({"train", "--epochs", "2", "--window", "1", "-m", model_, list_});
        ASSERT_EQ(trained.status, 0) << trained.err;
    }

    TempDir dir_;
    std::string root_;
    std::string list_;
    std::string model_;
};

TEST_F(Program, TrainsThenPredictsMatrixFilesSheetpairReads) {
    const auto before = snapshot(root_);
    const auto trained = run({"train", "--epochs", "2", "--window", "1", "-m", model_, list_});
    ASSERT_EQ(trained.status, 0) << trained.err;
    EXPECT_EQ(trained.err, "");
    // No validation list is given, so the program sets one of the six proteins aside itself.
    EXPECT_EQ(trained.out.substr(0, trained.out.find('\n')), "training: 5 proteins; validation: 1 proteins");
    // The text stops before the number of the best epoch, which depends on how the training went.
    EXPECT_NE(trained.out.find("\nmodel: " + model_ + " (seed 1 epochs 2 best_epoch "), std::string::npos);

    const auto predicted = run({"predict", "-m", model_, "-o", "out", list_});
    ASSERT_EQ(predicted.status, 0) << predicted.err;
    EXPECT_EQ(predicted.err, "");
    EXPECT_EQ(predicted.out.rfind("predicted 6 proteins, ", 0), 0u) << predicted.out;
    // The number of entries before this text is left open. The folder was given as "out" and is
    // reported with a slash.
    EXPECT_EQ(predicted.out.substr(predicted.out.find(" matrix entries: ")), " matrix entries: out/\n");
    for (int c = 1; c <= 6; ++c) {
        const std::string file = dir_ / ("out/c" + std::to_string(c) + ".hbm");
        const auto report = run({file}, SHEETPAIR_BINARY);
        EXPECT_EQ(report.status, 0) << report.out;
        EXPECT_EQ(report.out.rfind("the beta strand list: \n", 0), 0u) << report.out;
    }
    EXPECT_EQ(snapshot(root_), before);  // inputs never change

    // The same string from a FASTA-style file gives the same files.
    std::string fasta;
    for (const Chain& chain : testing::planted_chains(6, 7)) {
        // Each string is broken after ten letters and a word follows the name, so the reader must
        // join the lines of a record and take the name up to the blank.
        fasta += ">" + chain.name + " predicted\n" + chain.ss.substr(0, 10) + "\n" + chain.ss.substr(10) + "\n";
    }
    write_file(dir_ / "ss.fasta", fasta);
    const auto from_fasta = run({"predict", "-m", model_, "-o", "out2", "--ss", "ss.fasta", list_});
    ASSERT_EQ(from_fasta.status, 0) << from_fasta.err;
    EXPECT_EQ(file_text(dir_ / "out2/c3.hbm"), file_text(dir_ / "out/c3.hbm"));
    // Training from the same strings in such a file gives the same model.
    const auto from_strings = run({"train", "--epochs", "2", "--window", "1", "--ss", "ss.fasta",
                                   "-m", "m2.model", list_});
    ASSERT_EQ(from_strings.status, 0) << from_strings.err;
    EXPECT_EQ(file_text(dir_ / "m2.model"), file_text(model_));
}

TEST_F(Program, TrainingSkipsAProteinWithoutObservedFileNamingIt) {
    fs::remove(root_ + "observed/c2.bridges");
    const auto trained = run({"train", "--epochs", "1", "--window", "1", "-m", model_, list_});
    ASSERT_EQ(trained.status, 0) << trained.err;
    // The whole of standard error is compared, so the one warning must stand alone; the other five
    // proteins are trained on and the status stays 0.
    EXPECT_EQ(trained.err, "sheetpair-hbm: warning: observed file " + root_ +
                               "observed/c2.bridges not found; protein c2 is skipped\n");
}

TEST_F(Program, BadInputEndsWithStatusOneAndWritesNothing) {
    train();
    // An earlier result lies where predict would write. A run that opened its output before
    // checking its input would empty this file, and the snapshots would differ.
    write_file(dir_ / "out/c1.hbm", "earlier file\n");
    const std::string good_model = file_text(model_);
    const auto model_with = [&](const std::string& from, const std::string& to) {
        std::string text = good_model;
        // The checksum is left as it was, so it no longer fits the text. If the text to replace is
        // missing, replace throws std::out_of_range, and a case cannot pass on an unchanged model.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The first two cases both carry an outdated checksum, yet the first is refused for its
    // version: that line is judged before the checksum. The arguments and messages copy list_ and
    // root_ here, before the loop, so the data must be put back under the same paths.
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> args;
        std::string message;  // the start of standard error
    } cases[] = {
        {"a model of another version", [&] { write_file(model_, model_with("model 1\n", "model 7\n")); },
         {"predict", "-m", "m.model", "-o", "out", list_},
         "sheetpair-hbm: model error: file m.model, line 1: model format version 7 is not known"},
        {"a damaged model", [&] { write_file(model_, model_with("group bias 1\n", "group bias 1\n9")); },
         {"predict", "-m", "m.model", "-o", "out", list_},
         "sheetpair-hbm: model error: file m.model: the checksum does not match the content"},
        {"a missing model", [&] { fs::remove(model_); }, {"predict", "-m", "m.model", "-o", "out", list_},
         "sheetpair-hbm: read error: file m.model cannot be opened for reading"},
        {"a name that is not a plain file name", [&] { write_file(dir_ / "bad.list", "c1\n../c2\n"); },
         {"predict", "-m", "m.model", "-o", "out", "bad.list"},
         "sheetpair-hbm: read error: file bad.list, line 2: protein \"../c2\" is not a plain file name"},
        {"a name listed twice", [&] { write_file(dir_ / "bad.list", "c1\nc1\n"); },
         {"predict", "-m", "m.model", "-o", "out", "bad.list"},
         "sheetpair-hbm: read error: file bad.list, line 2: protein \"c1\" is listed twice"},
        {"a name with a blank", [&] { write_file(dir_ / "bad.list", "c1\nc 2\n"); },
         {"predict", "-m", "m.model", "-o", "out", "bad.list"},
         "sheetpair-hbm: read error: file bad.list: protein \"c 2\" holds a blank"},
        {"a missing profile file", [&] { write_file(dir_ / "bad.list", "c1\nnone\n"); },
         {"predict", "-m", "m.model", "-o", "out", "bad.list"},
         "sheetpair-hbm: read error: file " + root_ + "new_prf/none.mat cannot be opened for reading"},
        {"a structure file whose letters disagree",
         [&] {
             std::string s = file_text(root_ + "dssp_data/c4");
             // Picks a letter that surely differs from the one there: G becomes W, and W becomes
             // Y.
             s[6] = s[6] == 'W' ? 'Y' : 'W';
             write_file(root_ + "dssp_data/c4", s);
         },
         {"predict", "-m", "m.model", "-o", "out", list_},
         "sheetpair-hbm: residue letter mismatch in protein c4: file " + root_ + "dssp_data/c4, line 1 has"},
        {"a structure file cut short",
         [&] {
             // Half of the file keeps its beginning intact, so the fault is the early end and not
             // a wrong letter.
             const std::string s = file_text(root_ + "dssp_data/c5");
             write_file(root_ + "dssp_data/c5", s.substr(0, s.size() / 2));
         },
         {"predict", "-m", "m.model", "-o", "out", list_},
         "sheetpair-hbm: read error: file " + root_ + "dssp_data/c5 ends after"},
        {"a string file without the protein", [&] { write_file(dir_ / "ss.fasta", ">c9\nCEEC\n"); },
         {"predict", "-m", "m.model", "-o", "out", "--ss", "ss.fasta", list_},
         "sheetpair-hbm: read error: file ss.fasta holds no record of protein c1\n"},
        {"a string of another length", [&] { write_file(dir_ / "ss.fasta", ">c1\nCEEC\n"); },
         {"predict", "-m", "m.model", "-o", "out", "--ss", "ss.fasta", list_},
         "sheetpair-hbm: read error: file ss.fasta: the string of protein c1 has 4 letters"},
        {"a string with another letter", [&] { write_file(dir_ / "ss.fasta", ">c1\nCEXC\n"); },
         {"predict", "-m", "m.model", "-o", "out", "--ss", "ss.fasta", list_},
         "sheetpair-hbm: read error: file ss.fasta, line 2: 'X' is not a three-state letter (H, E or C)"},
        {"an observed file with a partner out of range",
         [&] {
             std::string s = file_text(root_ + "observed/c3.bridges");
             const std::size_t at = s.find('\n', s.find('\n') + 1) + 1;  // residue 2
             // "    2 " fills columns 0 to 5 and the residue's own letter is put back at column 6,
             // so the letters still agree and the partner 999 is what gets refused. The newline
             // stays, as the replaced length ends just before it.
             s.replace(at, s.find('\n', at) - at, "    2 " + std::string(1, s[at + 6]) + " E 999 0 A -");
             write_file(root_ + "observed/c3.bridges", s);
         },
         {"train", "-m", "m2.model", list_},
         "sheetpair-hbm: read error: file " + root_ + "observed/c3.bridges, line 3: bridge partner 999"},
    };
    for (const auto& c : cases) {
        // A case may have damaged or removed the model, so it is trained again on the restored
        // data before the next fault is prepared.
        train();
        c.prepare();
        // Taken after prepare, so the fault itself does not count as a change. It covers the whole
        // temporary folder: the model, the data, the earlier output, and an m2.model that a
        // refused training might leave.
        const auto before = snapshot(dir_.str());
        const auto result = run(c.args);
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(result.err.substr(0, c.message.size()), c.message) << c.what << ": " << result.err;
        EXPECT_EQ(snapshot(dir_.str()), before) << c.what;
        // Put the data back for the next case.
        fs::remove_all(root_);
        // The folder is removed first so that nothing a case left there survives. bad.list and
        // ss.fasta lie outside it and stay, but the cases that name them write them anew.
        list_ = testing::write_data(root_, testing::planted_chains(6, 7));
    }
}

}  // namespace
}  // namespace hbm
