// End-to-end runs of the built trainer in scratch directories, with the clock pinned.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorel/config.h"
#include "quorel/loader.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/records.h"
#include "quorel/reports.h"
#include "quorel/run_summary.h"
#include "quorel/weightfiles.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/trainer_runs.h"

#ifdef QUOREL_BINARY

namespace quorel {
namespace {

using test_support::file_text;
using test_support::lines_of;
using test_support::TempDir;
using test_support::write_file;

// Runs the built trainer as a separate process in scratch folders and checks its exit status,
// output streams and the files it leaves. A test writes quorel.in and the protein list through
// RunDir, starts the program through run_quorel, then compares what came out with golden files,
// with figures recomputed in this process, or with another run. The pinned clock fixes the random
// seed, so byte-for-byte comparison between runs is possible. Two data sources are used: the
// shipped test set, whose layout is held in the residue constants, and tiny generated proteins for
// cases the shipped set cannot provide.
const std::string kData = QUOREL_TEST_DATA;
// Holds trainN.valdav and trainN.stdout, where N is the epoch limit of the run they belong to.
const std::string kGolden = std::string(QUOREL_TEST_DATA) + "/../golden";
// The order matters where a test pairs these names by index with a list of replacement names.
const std::vector<std::string> kWeightFiles{"fort.77", "fort.78", "fort.79", "fort.87", "fort.88"};

// Compares line by line, so a failure names the first line that differs.
void expect_same_lines(const std::string& actual, const std::string& expected,
                       const std::string& what) {
    const auto a = lines_of(actual);
    const auto e = lines_of(expected);
    // Stops at the shorter text so that neither vector is indexed past its end; the size check
    // after the loop reports missing or extra lines.
    for (std::size_t i = 0; i < std::min(a.size(), e.size()); ++i) {
        EXPECT_EQ(a[i], e[i]) << what << ", line " << i + 1;
    }
    EXPECT_EQ(a.size(), e.size()) << what;
    EXPECT_EQ(actual, expected) << what;  // line ends included
}

// The learning rate, momentum and test fraction come in as text, so they reach quorel.in exactly
// as the test spells them, without the six decimals std::to_string would give a double. The order
// of the lines is what the program reads by, so a new setting has to go in at its own position.
std::string quorel_in(int32_t max_epochs, int32_t n_requested, const std::string& learn_rate,
                      const std::string& momentum, int32_t fold, const std::string& test_fraction) {
    return std::to_string(max_epochs) + "\n" + std::to_string(n_requested) + "\n0\n" + learn_rate +
           "\n" + momentum + "\n1.0\n1.0\n" + std::to_string(fold) + "\n" + test_fraction +
           "\n'proteins.list' quorel\n";
}

// The shipped test set's quorel.in with another epoch limit.
std::string test_set_config(int32_t max_epochs) {
    return quorel_in(max_epochs, 12, "0.002", "0.5", 2, "0.15");
}

using Outcome = test_support::ProgramResult;

// How quorel runs in the tests: in `dir`, with the clock pinned, the data root set and no FORT*
// names but those of `extra`.
test_support::ProgramRun quorel_run(const std::string& dir, const std::vector<std::string>& args,
                                    const std::string& data_root = kData,
                                    const std::map<std::string, std::string>& extra = {}) {
    test_support::ProgramRun run = test_support::trainer_program_run(QUOREL_BINARY, dir, args, data_root);
    // Applied after the standard environment is built, so an entry here replaces one of the same
    // name.
    for (const auto& [name, value] : extra) {
        run.env[name] = value;
    }
    return run;
}

// Runs quorel in `dir`; standard error on a pseudo-terminal when `terminal` is set.
Outcome run_quorel(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& data_root = kData,
                   const std::map<std::string, std::string>& extra_env = {},
                   bool terminal = false) {
    test_support::ProgramRun run = quorel_run(dir, args, data_root, extra_env);
    run.stderr_terminal = terminal;
    return test_support::run_program(run);
}

// A scratch run directory with quorel.in and the protein list.
struct RunDir {
    // Both input files are written by the constructor, so a RunDir can be run at once. A test may
    // overwrite quorel.in between two calls of run() to continue in the same folder with the
    // weights of the run before.
    TempDir dir;
    RunDir(const std::string& config, const std::string& list) {
        write_file(dir / "quorel.in", config);
        write_file(dir / "proteins.list", list);
    }
    std::string path(const std::string& name) const { return dir / name; }
    Outcome run(const std::vector<std::string>& args = {}, const std::string& data_root = kData,
                const std::map<std::string, std::string>& env = {}) const {
        return run_quorel(dir.str(), args, data_root, env);
    }
};

// No temporary file and no lock is left in a run folder.
void expect_no_pending_files(const std::string& dir) {
    // Looks at the top level of the folder only. Searching for ".part" anywhere in the name
    // catches temporaries with or without a process id after it.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        EXPECT_NE(name, "quorel.lock");
    }
}

std::string test_list() {
    return file_text(kData + "/proteins.list");
}

// The real number of the line of `text` that starts with `prefix`.
std::vector<double> values_after(const std::string& text, const std::string& prefix) {
    // Gives one value per matching line, in output order, and an empty vector when none matches.
    // For " Q10P:" that means the main network first and the filter second, so callers check the
    // count before they index.
    std::vector<double> values;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind(prefix, 0) == 0) {
            values.push_back(std::strtod(line.c_str() + prefix.size(), nullptr));
        }
    }
    return values;
}

