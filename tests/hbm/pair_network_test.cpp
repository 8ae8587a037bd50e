// The pair network: training repeatable for a seed and learning the planted hairpin ladders, a
// killed training resuming to the same model, the model file reloading to the same matrices,
// tiled prediction of a wide map, and its matrix files read by sheetpair.
#ifdef SECSTRUCT_PAIRNET

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/stop.h"
#include "hbm/pair_inputs.h"
#include "hbm/pair_model.h"
#include "hbm/pair_network.h"
#include "hbm/pair_training.h"
#include "hbm/predictor.h"
#include "tests/support/files.h"
#include "tests/support/hbm_chains.h"
#include "tests/support/run_program.h"

namespace hbm {
namespace {

using test_support::TempDir;

std::vector<PairChain> maps_of(const std::vector<Chain>& chains) {
    std::vector<PairChain> maps;
    for (const Chain& chain : chains) {
        maps.push_back(pair_chain(chain, true));
    }
    return maps;
}

PairTrainOptions small_options() {
    PairTrainOptions options;
    options.shape = {1, 8, 2, 8};
    options.max_epochs = 2;
    options.batch = 4;
    options.rate = 0.01;
    options.crop = 12;  // the planted chains' maps have 9 to 30 rows: some are cropped
    return options;
}

TEST(PairTraining, IsTheSameForASeedAndLearnsThePlantedLadders) {
    const auto training = maps_of(testing::planted_chains(60, 3));
    const auto validation = maps_of(testing::planted_chains(12, 4, "v"));
    PairTrainOptions options = small_options();
    std::ostringstream p1, p2, p3;
    const PairTrainResult first = train_pairs(training, validation, options, "s", p1);
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(pair_model_text(train_pairs(training, validation, options, "s", p2).model),
              pair_model_text(first.model));
    PairTrainOptions other = options;
    other.seed = 2;
    EXPECT_NE(pair_model_text(train_pairs(training, validation, other, "s", p3).model),
              pair_model_text(first.model));

    // Longer, it finds the hairpins' partners on new chains at 0.5.
    options.max_epochs = 40;
    options.patience = 40;
    std::ostringstream progress;
    const PairTrainResult learnt = train_pairs(training, validation, options, "s", progress);
    const PairScores scores =
        score_pairs(PairNetwork(learnt.model.shape, learnt.model.weights),
                    maps_of(testing::planted_chains(20, 5, "t")));
    EXPECT_GT(scores.precision(), 0.8) << progress.str();
    EXPECT_GT(scores.recall(), 0.8) << progress.str();
}

TEST(PairTraining, AStoppedTrainingResumesToTheSameModel) {
    const auto training = maps_of(testing::planted_chains(16, 3));
    const auto validation = maps_of(testing::planted_chains(4, 4, "v"));
    PairTrainOptions options = small_options();
    options.max_epochs = 3;
    std::ostringstream progress;
    const std::string whole =
        pair_model_text(train_pairs(training, validation, options, "s", progress).model);
    TempDir dir;
    options.checkpoint = dir / "m.checkpoint";
    options.stop_after = 1;
    EXPECT_FALSE(train_pairs(training, validation, options, "s", progress).finished);
    ASSERT_TRUE(std::filesystem::exists(options.checkpoint));
    options.stop_after = 0;
    const PairTrainResult resumed = train_pairs(training, validation, options, "s", progress);
    ASSERT_TRUE(resumed.finished);
    EXPECT_EQ(pair_model_text(resumed.model), whole);
    EXPECT_NE(progress.str().find("resumed from " + options.checkpoint + " after epoch 1"),
              std::string::npos);
    try {
        train_pairs(training, validation, options, "other settings", progress);
        ADD_FAILURE() << "a checkpoint of other settings was resumed";
    } catch (const secstruct::Stop& stop) {
        EXPECT_NE(stop.message.find("made with other settings"), std::string::npos) << stop.message;
    }
}

TEST(PairModelFile, ReloadsToTheSameMatricesAndRefusesADamagedFile) {
    const PairShape shape{1, 6, 2, 6};
    PairNetwork network(shape, 7);
    const PairModel model{shape, network.weights(), "test"};
    const std::string text = pair_model_text(model);
    const MatrixPredictor predictor = MatrixPredictor::parse(text, "m.model");
    EXPECT_TRUE(predictor.reads_upstream());
    for (const Chain& chain : testing::planted_chains(3, 9)) {
        const PairMatrix direct = predict_pair_matrix(network, chain);
        const PairMatrix reloaded = predictor.predict(chain);
        ASSERT_EQ(reloaded.size, direct.size);
        EXPECT_EQ(reloaded.values, direct.values);
        for (std::size_t r = 0; r < direct.size; ++r) {
            EXPECT_EQ(direct.values[r * direct.size + r], 0.0f);
            for (std::size_t c = 0; c < direct.size; ++c) {
                EXPECT_EQ(direct.values[r * direct.size + c], direct.values[c * direct.size + r]);
            }
        }
    }
    std::string damaged = text;
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == '1' ? '2' : '1';
    EXPECT_THROW(MatrixPredictor::parse(damaged, "m.model"), secstruct::Stop);
}

TEST(PairNetwork, ATiledMapGivesTheWholeMapsValues) {
    // A chain of many strands, so that tiles of 40 rows (a margin of 6 on each side for two
    // blocks) cut through strands.
    Chain chain = testing::planted_chain("wide", 11);
    while (chain.ss.size() < 400) {
        const Chain more = testing::planted_chain("x", chain.ss.size());
        chain.ss += more.ss;
        chain.letters += more.letters;
        chain.profile.insert(chain.profile.end(), more.profile.begin(), more.profile.end());
        chain.upstream.insert(chain.upstream.end(), more.upstream.begin(), more.upstream.end());
    }
    const PairChain map = pair_chain(chain, false);
    ASSERT_GT(map.size(), 100u);
    const PairBatch batch =
        make_pair_batch({map}, {MapWindow{0, 0, static_cast<int>(map.size())}});
    const PairNetwork network(PairShape{1, 6, 2, 6}, 3);
    const std::vector<float> whole = network.predict(batch);
    const std::vector<float> tiled = network.predict(batch, 40);
    ASSERT_EQ(tiled.size(), whole.size());
    float largest = 0.0f;
    for (std::size_t k = 0; k < whole.size(); ++k) {
        largest = std::max(largest, std::fabs(tiled[k] - whole[k]));
    }
    EXPECT_LT(largest, 1e-5f);
}

test_support::ProgramRun program_run(const TempDir& dir, std::vector<std::string> args,
                                     const std::string& program = HBM_BINARY) {
    test_support::ProgramRun r;
    r.program = program;
    r.args = std::move(args);
    r.cwd = dir.str();
    r.env["QUOREL_DATA_ROOT"] = dir / "data/";
    return r;
}

TEST(PairProgram, TrainsAndPredictsMatrixFilesSheetpairReads) {
    TempDir dir;
    const std::string root = dir / "data/";
    const std::string list = testing::write_data(root, testing::planted_chains(8, 7));
    const auto run = [&](std::vector<std::string> args, const std::string& program) {
        return test_support::run_program(program_run(dir, std::move(args), program));
    };
    const auto trained = run({"train", "--kind", "network", "--epochs", "2", "--channels", "6",
                              "--blocks", "1", "-m", "m.model", list},
                             HBM_BINARY);
    ASSERT_EQ(trained.status, 0) << trained.err;
    EXPECT_NE(trained.out.find("\nmodel: m.model (seed 1 epochs 2 best_epoch "), std::string::npos)
        << trained.out;
    EXPECT_EQ(test_support::file_text(dir / "m.model").rfind("sheetpair-hbm pair network 1\n", 0), 0u);
    const auto predicted = run({"predict", "-m", "m.model", "-o", "out", list}, HBM_BINARY);
    ASSERT_EQ(predicted.status, 0) << predicted.err;
    for (int c = 1; c <= 8; ++c) {
        const auto report = run({dir / ("out/c" + std::to_string(c) + ".hbm")}, SHEETPAIR_BINARY);
        EXPECT_EQ(report.status, 0) << report.out;
        EXPECT_EQ(report.out.rfind("the beta strand list: \n", 0), 0u) << report.out;
    }
    // A protein without its upstream file is refused, naming the file.
    std::filesystem::remove(root + "uprout/c2.uprout");
    const auto missing = run({"predict", "-m", "m.model", "-o", "out2", list}, HBM_BINARY);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("uprout/c2.uprout"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out2"));
}

TEST(PairProgram, NetworkOptionsOutsideANetworkTrainingAreRefused) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"train", "--kind", "forest", "-m", "M", "L"},
         "option --kind needs regression or network, not \"forest\""},
        {{"train", "--checkpoint", "c", "-m", "M", "L"}, "option --checkpoint goes with --kind network"},
        {{"train", "--kind=regression", "--crop", "9", "-m", "M", "L"},
         "option --crop goes with --kind network"},
    };
    for (const auto& c : cases) {
        const auto result = test_support::run_program(program_run(dir, c.args));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.rfind("sheetpair-hbm: " + c.message + "\n", 0), 0u) << result.err;
    }
}

