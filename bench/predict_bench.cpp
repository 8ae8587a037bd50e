// Speed of the trained model run on rows (quorel/trained_model.h), as secstruct predict runs it:
// the shipped model over every residue of the example set (15,823 rows of 97 chains), loaded by
// the trainer's loader without the structure files' classes mattering; rows per second, on one
// thread and on two.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/protein_list.h"
#include "quorel/loader.h"
#include "quorel/trained_model.h"

namespace {

struct ExampleRows {
    std::vector<quorel::FilinRow> rows;
    std::vector<int32_t> lengths;
};

ExampleRows example_rows() {
    const std::string root = QUOREL_EXAMPLES;
    auto state = std::make_unique<quorel::TrainerState>();
    state->settings.data_root = root + "/";
    const std::vector<std::string> names =
        secstruct::read_name_lines(root + "/proteins.list", [](const std::string&, int) {});
    state->data.sinout.n_proteins = static_cast<int32_t>(names.size());
    state->data.sinout.n_train = state->data.sinout.n_proteins;
    state->data.sinout.n_trainval = state->data.sinout.n_proteins;
    state->data.sinout.protein_names = names;
    quorel::LoadOptions options;
    options.structure_optional = true;
    options.warnings = false;
    std::vector<quorel::LoadedProtein> proteins;
    quorel::setio(*state, options, proteins);
    ExampleRows rows;
    rows.rows = state->data.filin.rows;
    for (const quorel::LoadedProtein& protein : proteins) {
        rows.lengths.push_back(protein.residues);
    }
    return rows;
}

void BM_PredictRows(benchmark::State& bench) {
    static const ExampleRows rows = example_rows();
    quorel::ModelSource source;
    source.weights_dir = QUOREL_MODEL;
    const quorel::TrainedNetworks model = quorel::load_trained_model(source);
    for (auto _ : bench) {
        benchmark::DoNotOptimize(quorel::predict_rows(model, rows.rows, rows.lengths,
                                                      static_cast<int32_t>(bench.range(0))));
    }
    bench.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(rows.rows.size()) * static_cast<double>(bench.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PredictRows)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