// A run's summary (quorel.summary.json) read back.
nlohmann::json summary_of(const std::string& dir) {
    return nlohmann::json::parse(file_text(dir + "/" + kRunSummaryName));
}

double fraction_of(const nlohmann::json& value) {
    return value.is_null() ? std::nan("") : value.get<double>();
}

// The summary says what the results file and standard output say: the results file made anew
// from its figures is the file, byte for byte, and its Q10P values are those printed.
void expect_summary_agrees(const std::string& dir, const std::string& out) {
    const nlohmann::json summary = summary_of(dir);
    std::string results = banner_line() + "\n";
    std::vector<double> q10p;
    for (const char* name : {"main", "filter"}) {
        const nlohmann::json& phase = summary["phases"][name];
        if (std::string(name) == "filter") {
            results += filter_heading();
        }
        int64_t epoch = 0;
        for (const nlohmann::json& line : phase["epochs"]) {
            EXPECT_EQ(line["epoch"].get<int64_t>(), ++epoch);
            results += epoch_line(epoch, fraction_of(line["train"]), fraction_of(line["validation"]),
                                  fraction_of(line["test"])) +
                       "\n";
        }
        EXPECT_EQ(phase["stopped_early"].get<bool>(), epoch < summary["max_epochs"].get<int64_t>());
        const double test = fraction_of(phase["test"]);
        results += cross_validation_block(phase["epoch_value"].get<int64_t>(), test);
        q10p.push_back(test);
    }
    expect_same_lines(file_text(dir + "/quorel.valdav"), results, "quorel.valdav from the summary");
    EXPECT_EQ(values_after(out, " Q10P:"), q10p);
}

// Class letters of a protein read straight from its structure file (fourth token per line).
std::string class_letters(const std::string& name) {
    // A file that cannot be opened yields an empty string, and a line with fewer than four tokens
    // adds nothing, so the caller's length check catches both.
    std::ifstream in(kData + "/dssp_data/" + name);
    std::string letters;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string index, aa, ignored, ss;
        fields >> index >> aa >> ignored >> ss;
        letters += ss;
    }
    return letters;
}

// The class that three outputs (E, C, H) predict: H on any tie with it, E on a tie with C.
char predicted_class(const std::array<double, 3>& out) {
    // Testing H first with >= gives it every tie it takes part in; the strict > below leaves a C
    // and E tie to E. Outputs (0.2, 0.4, 0.4) give H, while (0.4, 0.4, 0.1) fail the H test and,
    // as 0.4 > 0.4 is false, give E.
    if (out[2] >= out[0] && out[2] >= out[1]) {
        return 'H';
    }
    return out[1] > out[0] ? 'C' : 'E';
}

