// Speed of the H-bond matrix predictor on one core: training and prediction pairs per second,
// and a chain of 5,000 strand residues predicted and written with memory in proportion to
// M x M (the matrix of floats; the text goes out a row at a time).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>
#include <sstream>

#include "hbm/chains.h"
#include "hbm/model.h"
#include "hbm/predict.h"
#include "hbm/training.h"
#ifdef SECSTRUCT_PAIRNET
#include "hbm/pair_network.h"
#include "hbm/pair_training.h"
#endif

namespace {

using namespace hbm;

// A made-up chain of `strands` strands of 6 residues, 3 coil residues between them, random
// profiles; with partners when `partners` (each strand paired with the next, anti-parallel).
Chain made_up_chain(int strands, uint64_t seed, bool partners) {
    std::mt19937_64 random(seed);
    Chain chain;
    chain.name = std::to_string(seed);
    chain.name.insert(chain.name.begin(), 'm');
    for (int s = 0; s < strands; ++s) {
        chain.ss += "CCCEEEEEE";
    }
    chain.ss += "CCC";
    for (std::size_t k = 0; k < chain.ss.size(); ++k) {
        chain.letters += "ARNDCQEGHILKMFPSTWYV"[random() % 20];
        std::array<double, kProfileValues> profile{};
        for (double& v : profile) {
            v = static_cast<double>(static_cast<int>(random() % 13) - 6);
        }
        chain.profile.push_back(profile);
    }
    if (partners) {
        chain.partners.assign(chain.ss.size(), {-1, -1});
        for (int s = 0; s + 1 < strands; s += 2) {
            for (int t = 0; t < 6; ++t) {
                const int i = 9 * s + 8 - t;
                const int j = 9 * (s + 1) + 3 + t;
                chain.partners[static_cast<std::size_t>(i)][0] = j;
                chain.partners[static_cast<std::size_t>(j)][0] = i;
            }
        }
    }
    return chain;
}

Model drawn_model() {
    Model model = zero_model(FeatureSet::full, 5);
    std::mt19937_64 random(3);
    for (double& w : model.weights) {
        w = static_cast<double>(static_cast<int>(random() % 200) - 100) / 1000.0;
    }
    return model;
}

// One training epoch over 90 chains of 8 strands (48 strand residues each, about the example
// set's strand residues); items are the pairs trained on (a quarter of the non-partners).
void BM_TrainEpoch(benchmark::State& state) {
    std::vector<Chain> chains;
    for (int c = 0; c < 90; ++c) {
        chains.push_back(made_up_chain(8, static_cast<uint64_t>(c + 1), true));
    }
    TrainOptions options;
    options.max_epochs = 1;
    const int64_t pairs = static_cast<int64_t>(pair_samples(chains, options.negative_share, 1).size());
    for (auto _ : state) {
        std::ostringstream progress;
        benchmark::DoNotOptimize(train(chains, {}, options, progress));
    }
    state.SetItemsProcessed(state.iterations() * pairs);
}
BENCHMARK(BM_TrainEpoch)->Unit(benchmark::kMillisecond);

// The matrix of one chain of range(0) strand residues; items are the pairs i < j computed.
void BM_PredictMatrix(benchmark::State& state) {
    const Chain chain = made_up_chain(static_cast<int>(state.range(0) / 6), 5, false);
    const Model model = drawn_model();
    for (auto _ : state) {
        benchmark::DoNotOptimize(predict_matrix(model, chain));
    }
    const int64_t m = state.range(0);
    state.SetItemsProcessed(state.iterations() * m * (m - 1) / 2);
}
BENCHMARK(BM_PredictMatrix)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);

// A chain of 5,000 strand residues (7,503 residues) predicted and its matrix file written (to a
// sink that counts the bytes); reports the matrix's bytes (4 M^2), the file's bytes and the
// process's peak resident memory, which stays near the matrix's size plus the program.
void BM_Predict5000StrandResidues(benchmark::State& state) {
    const Chain chain = made_up_chain(5000 / 6 + 1, 9, false);
    const Model model = drawn_model();
    std::size_t bytes = 0;
    std::size_t m = 0;
    for (auto _ : state) {
        const PairMatrix matrix = predict_matrix(model, chain);
        m = matrix.size;
        bytes = 0;
        write_hbm(chain, matrix, [&bytes](const std::string& part) { bytes += part.size(); });
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["M"] = static_cast<double>(m);
    state.counters["matrix_MB"] = static_cast<double>(m * m * sizeof(float)) / 1e6;
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m * (m - 1) / 2));
}
BENCHMARK(BM_Predict5000StrandResidues)->Unit(benchmark::kSecond)->Iterations(1);

#ifdef SECSTRUCT_PAIRNET
// The pair network's matrix of one chain of range(0) strand residues (the default shape, drawn
// weights, one thread); a map of more than 256 rows goes in tiles. Items are the pairs i < j;
// the process's peak resident memory is reported (the runs go from the smallest map up).
void BM_PairNetworkMatrix(benchmark::State& state) {
    Chain chain = made_up_chain(static_cast<int>(state.range(0) / 6), 5, false);
    chain.upstream.assign(chain.ss.size(), {-0.8f, 0.5f, 0.7f, -0.7f, 0.2f});
    set_pair_threads(1);
    const PairNetwork network(PairShape{}, 1);
    std::size_t m = 0;
    for (auto _ : state) {
        const PairMatrix matrix = predict_pair_matrix(network, chain);
        m = matrix.size;
        benchmark::DoNotOptimize(matrix.values.data());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["M"] = static_cast<double>(m);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m * (m - 1) / 2));
}
BENCHMARK(BM_PairNetworkMatrix)->Arg(60)->Arg(600)->Arg(3000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
