// quorel-predict on protein lists: its command line, and the program run on the weights of a
// real training run.
#include "predict/from_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/stop.h"
#include "quorel/config.h"
#include "quorel/loader.h"
#include "quorel/measures.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/records.h"
#include "quorel/reports.h"
#include "quorel/weightfiles.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/trainer_runs.h"

namespace quorel {
namespace {

using test_support::file_text;
using test_support::lines_of;
using test_support::TempDir;
using test_support::write_file;
using test_support::copy_trainer_data;

const std::string kData = QUOREL_TEST_DATA;

using predict::PredictOptions;
using predict::kSkippedStatus;
using predict::parse_predict_command_line;
using predict::prediction_file_path;
using predict::predict_usage;

// The text after `label` on the line that starts with it, blanks trimmed; "" when no line does.
std::string value_after(const std::string& text, const std::string& label) {
    for (const std::string& line : lines_of(text)) {
        if (line.rfind(label, 0) == 0) {
            const std::string rest = line.substr(label.size());
            const std::size_t start = rest.find_first_not_of(' ');
            return start == std::string::npos ? "" : rest.substr(start);
        }
    }
    return "";
}

// ---- The command line ------------------------------------------------------------------------

TEST(PredictCommandLine, ReadsEveryOptionInBothForms) {
    const PredictOptions a =
        parse_predict_command_line({"-w", "run", "--config=run/q.in", "--gain", "0.5",
                                    "--decay-scale=2", "-o", "out", "list"});
    EXPECT_EQ(a.weights_dir, "run");
    EXPECT_EQ(a.config, "run/q.in");
    EXPECT_EQ(a.gain, 0.5);
    EXPECT_EQ(a.decay_scale, 2.0);
    EXPECT_EQ(a.output_dir, "out");
    EXPECT_EQ(a.list, "list");
    EXPECT_EQ(prediction_file_path(a, "q1"), "out/q1.pred");
    EXPECT_EQ(prediction_file_path(parse_predict_command_line({"--", "-list"}), "q1"), "q1.pred");
    EXPECT_TRUE(parse_predict_command_line({"x", "--help", "--bogus"}).help);

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
        {{}, "no protein list given"},
        {{"a", "b"}, "one protein list expected"},
        {{"--weights"}, "option --weights needs a value"},
        {{"--gain", "1x", "l"}, "needs a finite number"},
        {{"--decay-scale=nan", "l"}, "needs a finite number"},
        {{"-q", "l"}, "unknown option -q"},
    };
    for (const auto& [args, message] : refused) {
        try {
            parse_predict_command_line(args);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const secstruct::Stop& stop) {
            EXPECT_NE(stop.message.find(message), std::string::npos) << stop.message;
            EXPECT_NE(stop.message.find("--help"), std::string::npos) << stop.message;
        }
    }
}

#if defined(QUOREL_BINARY) && defined(QUOREL_PREDICT_BINARY)

// ---- The programs ----------------------------------------------------------------------------

using Outcome = test_support::ProgramResult;

// Runs `program` in `dir` with the clock pinned, the data root set, no FORT* names but those
// of `extra`. Standard output goes to `stdout_path` when given.
Outcome run_program(const std::string& program, const std::string& dir,
                    const std::vector<std::string>& args, const std::string& data_root,
                    const std::map<std::string, std::string>& extra = {},
                    const std::string& stdout_path = "") {
    test_support::ProgramRun run = test_support::trainer_program_run(program, dir, args, data_root);
    for (const auto& [name, value] : extra) {
        run.env[name] = value;
    }
    run.stdout_path = stdout_path;
    return test_support::run_program(run);
}

Outcome predict(const std::string& dir, const std::vector<std::string>& args,
                const std::string& data_root = kData,
                const std::map<std::string, std::string>& extra = {}) {
    return run_program(QUOREL_PREDICT_BINARY, dir, args, data_root, extra);
}

const std::vector<std::string> kWeightFiles{"fort.77", "fort.78", "fort.79", "fort.87", "fort.88"};
// The test set's test proteins with fold 2 (list lines 3 and 4).
const std::vector<std::string> kTestProteins{"q103C", "q104D"};

// One training run of the test set (3 epochs per phase, the shipped quorel.in), shared by the
// tests below: its directory holds quorel.in, the protein list and the five weight files.
class TrainedModel : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        run_dir_ = new TempDir();
        write_file(run_dir_->path() / "quorel.in", file_text(kData + "/quorel.in"));
        write_file(run_dir_->path() / "proteins.list", file_text(kData + "/proteins.list"));
        trained_ = new Outcome(run_program(QUOREL_BINARY, run_dir_->str(), {}, kData));
    }
    static void TearDownTestSuite() {
        delete trained_;
        delete run_dir_;
    }
    void SetUp() override { ASSERT_EQ(trained_->status, 0) << trained_->out; }

    static std::string model() { return run_dir_->str(); }
    // The two Q10P values of the training run, as printed.
    static std::vector<std::string> q10p() {
        std::vector<std::string> values;
        for (const std::string& line : lines_of(trained_->out)) {
            if (line.rfind(" Q10P:", 0) == 0) {
                values.push_back(line.substr(line.find_first_not_of(' ', 6)));
            }
        }
        return values;
    }

    static TempDir* run_dir_;
    static Outcome* trained_;
};