TEST(PairProgram, AKilledTrainingResumesToTheSameModel) {
    TempDir dir;
    const std::string list = testing::write_data(dir / "data/", testing::planted_chains(40, 7));
    const auto args = [&](const std::string& model) {
        return std::vector<std::string>{"train", "--kind", "network", "--epochs", "6",
                                        "--patience", "6", "--channels", "8", "--blocks", "2",
                                        "--checkpoint", model + ".checkpoint", "-m", model, list};
    };
    const auto whole = test_support::run_program(program_run(dir, args("whole.model")));
    ASSERT_EQ(whole.status, 0) << whole.err;

    // Killed once its first checkpoint is in place (or later), then run again.
    test_support::Program first(program_run(dir, args("m.model")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(dir / "m.model.checkpoint") &&
           !std::filesystem::exists(dir / "m.model") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool checkpointed = std::filesystem::exists(dir / "m.model.checkpoint") &&
                              !std::filesystem::exists(dir / "m.model");
    first.send_signal(SIGKILL);
    first.wait();
    const auto resumed = test_support::run_program(program_run(dir, args("m.model")));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    if (checkpointed) {
        EXPECT_NE(resumed.out.find("resumed from"), std::string::npos) << resumed.out;
    }
    EXPECT_EQ(test_support::file_text(dir / "m.model"), test_support::file_text(dir / "whole.model"))
        << resumed.out;
}

}  // namespace
}  // namespace hbm

#endif  // SECSTRUCT_PAIRNET