// Compares doubles exactly, so a vote must hold one of the three class constants unchanged.
// Anything else becomes '?', which matches none of the letters H, E and C and so counts as a wrong
// prediction.
char class_of_vote(double vote) {
    return vote == kClassValueH   ? 'H'
           : vote == kClassValueC ? 'C'
           : vote == kClassValueE ? 'E'
                                  : '?';
}

// Layout of the test set with fold 2 and test_fraction 0.15: validation q112D, test q103C and
// q104D (list lines 3 and 4), the other nine proteins train.
constexpr int32_t kTrainResidues = 503;
// Together the three ranges make 680 residues, stored in the order train, validation, test; the
// test residues therefore start at index 503 + 79 = 582.
constexpr int32_t kValidResidues = 79;
constexpr int32_t kTestResidues = 98;

// Every accuracy of an epoch line is a count of residues over the size of its range, rounded to
// four decimals.
void expect_counts_over_ranges(const std::string& line) {
    std::istringstream fields(line);
    int64_t epoch = 0;
    double accuracy[3];
    fields >> epoch >> accuracy[0] >> accuracy[1] >> accuracy[2];
    const int32_t sizes[3] = {kTrainResidues, kValidResidues, kTestResidues};
    for (int k = 0; k < 3; ++k) {
        // Recovers the whole count behind a rounded figure and divides again. A printed 0.5063
        // over 79 residues gives 39.9977, rounded to 40, and 40/79 = 0.506329 lies within half a
        // unit of the fourth decimal. With a wrong range size most figures would fail, since
        // possible values are 1/79, about 0.0127, apart. The 1e-12 absorbs floating-point error at
        // the exact half.
        const double count = std::round(accuracy[k] * sizes[k]);
        EXPECT_LE(std::fabs(count / sizes[k] - accuracy[k]), 0.00005 + 1e-12) << line;
    }
}

// The parameter is the epoch limit, which also selects the golden files.
class TrainingRun : public ::testing::TestWithParam<int32_t> {};