TempDir* TrainedModel::run_dir_ = nullptr;
Outcome* TrainedModel::trained_ = nullptr;

std::string list_of(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        list += name + "\n";
    }
    return list;
}

// The columns of a prediction file's residue lines.
struct PredictedResidue {
    int pos;
    char aa, main, filter;
    double e, c, h;
    char observed;
};

std::vector<PredictedResidue> residues_of(const std::string& text) {
    std::vector<PredictedResidue> residues;
    for (const std::string& line : lines_of(text)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        PredictedResidue r{};
        fields >> r.pos >> r.aa >> r.main >> r.filter >> r.e >> r.c >> r.h >> r.observed;
        EXPECT_FALSE(fields.fail()) << line;
        residues.push_back(r);
    }
    return residues;
}

TEST_F(TrainedModel, Q3OnTheTestProteinsEqualsTheTrainersQ10PAndEveryVoteAgrees) {
    const std::vector<std::string> q10p_values = q10p();
    ASSERT_EQ(q10p_values.size(), 2u);
    TempDir work;
    write_file(work / "test.list", list_of(kTestProteins));
    const Outcome outcome = predict(work.str(), {"--weights", model(), "test.list"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(value_after(outcome.out, " Q3 main"), q10p_values[0]) << outcome.out;
    EXPECT_EQ(value_after(outcome.out, " Q3 filter"), q10p_values[1]) << outcome.out;
    EXPECT_EQ(value_after(outcome.out, " residues of known class"), "98");

    // The trainer's own final passes over the whole set, from the same weight files.
    auto state = std::make_unique<TrainerState>();
    state->settings.run_dir = model();
    state->settings.data_root = kData + "/";
    std::string results_name;
    int32_t epochs = 0, n_requested = 0, fold = 0;
    getdefs(*state, results_name, epochs, n_requested, fold);
    ::testing::internal::CaptureStdout();
    netinit(*state, 7);  // bias units and decay tables; the weights come from the files
    ::testing::internal::GetCapturedStdout();
    setio(*state);
    readwei(*state);
    readweif(*state);
    initphi(*state);
    predict_pass(*state, 1, state->data.sinout.n_residues);
    const std::vector<double> main_votes = state->values.filout.votes;
    initphi(*state);
    predict_pass_filter(*state, 1, state->data.sinout.n_residues);

    std::size_t row = static_cast<std::size_t>(state->data.sinout.trainval_residues);
    for (const std::string& name : kTestProteins) {
        const std::string text = file_text(work / (name + ".pred"));
        const std::vector<PredictedResidue> residues = residues_of(text);
        ASSERT_FALSE(residues.empty()) << name;
        std::string filter_letters;
        for (const PredictedResidue& r : residues) {
            EXPECT_EQ(r.main, class_of_value(main_votes[row])) << name << " " << r.pos;
            EXPECT_EQ(r.filter, class_of_value(state->values.filout.votes[row]))
                << name << " " << r.pos;
            EXPECT_EQ(r.observed, class_of_value(state->data.filin.rows[row].class_code));
            filter_letters += r.filter;
            ++row;
        }
        EXPECT_EQ(value_after(text, "# predicted"), filter_letters);
    }
    EXPECT_EQ(row, static_cast<std::size_t>(state->data.sinout.n_residues));
}

TEST_F(TrainedModel, PredictionFileLayoutAndSummaryOfAHandCheckableProtein) {
    TempDir work;
    write_file(work / "one.list", "q103C\n");
    // out/ does not exist yet: the run makes it.
    const Outcome outcome = predict(work.str(), {"-w", model(), "-o", "out", "one.list"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string text = file_text(work / "out/q103C.pred");
    const auto lines = lines_of(text);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "# quorel-predict: q103C, " + std::to_string(lines.size() - 5) +
                            " residues, observed classes from the structure file");
    EXPECT_EQ(lines[1], "#    pos  aa  main  filter   filter_E   filter_C   filter_H  observed"
                        "    p_H    p_E    p_C confidence     phi     psi    rsa");
    // These upstream files were not written by the upstream model: no angles or accessibility.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 23), "      NA      NA     NA") << lines[2];
    const std::vector<PredictedResidue> residues = residues_of(text);
    ASSERT_EQ(residues.size(), lines.size() - 5);
    const std::string dssp = file_text(kData + "/dssp_data/q103C");
    std::string observed;
    std::string letters;
    for (const std::string& line : lines_of(dssp)) {
        std::istringstream fields(line);
        std::string index, aa, ignored, ss;
        fields >> index >> aa >> ignored >> ss;
        letters += aa;
        observed += ss;
    }
    Confusion table;
    Sov sov;
    std::string predicted;
    for (std::size_t i = 0; i < residues.size(); ++i) {
        const PredictedResidue& r = residues[i];
        EXPECT_EQ(r.pos, static_cast<int>(i + 1));
        EXPECT_EQ(r.aa, letters[i]);
        EXPECT_EQ(r.observed, observed[i]);
        // The filter's class is the vote of its three outputs (H wins ties, E beats C).
        const char vote = r.h >= r.e && r.h >= r.c ? 'H' : r.c > r.e ? 'C' : 'E';
        EXPECT_EQ(r.filter, vote) << r.pos;
        for (const double out : {r.e, r.c, r.h}) {
            EXPECT_TRUE(out > -1.0 && out < 1.0) << r.pos;
        }
        table.add(r.observed, r.filter);
        predicted += r.filter;
    }
    sov.add_chain(observed, predicted);
    EXPECT_EQ(value_after(text, "# predicted"), predicted);
    EXPECT_EQ(value_after(text, "# observed"), observed);
    char figures[128];
    std::snprintf(figures, sizeof figures, "%.4f  SOV filter %.4f", q3(table), sov.overall());
    EXPECT_NE(lines.back().find(std::string("Q3 filter ") + figures), std::string::npos)
        << lines.back();

    // The summary: counts, then the per-class table in the order H, E, C.
    EXPECT_EQ(value_after(outcome.out, " proteins                      "), "1");
    EXPECT_EQ(value_after(outcome.out, " residues                      "),
              std::to_string(residues.size()));
    const auto out_lines = lines_of(outcome.out);
    ASSERT_EQ(out_lines.size(), 12u) << outcome.out;
    EXPECT_EQ(out_lines[7], " filter network, per class:");
    EXPECT_EQ(out_lines[8], " class  observed  predicted   found   right     MCC     SOV");
    const char order[] = {'H', 'E', 'C'};
    for (int i = 0; i < 3; ++i) {
        const ClassMeasures m = class_measures(table, class_index(order[i]));
        char expected[128];
        std::snprintf(expected, sizeof expected, " %5c %9lld %10lld", order[i],
                      static_cast<long long>(m.observed), static_cast<long long>(m.predicted));
        EXPECT_EQ(out_lines[9 + static_cast<std::size_t>(i)].substr(0, 27), expected);
    }

    // summary.json: the same measures for programs, every digit.
    const std::string summary = file_text(work / "out/summary.json");
    const auto number = [](double value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        return std::string(buffer);
    };
    EXPECT_NE(summary.find("\"proteins\": 1, \"residues\": " + std::to_string(residues.size())),
              std::string::npos) << summary;
    EXPECT_NE(summary.find("\"q3_filter\": " + number(q3(table)) + ", \"sov_filter\": " +
                           number(sov.overall())),
              std::string::npos) << summary;
    const ClassMeasures strand = class_measures(table, class_index('E'));
    EXPECT_NE(summary.find("\"E\": {\"observed\": " + std::to_string(strand.observed)),
              std::string::npos) << summary;
    EXPECT_NE(summary.find("\"mcc\": " + number(strand.mcc)), std::string::npos) << summary;
}

TEST_F(TrainedModel, AProteinWithoutStructureFileGetsTheSamePredictionsAndNoAccuracy) {
    TempDir root;
    copy_trainer_data(kData, root.str(), kTestProteins, kTestProteins);
    TempDir known;
    TempDir unknown;
    write_file(known / "test.list", list_of(kTestProteins));
    write_file(unknown / "test.list", list_of(kTestProteins));
    ASSERT_EQ(predict(known.str(), {"-w", model(), "test.list"}).status, 0);
    const Outcome outcome = predict(unknown.str(), {"-w", model(), "test.list"}, root.str());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(value_after(outcome.out, " residues of known class"), "0");
    EXPECT_NE(outcome.out.find("no residue of known class: no accuracy"), std::string::npos);
    EXPECT_EQ(outcome.out.find("Q3"), std::string::npos);
    const std::string summary = file_text(unknown / "summary.json");
    EXPECT_NE(summary.find("\"q3_main\": null, \"q3_filter\": null, \"sov_filter\": null"),
              std::string::npos) << summary;
    for (const std::string& name : kTestProteins) {
        const std::string with = file_text(known / (name + ".pred"));
        const std::string without = file_text(unknown / (name + ".pred"));
        const auto a = residues_of(with);
        const auto b = residues_of(without);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].aa, a[i].aa);
            EXPECT_EQ(b[i].main, a[i].main);
            EXPECT_EQ(b[i].filter, a[i].filter);
            EXPECT_EQ(b[i].e, a[i].e);
            EXPECT_EQ(b[i].observed, '-');
        }
        EXPECT_NE(without.find("observed classes unknown (no structure file)"), std::string::npos);
        EXPECT_EQ(without.find("# observed"), std::string::npos);
        EXPECT_EQ(value_after(without, "# predicted"), value_after(with, "# predicted"));
    }
}

