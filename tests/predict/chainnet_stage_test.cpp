// The whole-chain network as the upstream predictor: a models folder holding chainnet.model
// (here a tiny network trained by chainnet) makes secstruct predict hand its values on and add
// the eight states' columns; quorel-upstream predict with that model writes chainnet's upstream
// files; a damaged model is refused before any search. In a build without libtorch such a
// model is refused with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/checksum.h"
#include "common/protein_list.h"
#include "tests/support/files.h"
#include "tests/support/predict_runs.h"
#include "tests/support/run_program.h"

namespace {

using test_support::file_text;
using test_support::words;
using test_support::lines_of;
using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::run_program;
using test_support::TempDir;
using test_support::write_file;

const std::string kModels = SOURCE_MODELS;
const std::string kExampleRoot = std::string(QUOREL_EXAMPLES) + "/";

// A chain with hits in the example database and one without.
const std::string kInput =
    ">1xu12R held-out chain\n"
    "SCRKEQGKFYDHLLRDCISCASICGQHPKQCAYFCE\n"
    ">nohit\n"
    "MKVLAAGIVGLLLA\n";

// A copy of the shipped models folder in `folder`, with `chain_model`'s text as chainnet.model
// (none when empty).
void copy_models(const std::string& folder, const std::string& chain_model) {
    std::filesystem::copy(kModels, folder, std::filesystem::copy_options::recursive);
    if (!chain_model.empty()) {
        write_file(folder + "/chainnet.model", chain_model);
    }
}

ProgramRun secstruct_predict(const TempDir& dir, const std::string& models,
                             std::vector<std::string> args) {
    ProgramRun run;
    run.program = SECSTRUCT_BINARY;
    run.args = {"predict", dir / "in.fa"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    test_support::isolate_predict_run(run, dir / "cache");
    run.env["QUOREL_MODELS"] = models;
    return run;
}

ProgramRun upstream_predict(const std::string& root, const std::string& model,
                            const std::string& output, const std::string& list) {
    ProgramRun run;
    run.program = UPSTREAM_BINARY;
    run.args = {"predict", "-m", model, "-o", output, list};
    run.env["QUOREL_DATA_ROOT"] = root;
    return run;
}

#ifdef SECSTRUCT_CHAINNET

const char* const kOldHeader =
    "name\toriginal_name\tposition\tletter\tmain\tfilter\tfilter_E\tfilter_C\tfilter_H\t"
    "observed\tprofile\tss\tp_H\tp_E\tp_C\tconfidence\tphi\tpsi\trsa";

// A tiny chainnet model trained on 8 example chains, in `dir`/chain.model.
std::string train_chain_model(const TempDir& dir) {
    const auto names = secstruct::read_protein_list(kExampleRoot + "proteins.list");
    std::string train, validation;
    for (std::size_t k = 0; k < 11; ++k) {
        (k < 8 ? train : validation) += names[k] + "\n";
    }
    write_file(dir / "train.list", train);
    write_file(dir / "validation.list", validation);
    ProgramRun run;
    run.program = CHAINNET_BINARY;
    // clang-format off
    run.args = {"train", "-m", dir / "chain.model", "--validation-list", dir / "validation.list",
                "--blocks", "2", "--channels", "12", "--kernel", "3", "--batch", "4",
                "--epochs", "2", dir / "train.list"};
    // clang-format on
    run.env["QUOREL_DATA_ROOT"] = kExampleRoot;
    const ProgramResult trained = run_program(run);
    EXPECT_EQ(trained.status, 0) << trained.err;
    return dir / "chain.model";
}

TEST(ChainStage, AModelsFolderWithChainnetModelGivesItsValuesAndTheEightStates) {
    if (!test_support::have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    write_file(dir / "in.fa", kInput);
    const std::string model = train_chain_model(dir);
    copy_models(dir / "models", file_text(model));
    const ProgramResult run =
        run_program(secstruct_predict(dir, dir / "models", {"-o", dir / "out", "--keep"}));
    ASSERT_EQ(run.status, 0) << run.err;

    // The made-by line names the whole-chain network's model in place of the window model.
    const std::vector<std::string> table = lines_of(file_text(dir / "out/predictions.tsv"));
    ASSERT_GT(table.size(), 2u);
    EXPECT_NE(
        table[0].find(", chainnet.model " + secstruct::sha256_hex(file_text(model)) + " (SHA-256)"),
        std::string::npos)
        << table[0];
    EXPECT_EQ(table[0].find("upstream.model"), std::string::npos) << table[0];
    EXPECT_EQ(table[1],
              std::string(kOldHeader) + "\tss8\tp8_H\tp8_G\tp8_I\tp8_E\tp8_B\tp8_T\tp8_S\tp8_C");

    // The kept work folder holds the upstream files the run handed on; quorel-upstream with the
    // chainnet model writes the same files from the kept profiles (and their no-hits marker),
    // and its ss8 files hold the probabilities of the table.
    std::string work;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        if (entry.path().filename().string().rfind("quorel-work-", 0) == 0) {
            work = entry.path().string() + "/";
        }
    }
    ASSERT_FALSE(work.empty());
    EXPECT_TRUE(std::filesystem::exists(work + "new_prf/nohit.no-hits"));
    EXPECT_FALSE(std::filesystem::exists(work + "new_prf/1xu12R.no-hits"));
    std::filesystem::create_directory(dir / "again");
    const ProgramResult again =
        run_program(upstream_predict(work, model, dir / "again", work + "proteins.list"));
    ASSERT_EQ(again.status, 0) << again.err;
    // The networks were handed the upstream values as the kept files hold them: quorel-predict
    // on the kept files gives every residue the same classes, outputs and upstream columns.
    std::filesystem::create_directory(dir / "list-out");
    ProgramRun list_run;
    list_run.program = QUOREL_PREDICT_BINARY;
    list_run.args = {"-w", dir / "models/quorel", "-o", dir / "list-out", work + "proteins.list"};
    test_support::isolate_predict_run(list_run, dir / "cache");
    list_run.env["QUOREL_DATA_ROOT"] = work;
    const ProgramResult listed = run_program(list_run);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::size_t row = 2;
    for (const std::string name : {"1xu12R", "nohit"}) {
        const std::vector<std::string> from_list =
            lines_of(file_text(dir / ("list-out/" + name + ".pred")));
        EXPECT_EQ(file_text(dir / ("again/uprout/" + name + ".uprout")),
                  file_text(work + "uprout/" + name + ".uprout"))
            << name;
        const std::vector<std::string> states =
            lines_of(file_text(dir / ("again/ss8/" + name + ".ss8")));
        const std::vector<std::string> pred = lines_of(file_text(dir / ("out/" + name + ".pred")));
        ASSERT_GT(pred.size(), 4u);
        EXPECT_EQ(words(pred[2]).back(), "p8_C") << pred[2];
        ASSERT_EQ(states.size() + 2, pred.size() - 1) << name;  // ss8: a header; .pred: 3, 1
        for (std::size_t k = 1; k < states.size(); ++k, ++row) {
            ASSERT_LT(row, table.size());
            const std::vector<std::string> t = test_support::fields(table[row], '\t');
            const std::vector<std::string> s = words(states[k]);
            const std::vector<std::string> p = words(pred[k + 2]);
            ASSERT_EQ(t.size(), 28u) << table[row];
            ASSERT_EQ(s.size(), 12u) << states[k];
            ASSERT_EQ(p.size(), 24u) << pred[k + 2];
            EXPECT_EQ(t[0], name);
            ASSERT_LT(k + 1, from_list.size());
            EXPECT_EQ(words(from_list[k + 1]), std::vector<std::string>(p.begin(), p.begin() + 15))
                << name << " residue " << k;
            // The prediction file's new columns are the table's.
            EXPECT_EQ(std::vector<std::string>(t.begin() + 19, t.end()),
                      std::vector<std::string>(p.begin() + 15, p.end()));
            // ss8 and the probabilities, as chainnet writes them; they sum to 1.
            EXPECT_EQ(t[19], s[2]) << table[row];
            EXPECT_EQ(std::vector<std::string>(t.begin() + 20, t.end()),
                      std::vector<std::string>(s.begin() + 4, s.end()))
                << table[row];
            double sum = 0.0;
            double best = 0.0;
            for (std::size_t j = 20; j < 28; ++j) {
                sum += std::stod(t[j]);
                best = std::max(best, std::stod(t[j]));
            }
            EXPECT_NEAR(sum, 1.0, 5e-4) << table[row];
            EXPECT_EQ(std::stod(t[20 + std::string("HGIEBTSC").find(t[19][0])]), best);
        }
    }
    EXPECT_EQ(row, table.size());
    // The picture draws the eight states under the cartoon, a letter a residue.
    std::string drawn;
    const std::string svg = file_text(dir / "out/1xu12R.svg");
    const std::size_t group = svg.find("<g class=\"ss8\"");
    ASSERT_NE(group, std::string::npos);
    for (std::size_t at = svg.find("<text", group); at < svg.find("</g>", group);
         at = svg.find("<text", at + 1)) {
        drawn += svg[svg.find('>', at) + 1];
    }
    std::string column;
    for (std::size_t r = 2; r < 2 + 36; ++r) {
        column += test_support::fields(table[r], '\t')[19];
    }
    EXPECT_EQ(drawn, column);

    // predictions.json carries the same columns.
    const ProgramResult json = run_program(
        secstruct_predict(dir, dir / "models", {"-o", dir / "json", "--format", "json"}));
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json document = nlohmann::json::parse(file_text(dir / "json/predictions.json"));
    const std::vector<std::string> columns = document["columns"];
    ASSERT_EQ(columns.size(), 25u);
    EXPECT_EQ(std::vector<std::string>(columns.begin() + 16, columns.end()),
              (std::vector<std::string>{"ss8", "p8_H", "p8_G", "p8_I", "p8_E", "p8_B", "p8_T",
                                        "p8_S", "p8_C"}));
    const std::vector<std::string> first = test_support::fields(table[2], '\t');
    const nlohmann::json& residue = document["proteins"][0]["residues"][0];
    EXPECT_EQ(residue["ss8"], first[19]);
    for (std::size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(residue[columns[17 + j]].get<double>(), std::stod(first[20 + j])) << j;
    }

    // Without chainnet.model the folder's upstream.model is used, and the table is as before.
    std::filesystem::remove(dir / "models/chainnet.model");
    const ProgramResult window =
        run_program(secstruct_predict(dir, dir / "models", {"-o", dir / "window"}));
    ASSERT_EQ(window.status, 0) << window.err;
    const std::vector<std::string> old = lines_of(file_text(dir / "window/predictions.tsv"));
    ASSERT_GT(old.size(), 1u);
    EXPECT_NE(old[0].find(", upstream.model "), std::string::npos) << old[0];
    EXPECT_EQ(old[1], kOldHeader);
}

TEST(ChainStage, ADamagedOrForeignChainnetModelIsRefusedBeforeAnySearch) {
    TempDir dir;
    write_file(dir / "in.fa", kInput);
    const std::string text = file_text(train_chain_model(dir));
    std::string damaged = text;
    damaged[damaged.size() / 3] = damaged[damaged.size() / 3] == '3' ? '4' : '3';
    const struct {
        std::string name;
        std::string model;
        std::string message;
    } cases[] = {
        {"damaged", damaged, "the checksum does not match the content"},
        {"cut-short", text.substr(0, text.size() / 2), "cut short"},
        {"foreign", file_text(kModels + "/upstream.model"), "is not a chainnet model file"},
    };
    for (const auto& c : cases) {
        const std::string models = dir / (c.name + "-models");
        copy_models(models, c.model);
        const ProgramResult run = run_program(secstruct_predict(dir, models, {"-o", dir / "out"}));
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(
            run.err.find("secstruct predict: model error: file " + models + "/chainnet.model"),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / "cache")) << c.name;  // no search, no database
    }
    // quorel-upstream predict refuses a damaged one by chainnet's reader.
    write_file(dir / "damaged.model", damaged);
    write_file(dir / "one.list", "1xu12R\n");
    std::filesystem::create_directory(dir / "up");
    const ProgramResult refused = run_program(
        upstream_predict(kExampleRoot, dir / "damaged.model", dir / "up", dir / "one.list"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("quorel-upstream: model error: file " + (dir / "damaged.model") +
                               ": the checksum does not match the content"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "up/uprout"));
}

#else

TEST(ChainStage, ABuildWithoutLibtorchRefusesAChainnetModel) {
    TempDir dir;
    write_file(dir / "in.fa", kInput);
    const std::string model = "chainnet model 1\nencoding x\n";
    copy_models(dir / "models", model);
    const ProgramResult run =
        run_program(secstruct_predict(dir, dir / "models", {"-o", dir / "out"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("secstruct predict: this build has no whole-chain network"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(dir / "models/chainnet.model"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    write_file(dir / "chain.model", model);
    write_file(dir / "one.list", "1xu12R\n");
    const ProgramResult upstream = run_program(
        upstream_predict(kExampleRoot, dir / "chain.model", dir.str(), dir / "one.list"));
    EXPECT_EQ(upstream.status, 1);
    EXPECT_NE(upstream.err.find("quorel-upstream: this build has no whole-chain network"),
              std::string::npos)
        << upstream.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "uprout"));
}

#endif

}  // namespace
