// Speed of the upstream predictor on one core: training and prediction residues per second on
// made-up chains of the example set's size, and the prediction of the example set itself
// (reading its profile files included).
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>

#include "common/predictor_program.h"
#include "upstream/chains.h"
#include "upstream/model.h"
#include "upstream/network.h"
#include "upstream/training.h"

namespace {

using namespace upstream;

// 97 chains of 163 residues (15,811 residues, the example set's size) with random profiles and
// observed values.
std::vector<Chain> made_up_chains() {
    std::mt19937_64 random(7);
    std::vector<Chain> chains(97);
    for (Chain& chain : chains) {
        chain.residues.resize(163);
        for (Residue& r : chain.residues) {
            r.letter = "ARNDCQEGHILKMFPSTWYV"[random() % 20];
            for (double& v : r.profile) {
                v = static_cast<double>(static_cast<int>(random() % 13) - 6);
            }
            r.phi = static_cast<double>(random() % 360) - 180.0;
            r.psi = static_cast<double>(random() % 360) - 180.0;
            r.area = static_cast<double>(random() % 100);
        }
    }
    return chains;
}

int64_t residues_of(const std::vector<Chain>& chains) {
    int64_t n = 0;
    for (const Chain& c : chains) {
        n += static_cast<int64_t>(c.residues.size());
    }
    return n;
}

// One training epoch (the default window and hidden layer); items are residues.
void BM_TrainEpoch(benchmark::State& state) {
    const std::vector<Chain> chains = made_up_chains();
    TrainOptions options;
    options.max_epochs = 1;
    options.hidden = {static_cast<int>(state.range(0))};
    for (auto _ : state) {
        std::ostringstream progress;
        benchmark::DoNotOptimize(train(chains, {}, options, progress));
    }
    state.SetItemsProcessed(state.iterations() * residues_of(chains));
}
BENCHMARK(BM_TrainEpoch)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// Prediction of every residue of the made-up chains; items are residues.
void BM_Predict(benchmark::State& state) {
    const std::vector<Chain> chains = made_up_chains();
    const Model model = initial_model(17, {static_cast<int>(state.range(0))}, 1);
    for (auto _ : state) {
        for (const Chain& chain : chains) {
            benchmark::DoNotOptimize(predict_chain(model, chain));
        }
    }
    state.SetItemsProcessed(state.iterations() * residues_of(chains));
}
BENCHMARK(BM_Predict)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The example set: its profile files read and every residue predicted (files not written).
void BM_PredictExampleSet(benchmark::State& state) {
    const std::string root = UPSTREAM_EXAMPLES "/";
    const std::vector<std::string> names = secstruct::read_protein_list(root + "proteins.list");
    const Model model = initial_model(17, {100}, 1);
    int64_t residues = 0;
    for (auto _ : state) {
        residues = 0;
        for (const std::string& name : names) {
            const Chain chain = read_profile_chain(root, name);
            benchmark::DoNotOptimize(predict_chain(model, chain));
            residues += static_cast<int64_t>(chain.residues.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * residues);
    state.counters["residues"] = static_cast<double>(residues);
}
BENCHMARK(BM_PredictExampleSet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