TEST_F(TrainedModel, FortNamesTheConfigurationAndSettingsOnTheCommandLine) {
    TempDir work;
    write_file(work / "test.list", list_of(kTestProteins));
    const Outcome plain = predict(work.str(), {"-w", model(), "test.list"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string plain_file = file_text(work / "q103C.pred");

    // Renamed weight files in another directory, named relative to it, and the settings on
    // the command line instead of a quorel.in.
    TempDir renamed;
    std::map<std::string, std::string> env;
    for (const std::string& name : kWeightFiles) {
        std::filesystem::copy_file(model() + "/" + name, renamed / ("w-" + name));
        env["FORT" + name.substr(5)] = "w-" + name;
    }
    const Outcome by_env =
        predict(work.str(),
                {"--weights=" + renamed.str(), "--gain", "1", "--decay-scale", "1", "test.list"},
                kData, env);
    ASSERT_EQ(by_env.status, 0) << by_env.err;
    EXPECT_EQ(by_env.out, plain.out);
    EXPECT_EQ(file_text(work / "q103C.pred"), plain_file);

    // An explicit configuration file; another gain gives other outputs.
    write_file(work / "other.in", "0\n0\n0\n0.1\n0.1\n0.5\n1.0\n");
    ASSERT_EQ(predict(work.str(), {"-w", model(), "-c", "other.in", "test.list"}).status, 0);
    const std::string other = file_text(work / "q103C.pred");
    EXPECT_NE(other, plain_file);
    ASSERT_EQ(
        predict(work.str(), {"-w", model(), "-c", "other.in", "--gain", "1", "test.list"}).status,
        0);
    EXPECT_EQ(file_text(work / "q103C.pred"), plain_file);
}

TEST_F(TrainedModel, EveryFailureExitsWithStatusOneAndWritesNoPredictionFile) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Prepares the work directory (a copy of the model in w/, test data in data/).
        std::function<void(const TempDir&)> prepare;
        const char* message;
    };
    auto rewrite = [](const std::string& path, auto change) {
        std::string text = file_text(path);
        change(text);
        write_file(path, text);
    };
    const std::vector<Case> cases{
        {"missing weight file",
         {"-w", "w", "test.list"},
         [](const TempDir& d) { std::filesystem::remove(d / "w/fort.78"); },
         "read error: file w/fort.78 cannot be opened for reading"},
        {"short weight file",
         {"-w", "w", "test.list"},
         [&](const TempDir& d) {
             rewrite(d / "w/fort.88", [](std::string& t) { t.resize(t.size() / 2); });
         },
         "read error: file w/fort.88"},
        {"damaged weight value",
         {"-w", "w", "test.list"},
         [&](const TempDir& d) {
             rewrite(d / "w/fort.79", [](std::string& t) { t[t.find('.') - 1] = 'z'; });
         },
         "read error: file w/fort.79, line 1: expected a real number"},
        {"no configuration",
         {"-w", "w", "test.list"},
         [](const TempDir& d) { std::filesystem::remove(d / "w/quorel.in"); },
         "w/quorel.in cannot be opened for reading: the network settings"},
        {"missing list",
         {"-w", "w", "nothing.list"},
         [](const TempDir&) {},
         "read error: file nothing.list cannot be opened for reading"},
        {"empty list",
         {"-w", "w", "test.list"},
         [](const TempDir& d) { write_file(d / "test.list", "\n  \n"); },
         "test.list names no protein"},
        {"protein listed twice",
         {"-w", "w", "test.list"},
         [](const TempDir& d) { write_file(d / "test.list", "q103C\nq104D\nq103C\n"); },
         "test.list, line 3: protein q103C is listed twice"},
        {"missing profile file",
         {"-w", "w", "test.list"},
         [](const TempDir& d) { std::filesystem::remove(d / "data/new_prf/q104D.mat"); },
         "q104D.mat cannot be opened for reading"},
        {"damaged upstream line",
         {"-w", "w", "test.list"},
         [&](const TempDir& d) {
             rewrite(d / "data/uprout/q104D.uprout",
                     [](std::string& t) { t.at(t.find("\n   3 ") + 12) = '?'; });
         },
         "q104D.uprout, line 4: expected a real number"},
        {"letter mismatch",
         {"-w", "w", "test.list"},
         [&](const TempDir& d) {
             rewrite(d / "data/dssp_data/q103C", [](std::string& t) { t[5] = 'W'; });
         },
         "aa12 mismatch, aborting"},
        {"protein without residues",
         {"-w", "w", "test.list"},
         [](const TempDir& d) { write_file(d / "data/dssp_data/q104D", ""); },
         "protein q104D has no residues"},
        {"output folder two levels down",
         {"-w", "w", "-o", "absent/deeper", "test.list"},
         [](const TempDir&) {},
         "write error: output folder absent/deeper could not be made"},
        {"unknown option",
         {"--weight", "w", "test.list"},
         [](const TempDir&) {},
         "unknown option --weight"},
    };
    for (const Case& c : cases) {
        TempDir d;
        for (const std::string& name : kWeightFiles) {
            write_file(d / ("w/" + name), file_text(model() + "/" + name));
        }
        write_file(d / "w/quorel.in", file_text(model() + "/quorel.in"));
        copy_trainer_data(kData, d / "data", kTestProteins);
        write_file(d / "test.list", list_of(kTestProteins));
        c.prepare(d);
        const Outcome outcome = predict(d.str(), c.args, d / "data");
        EXPECT_EQ(outcome.status, 1) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
        EXPECT_EQ(outcome.err.rfind("quorel-predict: ", 0), 0u) << c.what << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.what << ": " << outcome.err;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(d.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".pred"), std::string::npos) << c.what << ": " << name;
        }
    }
}