TEST_P(TrainingRun, ResultsAndStandardOutputMatchTheGoldenFiles) {
    const int32_t max_epochs = GetParam();
    RunDir run(test_set_config(max_epochs), test_list());
    const Outcome outcome = run.run();
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_EQ(outcome.err, "");

    const std::string stem = kGolden + "/train" + std::to_string(max_epochs);
    const std::string results = file_text(run.path("quorel.valdav"));
    expect_same_lines(results, file_text(stem + ".valdav"), "quorel.valdav");
    expect_same_lines(outcome.out, file_text(stem + ".stdout"), "standard output");
    for (const std::string& name : kWeightFiles) {
        EXPECT_TRUE(std::filesystem::exists(run.path(name))) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(run.path("quorel.model")));
    expect_no_pending_files(run.dir.str());

    // Layout: banner, epoch lines, block, heading, epoch lines, block; epoch value max + 1.
    const auto lines = lines_of(results);
    const std::size_t n = static_cast<std::size_t>(max_epochs);
    ASSERT_EQ(lines.size(), 1 + n + 5 + 2 + n + 5);
    for (std::size_t i : std::vector<std::size_t>{1, n + 8}) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::string& line = lines[i + k];
            EXPECT_EQ(line.size(), 48u) << line;
            EXPECT_EQ(std::stoll(line.substr(0, 6)), static_cast<long long>(k + 1)) << line;
            expect_counts_over_ranges(line);
        }
    }
    for (std::size_t i : std::vector<std::size_t>{n + 4, 2 * n + 11}) {
        EXPECT_EQ(std::stoll(lines[i]), max_epochs + 1) << lines[i];
    }

    // The Q10P lines recomputed from the run's own weight files and the structure files.
    const std::vector<double> q10p = values_after(outcome.out, " Q10P:");
    ASSERT_EQ(q10p.size(), 2u);
    auto state = std::make_unique<TrainerState>();
    state->settings.run_dir = run.dir.str();
    state->settings.data_root = kData + "/";
    std::string results_name;
    int32_t epochs = 0, n_requested = 0, fold = 0;
    getdefs(*state, results_name, epochs, n_requested, fold);
    {
        // Bias units and decay tables; the weights come from the files. Its seed line is
        // not wanted here.
        std::ostringstream seed_line;
        std::streambuf* old = std::cout.rdbuf(seed_line.rdbuf());
        netinit(*state, 7);
        std::cout.rdbuf(old);
    }
    setio(*state);
    ASSERT_EQ(state->data.sinout.train_residues, kTrainResidues);
    ASSERT_EQ(state->data.sinout.trainval_residues, kTrainResidues + kValidResidues);
    ASSERT_EQ(state->data.sinout.n_residues, kTrainResidues + kValidResidues + kTestResidues);
    readwei(*state);
    readweif(*state);
    initphi(*state);
    predict_pass(*state, 1, state->data.sinout.n_residues);
    initphi(*state);
    predict_pass_filter(*state, 1, state->data.sinout.n_residues);
    const std::string truth = class_letters("q103C") + class_letters("q104D");
    ASSERT_EQ(truth.size(), static_cast<std::size_t>(kTestResidues));
    int main_right = 0;
    int filter_right = 0;
    for (int32_t k = 0; k < kTestResidues; ++k) {
        const std::size_t r = static_cast<std::size_t>(kTrainResidues + kValidResidues + k);
        main_right +=
            predicted_class(state->values.neurons.net_out[r]) == truth[static_cast<std::size_t>(k)];
        filter_right +=
            class_of_vote(state->values.filout.votes[r]) == truth[static_cast<std::size_t>(k)];
    }
    EXPECT_EQ(q10p[0], static_cast<double>(main_right) / kTestResidues);
    EXPECT_EQ(q10p[1], static_cast<double>(filter_right) / kTestResidues);
    // The block's accuracy is the Q10P figure.
    EXPECT_EQ(std::strtod(lines[n + 4].c_str() + 13, nullptr), q10p[0]);
    EXPECT_EQ(std::strtod(lines[2 * n + 11].c_str() + 13, nullptr), q10p[1]);

    // The summary: the figures above, and the three sets as the list cut them.
    expect_summary_agrees(run.dir.str(), outcome.out);
    const nlohmann::json summary = summary_of(run.dir.str());
    EXPECT_EQ(summary["seed"], 47291);
    EXPECT_EQ(summary["test_held_out"], false);
    const nlohmann::json& sets = summary["sets"];
    EXPECT_EQ(sets["train"]["lines"], nlohmann::json({1, 2, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(sets["validation"]["lines"], nlohmann::json({12}));
    EXPECT_EQ(sets["test"]["lines"], nlohmann::json({3, 4}));
    EXPECT_EQ(sets["train"]["proteins"], 9);
    EXPECT_EQ(sets["train"]["residues"], kTrainResidues);
    EXPECT_EQ(sets["validation"]["residues"], kValidResidues);
    EXPECT_EQ(sets["test"]["residues"], kTestResidues);
    for (const char* name : {"main", "filter"}) {
        const nlohmann::json& phase = summary["phases"][name];
        ASSERT_EQ(phase["epochs"].size(), n);
        // The first of the best validation accuracies is the epoch whose weights were kept.
        int64_t best = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (best == 0 || phase["epochs"][k]["validation"].get<double>() >
                                 phase["epochs"][static_cast<std::size_t>(best - 1)]["validation"]
                                     .get<double>()) {
                best = static_cast<int64_t>(k + 1);
            }
        }
        EXPECT_EQ(phase["best_epoch"], best) << name;
        EXPECT_EQ(phase["best_validation"],
                  phase["epochs"][static_cast<std::size_t>(best - 1)]["validation"])
            << name;
    }
}

// Each value needs its own trainN.valdav and trainN.stdout among the golden files.
INSTANTIATE_TEST_SUITE_P(Epochs, TrainingRun, ::testing::Values(1, 3));

// Two runs with equal inputs must agree byte for byte, even when the second writes its weights
// under other names. The third run then shows that the agreement comes from the seed and is not a
// result of weights that never vary.
TEST(EndToEnd, SameClockGivesTheSameWeightsAndFortNamesRenameTheFiles) {
    RunDir first(test_set_config(2), test_list());
    ASSERT_EQ(first.run().status, 0);
    RunDir second(test_set_config(2), test_list());
    const Outcome renamed = second.run({}, kData,
                                       {{"FORT77", "w1.txt"},
                                        {"FORT78", "w2.txt"},
                                        {"FORT79", "w3.txt"},
                                        {"FORT87", "fw1.txt"},
                                        {"FORT88", "fw2.txt"}});
    ASSERT_EQ(renamed.status, 0);
    // Entry k here is the new name of entry k of kWeightFiles.
    const std::vector<std::string> renamed_files{"w1.txt", "w2.txt", "w3.txt", "fw1.txt",
                                                 "fw2.txt"};
    for (std::size_t k = 0; k < kWeightFiles.size(); ++k) {
        EXPECT_FALSE(std::filesystem::exists(second.path(kWeightFiles[k])));
        const std::string a = file_text(first.path(kWeightFiles[k]));
        // Without this, two empty files would pass the comparison below.
        EXPECT_FALSE(a.empty());
        // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, keeps whole weight files out of the
        // failure message.
        EXPECT_TRUE(a == file_text(second.path(renamed_files[k]))) << kWeightFiles[k];
    }
    EXPECT_EQ(file_text(first.path("quorel.valdav")), file_text(second.path("quorel.valdav")));

    // Another seed offset draws other weights.
    RunDir third(test_set_config(2), test_list());
    ASSERT_EQ(third.run({"8"}).status, 0);
    EXPECT_FALSE(file_text(first.path("fort.77")) == file_text(third.path("fort.77")));
}

// The test set's data with every class letter (the last column) of the test proteins (list
// lines 3 and 4 in fold 2) turned: H to E, E to C, C to H.
void write_relabelled_test_set(const std::string& root) {
    // Works on a full copy, so the shipped data stay as they are for the other tests.
    std::filesystem::copy(kData, root, std::filesystem::copy_options::recursive);
    const std::vector<std::string> names = lines_of(test_list());
    for (std::size_t k : {2U, 3U}) {
        const std::string path = root + "/dssp_data/" + names.at(k);
        std::string text;
        for (std::string line : lines_of(file_text(path))) {
            char& c = line.back();  // the class letter ends the line
            // One chained expression reads the old letter once, so no letter is turned twice:
            // "HEC" becomes "ECH". Other letters stay.
            c = c == 'H' ? 'E' : c == 'E' ? 'C' : c == 'C' ? 'H' : c;
            text += line + "\n";
        }
        write_file(path, text);
    }
}

// Trains four times, with the hold-out on or off and with the original or the turned test classes,
// and compares the weights within each hold-out setting. Only the labels of the test proteins
// differ inside a pair, so a difference in weights can come only from them.
TEST(EndToEnd, HoldingOutTheTestProteinsMakesTheWeightsIndependentOfThem) {
    TempDir relabelled;
    write_relabelled_test_set(relabelled / "data");
    std::map<std::string, std::string> weights[2][2];  // [held out][relabelled]
    std::string results[2][2];
    for (int held : {0, 1}) {
        for (int relabel : {0, 1}) {
            RunDir run(test_set_config(3), test_list());
            const Outcome outcome =
                run.run({}, relabel ? relabelled / "data" : kData,
                        held ? std::map<std::string, std::string>{{"QUOREL_HOLD_OUT_TEST", "1"}}
                             : std::map<std::string, std::string>{{"QUOREL_HOLD_OUT_TEST", "0"}});
            ASSERT_EQ(outcome.status, 0) << outcome.out;
            for (const std::string& name : kWeightFiles) {
                weights[held][relabel][name] = file_text(run.path(name));
            }
            results[held][relabel] = file_text(run.path("quorel.valdav"));
        }
    }
    // Held out, the test proteins' classes move no weight; they only change the test figures.
    EXPECT_TRUE(weights[1][0] == weights[1][1]);
    // Shows that the turned labels did reach the program; otherwise the equal weights above would
    // prove nothing.
    EXPECT_NE(results[1][0], results[1][1]);
    // Trained on, as by default, they do.
    EXPECT_FALSE(weights[0][0]["fort.77"] == weights[0][1]["fort.77"]);
    // "0" is the default.
    RunDir plain(test_set_config(3), test_list());
    ASSERT_EQ(plain.run().status, 0);
    EXPECT_TRUE(file_text(plain.path("fort.77")) == weights[0][0]["fort.77"]);
}

TEST(EndToEnd, AHoldOutSettingOtherThanZeroOrOneStopsTheRun) {
    RunDir run(test_set_config(1), test_list());
    const Outcome outcome = run.run({}, kData, {{"QUOREL_HOLD_OUT_TEST", "yes"}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.out.find(" QUOREL_HOLD_OUT_TEST must be 1 (test proteins held out of "
                               "training) or 0, not \"yes\"\n"),
              std::string::npos)
        << outcome.out;
    // The setting has to be rejected before any weights are saved.
    EXPECT_FALSE(std::filesystem::exists(run.path("fort.77")));
}

TEST(EndToEnd, MaxEpochsZeroOrLessEvaluatesTheSavedWeights) {
    RunDir run(test_set_config(3), test_list());
    const Outcome trained = run.run();
    ASSERT_EQ(trained.status, 0);
    std::map<std::string, std::string> weights;
    for (const std::string& name : kWeightFiles) {
        weights[name] = file_text(run.path(name));
    }
    for (const int32_t max_epochs : {0, -2}) {
        write_file(run.path("quorel.in"), test_set_config(max_epochs));
        const Outcome evaluated = run.run({"5"});
        ASSERT_EQ(evaluated.status, 0) << evaluated.out;
        // The same best weights give the same test accuracies.
        EXPECT_EQ(values_after(evaluated.out, " Q10P:"), values_after(trained.out, " Q10P:"));
        const auto lines = lines_of(file_text(run.path("quorel.valdav")));
        ASSERT_EQ(lines.size(), 13u);
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[4].substr(0, 13), "            1");
        EXPECT_EQ(lines[6], " #After filter");
        EXPECT_EQ(lines[11].substr(0, 13), "            1");
        // No epoch, so no best one.
        expect_summary_agrees(run.dir.str(), evaluated.out);
        const nlohmann::json summary = summary_of(run.dir.str());
        for (const char* name : {"main", "filter"}) {
            EXPECT_TRUE(summary["phases"][name]["epochs"].empty());
            EXPECT_TRUE(summary["phases"][name]["best_epoch"].is_null());
            EXPECT_TRUE(summary["phases"][name]["best_validation"].is_null());
        }
        for (const std::string& name : kWeightFiles) {
            EXPECT_TRUE(file_text(run.path(name)) == weights[name]) << name << " changed";
        }
    }
}

// A tiny made-up protein set: `n` proteins of two residues each; protein `empty` (1-based, 0
// for none) has no structure file and so no residues.
std::string tiny_name(int k) {
    std::string name(1, 't');
    name += std::to_string(k);
    return name;
}

// The contents depend only on the protein number k and the residue index i, so each call writes
// the same data. The protein given as `empty` still gets its other two files; only its structure
// file is left out.
void write_tiny_set(const std::string& root, int n, int empty = 0) {
    for (int k = 1; k <= n; ++k) {
        const std::string name = tiny_name(k);
        // Picked by remainder, so the letters vary between proteins. For k = 2 they are G and S,
        // which the test of non-standard letters searches for by name.
        const char letters[2] = {"AVGLKE"[k % 6], "LISTWY"[k % 6]};
        const char classes[2] = {"HEC"[k % 3], "CHE"[k % 3]};
        std::ostringstream dssp, prf, upr;
        prf << "# tiny\n#\n# header\n";
        upr << "# header\n";
        for (int i = 0; i < 2; ++i) {
            dssp << i + 1 << ' ' << letters[i] << " A " << classes[i] << '\n';
            prf << i + 1 << ' ' << letters[i];
            for (int v = 0; v < 20; ++v) {
                // The remainder is 0 to 10, so the values run from -5 to 5: k = 1, i = 0 gives -2
                // for v = 0 and 5 for v = 1.
                prf << ' ' << (v * 7 + k * 3 + i) % 11 - 5;
            }
            prf << '\n';
            upr << i + 1 << ' ' << letters[i] << " C " << -60 - 10 * k << ' ' << 120 - 15 * i
                << " 0.1 0.2 0.3 0.4 0.5 " << 40 + 9 * k << '\n';
        }
        if (k != empty) {
            write_file(root + "/dssp_data/" + name, dssp.str());
        }
        write_file(root + "/new_prf/" + name + ".mat", prf.str());
        write_file(root + "/uprout/" + name + ".uprout", upr.str());
    }
}

std::string tiny_list(int n) {
    std::string list;
    // Uses the same names as write_tiny_set, so n should not exceed the number of proteins written
    // there.
    for (int k = 1; k <= n; ++k) {
        list += tiny_name(k);
        list += '\n';
    }
    return list;
}

TEST(EndToEnd, ARunThatCannotImproveStopsBothPhasesAfter101StalledEpochs) {
    // Eleven proteins, fold 1, test_fraction 0.1: test t1, validation t11. With learn_rate and
    // momentum 0 the weights never move, so every validation accuracy equals the first.
    TempDir data;
    write_tiny_set(data.str(), 11);
    RunDir run(quorel_in(150, 11, "0.0", "0.0", 1, "0.1"), tiny_list(11));
    const Outcome outcome = run.run({}, data.str());
    ASSERT_EQ(outcome.status, 0) << outcome.out;

    const auto out = lines_of(outcome.out);
    ASSERT_EQ(out.size(), 8u) << outcome.out;
    EXPECT_EQ(out[0].rfind(" random seed =", 0), 0u);
    EXPECT_EQ(out[1], banner_line());
    EXPECT_EQ(out[2].substr(0, 25), "          102          11");
    EXPECT_EQ(out[3].rfind(" Q10P:", 0), 0u);
    EXPECT_EQ(out[4], " #After filter");
    EXPECT_EQ(out[5], " #------------");
    EXPECT_EQ(out[6].substr(0, 25), "          102          11");
    EXPECT_EQ(out[7].rfind(" Q10P:", 0), 0u);
    // The stop line carries the best (= first) validation accuracy.
    const auto results = lines_of(file_text(run.path("quorel.valdav")));
    ASSERT_EQ(results.size(), 1u + 102 + 5 + 2 + 102 + 5);
    for (const std::size_t first_line : {std::size_t{1}, std::size_t{1 + 102 + 7}}) {
        const std::string valid = results[first_line].substr(22, 12);
        for (std::size_t k = 0; k < 102; ++k) {
            EXPECT_EQ(results[first_line + k].substr(22, 12), valid);
        }
    }
    EXPECT_EQ(std::stoll(results[1 + 102 + 3]), 102);
    EXPECT_EQ(results[1 + 102 + 5], " #After filter");
    EXPECT_EQ(std::stoll(results[1 + 102 + 7 + 102 + 3]), 102);
    expect_summary_agrees(run.dir.str(), outcome.out);
    const nlohmann::json summary = summary_of(run.dir.str());
    for (const char* name : {"main", "filter"}) {
        const nlohmann::json& phase = summary["phases"][name];
        EXPECT_TRUE(phase["stopped_early"].get<bool>());
        EXPECT_EQ(phase["epoch_value"], 102);
        EXPECT_EQ(phase["best_epoch"], 1);
    }
}

// Each case must end with status 1, print exactly the given message, keep the old results file and
// leave no weights, temporaries or lock behind.
TEST(EndToEnd, RefusedRunsExitWithStatusOneAndLeaveTheOldResults) {
    TempDir tiny;
    write_tiny_set(tiny.str(), 11, 11);  // the validation protein t11 has no residues
    struct Case {
        const char* what;
        std::string config;
        std::string list;
        std::string data_root;
        std::vector<std::string> args;
        std::string message;
    };
    // The messages also fix how far a run gets before it is refused. Bad arguments and a missing
    // validation protein stop it before the seed line, a validation protein without residues after
    // it, and missing weight files only after the banner. In the third case 9 proteins are
    // requested, 1 is tested and 8 remain; 5 % of 8 is 0.4, which rounds to no validation protein.
    const Case cases[] = {
        {"argument that is no number",
         test_set_config(1),
         test_list(),
         kData,
         {"abc"},
         "read error: command-line argument \"abc\" is not a number (usage: quorel [seed "
         "offset])\n"},
        {"empty argument",
         test_set_config(1),
         test_list(),
         kData,
         {""},
         "read error: command-line argument \"\" is not a number (usage: quorel [seed "
         "offset])\n"},
        {"no validation protein",
         quorel_in(1, 9, "0.01", "0.5", 1, "0.1"),
         tiny_list(11),
         tiny.str(),
         {},
         " Training refused: the validation set holds no residues, so no epoch could improve "
         "and no weights would be saved (max_epochs 0 evaluates saved weights instead).\n"
         " The 8 proteins outside the test block give no validation protein: the last 5 % of "
         "them, rounded, form the validation set, so at least 10 are needed.\n"},
        {"validation protein without residues",
         quorel_in(1, 11, "0.01", "0.5", 1, "0.1"),
         tiny_list(11),
         tiny.str(),
         {},
         " random seed =        47291\n"
         " Training refused: the validation set holds no residues, so no epoch could improve "
         "and no weights would be saved (max_epochs 0 evaluates saved weights instead).\n"
         " The validation proteins hold no residues: t11.\n"},
        {"evaluation without weight files",
         test_set_config(0),
         test_list(),
         kData,
         {},
         " random seed =        47291\n"
         " -------------------brenvik-------------------\n"
         "read error: file fort.77 cannot be opened for reading\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunDir run(c.config, c.list);
        // Put there before the run, so that a refused run which had already replaced the results
        // would be noticed.
        write_file(run.path("quorel.valdav"), "old results\n");
        const Outcome outcome = run.run(c.args, c.data_root);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, c.message);
        EXPECT_EQ(file_text(run.path("quorel.valdav")), "old results\n");
        expect_no_pending_files(run.dir.str());
        for (const std::string& name : kWeightFiles) {
            EXPECT_FALSE(std::filesystem::exists(run.path(name))) << name;
        }
    }
}

TEST(EndToEnd, NonStandardResidueLettersAreNamedOnStandardErrorOncePerProtein) {
    TempDir data;
    write_tiny_set(data.str(), 11);
    // t2's residues G and S become X and b in all three files.
    for (const std::string file : {"/dssp_data/t2", "/new_prf/t2.mat", "/uprout/t2.uprout"}) {
        // The added line break lets the search for "\n1 G " also match in the structure file,
        // which has no header and starts with residue 1. It is taken off again before the file is
        // written.
        std::string text = "\n" + file_text(data.str() + file);
        // Old and new text are both five characters long, so the rest of the file does not shift.
        // If the pattern is not found, replace throws and the test fails.
        text.replace(text.find("\n1 G "), 5, "\n1 X ");
        text.replace(text.find("\n2 S "), 5, "\n2 b ");
        write_file(data.str() + file, text.substr(1));
    }
    RunDir run(quorel_in(1, 11, "0.01", "0.5", 1, "0.1"), tiny_list(11));
    const Outcome outcome = run.run({}, data.str());
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    // One line for the protein, although the letters stand in three files, with the count of each
    // letter and its case kept.
    EXPECT_EQ(outcome.err,
              "quorel: warning: protein t2 has 2 residues with non-standard letters: X 1, b 1\n");
    const auto out = lines_of(outcome.out);
    // Two lines fewer than in the stalled run above: the single epoch allowed is used up, so
    // neither phase prints a stop line.
    ASSERT_EQ(out.size(), 6u) << outcome.out;
    EXPECT_EQ(out[1], banner_line());
}

// Uses the golden output of the one-epoch training test, so a progress line that strayed onto
// standard output would show as a difference.
TEST(EndToEnd, ProgressLineOnATerminalLeavesStandardOutputAsItIs) {
    RunDir run(test_set_config(1), test_list());
    const Outcome outcome = run_quorel(run.dir.str(), {}, kData, {}, /*terminal=*/true);
    ASSERT_EQ(outcome.status, 0);
    expect_same_lines(outcome.out, file_text(kGolden + "/train1.stdout"), "standard output");
    EXPECT_NE(outcome.err.find("main   epoch 1/1"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("filter epoch 1/1"), std::string::npos) << outcome.err;
    // The line is removed before the run ends.
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - 4), "\r\033[K");
}

}  // namespace
}  // namespace quorel

#endif  // QUOREL_BINARY
