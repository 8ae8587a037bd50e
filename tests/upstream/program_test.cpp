// The program quorel-upstream run as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "common/stop.h"
#include "quorel/loader.h"
#include "quorel/records.h"
#include "tests/support/files.h"
#include "tests/support/upstream_chains.h"
#include "upstream/model.h"

namespace upstream {
namespace {

namespace fs = std::filesystem;
using test_support::file_text;
using test_support::snapshot;
using testing::planted_chains;
using testing::run_upstream;
using test_support::TempDir;
using testing::write_data;
using test_support::write_file;

// `head` followed by the words of `tail`.
std::vector<std::string> args_of(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Gives each test its own temporary folder with a data root of six planted chains, p1 to p6, of 30
// residues each. The chains stay in memory so that a test can compare the program's output with
// them or write a changed copy.
class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        // The slash at the end is needed because write_data and the tests build paths by appending
        // to the root directly.
        root_ = dir_ / "data/";
        chains_ = planted_chains(6, 30, 11);
        list_ = write_data(root_, chains_);
    }
    TempDir dir_;
    std::string root_;
    std::string list_;
    std::vector<Chain> chains_;
    // A small, short training: the tests that use it look at counts, messages and files, not at
    // how well the model predicts.
    const std::vector<std::string> train_args_{"--epochs", "3", "--hidden", "8", "--window", "5"};
};

TEST_F(Program, TrainsThenPredictsUpstreamFilesTheTrainerReads) {
    const std::string model = dir_ / "m.model";
    const auto before = snapshot(root_);
    const auto trained = run_upstream(dir_.str(), root_,
                                      args_of({"train"}, args_of(train_args_, {"-m", model, list_})));
    ASSERT_EQ(trained.status, 0) << trained.err;
    EXPECT_EQ(trained.err, "");
    EXPECT_EQ(test_support::lines_of(trained.out)[0],
              "training: 5 proteins, 150 residues; validation: 1 proteins, 30 residues");
    EXPECT_EQ(read_model(model).window, 5);

    const std::string out_root = dir_ / "out";
    fs::create_directory(out_root);
    const auto predicted =
        run_upstream(dir_.str(), root_, {"predict", "-m", model, "-o", out_root, list_});
    ASSERT_EQ(predicted.status, 0) << predicted.err;
    EXPECT_EQ(predicted.out, "predicted 6 proteins, 180 residues: " + out_root + "/uprout/\n");
    EXPECT_EQ(snapshot(root_), before);  // inputs never change

    // The trainer's loader reads the files with the profiles and structure files beside them.
    std::vector<std::string> names;
    std::vector<std::vector<double>> phi;
    for (const Chain& chain : chains_) {
        const std::string text = file_text(out_root + "/uprout/" + chain.name + ".uprout");
        const auto lines = test_support::lines_of(text);
        ASSERT_EQ(lines.size(), chain.residues.size() + 1);
        EXPECT_EQ(lines[0].rfind("# quorel-upstream prediction: pos aa - phi psi", 0), 0u);
        std::string structure;
        phi.emplace_back();
        for (std::size_t k = 0; k < chain.residues.size(); ++k) {
            int position = 0;
            char letter = 0;
            double v[8];
            ASSERT_EQ(std::sscanf(lines[k + 1].c_str(), "%d %c - %lf %lf %lf %lf %lf %lf %lf %lf",
                                  &position, &letter, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                  &v[6], &v[7]),
                      10);
            EXPECT_EQ(position, static_cast<int>(k + 1));
            EXPECT_EQ(letter, chain.residues[k].letter);
            EXPECT_TRUE(v[0] >= -180.0 && v[0] <= 180.0 && v[1] >= -180.0 && v[1] <= 180.0);
            EXPECT_TRUE(v[2] >= 0.0 && v[2] <= 1.0);
            EXPECT_NEAR(v[7], v[2] * maximum_area(letter), 0.02);
            phi.back().push_back(v[0]);
            structure += std::to_string(k + 1) + " " + letter + " A C\n";
        }
        write_file(out_root + "/dssp_data/" + chain.name, structure);
        write_file(out_root + "/new_prf/" + chain.name + ".mat", testing::profile_text(chain));
        names.push_back(chain.name);
    }
    auto state = std::make_unique<quorel::TrainerState>();
    state->settings.data_root = out_root + "/";
    state->data.sinout.n_train = 6;
    state->data.sinout.n_trainval = 6;
    state->data.sinout.n_proteins = 6;
    state->data.sinout.protein_names = names;
    quorel::setio(*state);
    ASSERT_EQ(state->data.sinout.n_residues, 180);
    std::size_t row = 0;
    for (const auto& chain_phi : phi) {
        for (double value : chain_phi) {
            EXPECT_EQ(state->data.filin.rows[row++].features[28], value / 180.0);
        }
    }
}

TEST_F(Program, PredictsIntoTheDataRootByDefault) {
    const std::string model = dir_ / "m.model";
    // An untrained model is enough, since only the place of the output is checked.
    write_file(model, model_text(initial_model(3, {4}, 1)));
    const auto run = run_upstream(dir_.str(), root_, {"predict", "-m", model, list_});
    ASSERT_EQ(run.status, 0) << run.err;
    // Without -o the files go to uprout under the data root; p6 is the last name on the list.
    EXPECT_TRUE(fs::exists(root_ + "uprout/p6.uprout"));
}

TEST_F(Program, AProteinWithoutObservedFileIsSkippedWithAWarning) {
    fs::remove(root_ + "observed/p3.uprout");
    const std::string model = dir_ / "m.model";
    // A validation fraction of 0 keeps all remaining chains in training, so the missing one shows
    // directly in the count: 5 proteins, 150 residues.
    const auto run = run_upstream(dir_.str(), root_,
                     args_of({"train"}, args_of(train_args_, {"--validation-fraction", "0", "-m",
                                                              model, list_})));
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole error text is compared, so a second warning would fail the test as well.
    EXPECT_EQ(run.err, "quorel-upstream: warning: observed file " + root_ +
                           "observed/p3.uprout not found; protein p3 is skipped\n");
    EXPECT_EQ(test_support::lines_of(run.out)[0],
              "training: 5 proteins, 150 residues; validation: 0 proteins, 0 residues");
}

TEST_F(Program, AValidationListHoldsOutItsProteins) {
    // The two lists share no protein and together name all six, so the expected counts are 4 * 30
    // = 120 and 2 * 30 = 60 residues.
    write_file(dir_ / "train.list", "p1\np2\np3\np4\n");
    write_file(dir_ / "held.list", "p5\np6\n");
    const auto run = run_upstream(dir_.str(), root_,
                     args_of({"train"}, args_of(train_args_, {"--validation-list", dir_ / "held.list",
                                                              "-m", dir_ / "m.model",
                                                              dir_ / "train.list"})));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::lines_of(run.out)[0],
              "training: 4 proteins, 120 residues; validation: 2 proteins, 60 residues");
}