TEST_F(TrainedModel, HelpAndAStandardOutputThatCannotBeWritten) {
    TempDir work;
    const Outcome help = predict(work.str(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, predict_usage());
    EXPECT_NE(help.out.find("Usage: quorel-predict [options] LIST"), std::string::npos);
    EXPECT_EQ(help.err, "");

    write_file(work / "test.list", list_of(kTestProteins));
    const Outcome full = run_program(QUOREL_PREDICT_BINARY, work.str(),
                                     {"-w", model(), "test.list"}, kData, {}, "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "quorel-predict: write error: standard output could not be written\n");
}

// Every .pred file under `root`.
std::vector<std::string> prediction_files_under(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".pred") {
            found.push_back(std::filesystem::relative(entry.path(), root).string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(TrainedModel, NamesThatWouldWriteOutsideTheOutputFolderAreRefused) {
    struct Case {
        const char* list;
        const char* message;  // "" when the list is accepted
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"q103C\n../evil\n",
         "list, line 2: protein ../evil holds a \"..\" component: its prediction file would lie "
         "outside the output folder",
         {}},
        {"sub/../../evil\n", "protein sub/../../evil holds a \"..\" component", {}},
        {"/tmp/evil\n", "protein /tmp/evil is an absolute path", {}},
        {"link/q103C\n", "protein link/q103C leads through the symbolic link out/link", {}},
        {"q103C\n./q103C\n", "list, line 2: protein ./q103C is listed twice (as q103C)", {}},
        {"q103C\nq103C\n", "list, line 2: protein q103C is listed twice\n", {}},
        {"./q103C\n", "", {"work/out/q103C.pred"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        TempDir top;
        std::filesystem::create_directories(top.path() / "work/out");
        std::filesystem::create_directories(top.path() / "elsewhere");
        std::filesystem::create_directory_symlink(top.path() / "elsewhere",
                                                  top.path() / "work/out/link");
        write_file(top / "work/list", c.list);
        const Outcome outcome = predict(top / "work", {"-w", model(), "-o", "out", "list"});
        if (std::string(c.message).empty()) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
        } else {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        }
        EXPECT_EQ(prediction_files_under(top.str()), c.written);
    }
}

TEST_F(TrainedModel, SkipMissingPredictsTheOthersAndNamesTheMissingOnes) {
    TempDir work;
    write_file(work / "list", "q103C\nnope\nq104D\n");
    const Outcome refused = predict(work.str(), {"-w", model(), "list"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("nope.mat cannot be opened for reading"), std::string::npos)
        << refused.err;

    const Outcome outcome = predict(work.str(), {"-w", model(), "--skip-missing", "list"});
    EXPECT_EQ(outcome.status, kSkippedStatus);
    EXPECT_EQ(outcome.err, "quorel-predict: skipped 1 protein whose files are missing: nope (" +
                               kData + "/new_prf/nope.mat)\n");
    EXPECT_EQ(value_after(outcome.out, " proteins                      "), "2");
    EXPECT_EQ(prediction_files_under(work.str()),
              (std::vector<std::string>{"q103C.pred", "q104D.pred"}));

    write_file(work / "none.list", "nope\n");
    const Outcome nothing = predict(work.str(), {"-w", model(), "--skip-missing", "none.list"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("the files of every protein of none.list are missing"),
              std::string::npos)
        << nothing.err;
}

// The manifest the training run wrote last: the model folder needs no quorel.in, and a file whose
// checksum differs is refused as damaged (read as it is with --ignore-manifest).
TEST_F(TrainedModel, TheModelManifestGivesTheSettingsAndRefusesMixedFiles) {
    TempDir work;
    write_file(work / "test.list", list_of(kTestProteins));
    const Outcome plain = predict(work.str(), {"-w", model(), "test.list"});
    ASSERT_EQ(plain.status, 0) << plain.err;

    TempDir copy;
    for (const std::string& name : kWeightFiles) {
        write_file(copy / name, file_text(model() + "/" + name));
    }
    write_file(copy / "quorel.model", file_text(model() + "/quorel.model"));
    const Outcome from_manifest = predict(work.str(), {"-w", copy.str(), "test.list"});
    ASSERT_EQ(from_manifest.status, 0) << from_manifest.err;
    EXPECT_EQ(from_manifest.out, plain.out);

    // A filter file of another run (its text differs in the last digit of one value).
    std::string other = file_text(model() + "/fort.88");
    other[other.rfind('\n') - 1] = other[other.rfind('\n') - 1] == '1' ? '2' : '1';
    write_file(copy / "fort.88", other);
    const Outcome mixed = predict(work.str(), {"-w", copy.str(), "test.list"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.err.find("fort.88 is damaged: its checksum differs from the one that the "
                             "model manifest " +
                             copy.str() + "/quorel.model records"),
              std::string::npos)
        << mixed.err;
    // A damaged file is never met with advice to read it all the same.
    EXPECT_EQ(mixed.err.find("ignore"), std::string::npos) << mixed.err;
    const Outcome ignored = predict(work.str(), {"-w", copy.str(), "--ignore-manifest", "--gain",
                                                 "1", "--decay-scale", "1", "test.list"});
    EXPECT_EQ(ignored.status, 0) << ignored.err;

    write_file(copy / "quorel.model", "quorel model being replaced by process 12\n");
    const Outcome unfinished = predict(work.str(), {"-w", copy.str(), "test.list"});
    EXPECT_EQ(unfinished.status, 1);
    EXPECT_NE(unfinished.err.find("says that process 12 was putting a new model in place"),
              std::string::npos)
        << unfinished.err;
}

TEST_F(TrainedModel, AModelIsNotReadWhileARunHoldsItsFolder) {
    TempDir copy;
    for (const std::string& name : kWeightFiles) {
        write_file(copy / name, file_text(model() + "/" + name));
    }
    write_file(copy / "quorel.in", file_text(model() + "/quorel.in"));
    write_file(copy / "quorel.lock", "4242\n");
    const int fd = ::open((copy / "quorel.lock").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    TempDir work;
    write_file(work / "test.list", list_of(kTestProteins));
    const Outcome outcome = predict(work.str(), {"-w", copy.str(), "test.list"});
    ::close(fd);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "quorel-predict: read error: the model in " +
                               std::filesystem::canonical(copy.path()).string() +
                               " cannot be read while a run of quorel (process 4242) holds the "
                               "folder; read it when the run has ended\n");
    EXPECT_TRUE(prediction_files_under(work.str()).empty());
}

TEST_F(TrainedModel, NonStandardResidueLettersAreNamedOncePerProteinOnStandardError) {
    TempDir root;
    copy_trainer_data(kData, root.str(), kTestProteins);
    // q103C's first two residues become X and b in all three files.
    for (const std::string file : {"dssp_data/q103C", "new_prf/q103C.mat", "uprout/q103C.uprout"}) {
        std::string text = file_text(root / file);
        for (const auto& [start, letter] : {std::pair<std::string, char>{"   1 ", 'X'},
                                            std::pair<std::string, char>{"   2 ", 'b'}}) {
            const std::size_t found = text.rfind(start, 0) == 0 ? 0 : text.find("\n" + start);
            ASSERT_NE(found, std::string::npos) << file;
            text[found + (found == 0 ? 0 : 1) + start.size()] = letter;
        }
        write_file(root / file, text);
    }
    TempDir work;
    write_file(work / "test.list", list_of(kTestProteins));
    const Outcome outcome = predict(work.str(), {"-w", model(), "test.list"}, root.str());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err,
              "quorel-predict: warning: protein q103C has 2 residues with "
              "non-standard letters: X 1, b 1\n");
    EXPECT_EQ(lines_of(outcome.out).size(), 12u);
    EXPECT_EQ(residues_of(file_text(work / "q103C.pred"))[0].aa, 'X');
}

#endif  // QUOREL_BINARY && QUOREL_PREDICT_BINARY

}  // namespace
}  // namespace quorel