// Every bad input: status 1, a message naming the fault, nothing written (a wrong command line:
// tests/predictors).
TEST_F(Program, BadInputEndsWithAMessageAndWritesNothing) {
    const std::string good_model = model_text(initial_model(5, {4}, 1));
    const std::string profile_p2 = root_ + "new_prf/p2.mat";
    const std::string observed_p2 = root_ + "observed/p2.uprout";
    const auto replace_in = [](const std::string& path, const std::string& from,
                               const std::string& to) {
        std::string text = file_text(path);
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        write_file(path, text.replace(at, from.size(), to));
    };
    const auto observed_p2_with = [&](const std::function<void(Chain&)>& change) {
        Chain chain = chains_[1];
        change(chain);
        write_file(observed_p2, testing::observed_text(chain));
    };
    const struct Case {
        const char* what;
        std::function<void()> fault;
        std::string args;  // after the command; M is the model, L the list, O the output root
        std::string message;
    } cases[] = {
        {"no profile file", [&] { fs::remove(profile_p2); }, "predict -m M -o O L",
         "quorel-upstream: read error: file " + profile_p2 + " cannot be opened for reading\n"},
        {"short profile header", [&] { write_file(profile_p2, "\nLast position\n"); },
         "predict -m M -o O L",
         "quorel-upstream: read error: file " + profile_p2 +
             ": end of file after line 2, expected a line\n"},
        {"profile value not a number", [&] { replace_in(profile_p2, "    3 ", "    3 X a "); },
         "predict -m M -o O L", "file " + profile_p2 + ", line 6: expected a real number, found \"a\""},
        {"profile without residues",
         [&] { write_file(profile_p2, "\nLast\n  A R\n\n   K  Lambda\n"); },
         "predict -m M -o O L", "read error: file " + profile_p2 + " holds no residue line\n"},
        {"name with a slash", [&] { write_file(root_ + "proteins.list", "p1\n../p2\n"); },
         "predict -m M -o O L",
         "line 2: protein \"../p2\" is not a plain file name (no \"/\", not \".\" or \"..\")"},
        {"name ..", [&] { write_file(root_ + "proteins.list", "..\n"); }, "predict -m M -o O L",
         "line 1: protein \"..\" is not a plain file name"},
        {"name listed twice", [&] { write_file(root_ + "proteins.list", "p1\np1\n"); },
         "predict -m M -o O L", "line 2: protein \"p1\" is listed twice"},
        {"no model file", [&] { fs::remove(dir_ / "m.model"); }, "predict -m M -o O L",
         "read error: file " + (dir_ / "m.model") + " cannot be opened for reading"},
        {"damaged model",
         [&] { write_file(dir_ / "m.model", good_model.substr(0, good_model.size() - 30)); },
         "predict -m M -o O L", "does not end with its checksum line"},
        {"unknown model version",
         [&] { replace_in(dir_ / "m.model", "model 1", "model 7"); }, "predict -m M -o O L",
         "line 1: model format version 7 is not known"},
        {"model of another encoding",
         [&] {
             Model other = initial_model(5, {4}, 1);
             other.encoding = "profile20-raw";
             write_file(dir_ / "m.model", model_text(other));
         },
         "predict -m M -o O L",
         "line 2: input encoding \"profile20-raw\" is not one this program reads"},
        {"model digit changed", [&] { replace_in(dir_ / "m.model", "layer 2 4 5\n0", "layer 2 4 5\n1"); },
         "predict -m M -o O L", "the checksum does not match the content: the file is damaged"},
        {"missing output folder", [&] { fs::remove_all(dir_ / "out"); }, "predict -m M -o O L",
         "quorel-upstream: write error: the output folder " + (dir_ / "out/") +
             " does not exist\n"},
        {"missing output folder, before any profile is read",
         [&] {
             fs::remove_all(dir_ / "out");
             fs::remove(profile_p2);
         },
         "predict -m M -o O L",
         "quorel-upstream: write error: the output folder " + (dir_ / "out/") +
             " does not exist\n"},
        {"letters differ", [&] { observed_p2_with([](Chain& c) { c.residues[3].letter = 'X'; }); },
         "train -m M L",
         "residue letter mismatch in protein p2: file " + profile_p2 + ", line 7 has '" +
             std::string(1, chains_[1].residues[3].letter) + "', file " + observed_p2 +
             ", line 5 has 'X'\n"},
        {"angle out of range", [&] { observed_p2_with([](Chain& c) { c.residues[4].psi = -181; }); },
         "train -m M L",
         "read error: file " + observed_p2 +
             ", line 6: psi -181 is neither an angle in [-180, 180] nor 360 (undefined)\n"},
        {"negative area", [&] { observed_p2_with([](Chain& c) { c.residues[0].area = -1; }); },
         "train -m M L",
         "read error: file " + observed_p2 +
             ", line 2: the area (value 8) is not a finite number of at least 0\n"},
        {"profile missing in training", [&] { fs::remove(profile_p2); }, "train -m M L",
         "read error: file " + profile_p2 + " cannot be opened for reading"},
        {"no training residues", [&] { fs::remove_all(root_ + "observed"); }, "train -m M L",
         "quorel-upstream: no training residues: every listed protein was skipped or empty\n"},
        {"no validation residues",
         [&] {
             write_file(dir_ / "held.list", "p6\n");
             write_file(root_ + "proteins.list", "p1\np2\n");
             fs::remove(root_ + "observed/p6.uprout");
         },
         "train --validation-list " + (dir_ / "held.list") + " -m M L",
         "quorel-upstream: no validation residues: every validation protein was skipped or "
         "empty\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_);
        fs::remove_all(dir_ / "out");
        list_ = write_data(root_, chains_);
        write_file(dir_ / "m.model", good_model);
        fs::create_directory(dir_ / "out");
        write_file(dir_ / "out/uprout/p1.uprout", "last good\n");
        c.fault();
        const auto before = snapshot(dir_.str());
        // The words of the case's command line, with M, O and L standing for their paths.
        std::vector<std::string> args;
        std::istringstream words(c.args);
        for (std::string word; words >> word;) {
            args.push_back(word == "M" ? dir_ / "m.model" : word == "O" ? dir_ / "out" : word == "L" ? list_ : word);
        }
        const auto run = run_upstream(dir_.str(), root_, args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(snapshot(dir_.str()), before) << run.err;
    }
}

}  // namespace
}  // namespace upstream
