// Training speed of the trainer's networks: one training step per residue (window, forward pass,
// weight update), the plain kernels against the library's vectorised passes, on a made-up state
// of protein-like chains. Prints residues per second of each and, at the end, their ratio; then
// the main network's passes on one thread and on N (QUOREL_THREADS), per wall-clock second,
// side by side with their ratio.
//
//   quorel_bench                      all benchmarks, threads 1 against 2
//   quorel_bench --threads=3          threads 1 against 3
//   quorel_bench --no-trials          every residue on N threads (no timed trials against one)
//   quorel_bench --benchmark_filter=Main
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorel/feature_store.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/records.h"
#include "quorel/reference/kernels.h"
#include "quorel/windows.h"

namespace {

using quorel::TrainerState;

// Chains of 30 to 400 residues, 4,000 residues in all, with features in (-1, 1), one-hot
// targets, main-network outputs in (-1, 1) for the filter, the weights drawn as at start-up
// and the settings of a usual run (learn_rate 0.002, momentum 0.5, gain 1, decay_scale 1).
const TrainerState& bench_state() {
    static const std::unique_ptr<TrainerState> state = [] {
        auto s = std::make_unique<TrainerState>();
        s->networks.gain = 1.0;
        s->training.learn = {0.002, 0.5};
        s->networks.dcays.decay_scale = 1.0;
        quorel::setup_feature_tables(s->data.edges);
        quorel::Misc source;
        source.seed = 4711;
        int total = 0;
        while (total < 4000) {
            const int n = std::min(4000 - total, 30 + static_cast<int>(371 * randnm(source)));
            for (int k = 0; k < n; ++k) {
                quorel::FilinRow row;
                for (double& x : row.features) {
                    x = 2.0 * randnm(source) - 1.0;
                }
                const int cls = static_cast<int>(3.0 * randnm(source));
                row.class_targets = {-1.0, -1.0, -1.0};
                row.class_targets[static_cast<std::size_t>(cls)] = 1.0;
                s->data.filin.rows.push_back(row);
            }
            quorel::append_window_bounds(s->data.edges, n);
            total += n;
        }
        s->data.sinout.n_residues = total;
        s->values.neurons.net_out.assign(static_cast<std::size_t>(total), {});
        for (auto& out : s->values.neurons.net_out) {
            for (double& o : out) {
                o = 2.0 * randnm(source) - 1.0;
            }
        }
        s->values.filout.votes.assign(static_cast<std::size_t>(total), 0.0);

        // Start-up without the clock: bias units, weights uniform in (-0.5, 0.5) with a tenth
        // as previous change, decay tables.
        s->values.inout.bias_input() = 1.0;
        s->values.neurons.hidden1[quorel::kHiddenBias - 1] = 1.0;
        s->values.neurons.hidden2[quorel::kHiddenBias - 1] = 1.0;
        s->values.neurons.filt_hidden[quorel::kFiltHiddenBias - 1] = 1.0;
        auto draw = [&](auto& weights, auto& changes) {
            double* w = reinterpret_cast<double*>(&weights);
            double* d = reinterpret_cast<double*>(&changes);
            for (std::size_t i = 0; i < sizeof(weights) / sizeof(double); ++i) {
                w[i] = randnm(source) - 0.5;
                d[i] = w[i] / 10.0;
            }
        };
        draw(s->networks.weights.w1, s->training.oldwei.dw1);
        draw(s->networks.weights.w2, s->training.oldwei.dw2);
        draw(s->networks.pwei.w3, s->training.oldwei.dw3);
        draw(s->networks.filtwei.fw1, s->training.ofiltwei.dfw1);
        draw(s->networks.filtwei.fw2, s->training.ofiltwei.dfw2);
        quorel::build_decay_tables(s->networks.dcays);
        return s;
    }();
    return *state;
}

using Pass = void (*)(TrainerState&, int32_t, int32_t);

// One iteration is one pass over all residues of the state; the state carries over from one
// iteration to the next, as the epochs of a run do.
void run_passes(benchmark::State& bench, Pass pass, int threads, bool trials) {
    auto s = std::make_unique<TrainerState>(bench_state());
    s->settings.threads = threads;
    if (!trials) {
        s->settings.thread_trial_residues = 0;
    }
    const int32_t n = s->data.sinout.n_residues;
    for (auto _ : bench) {
        pass(*s, 1, n);
        benchmark::DoNotOptimize(s->values.filout.votes.data());
        benchmark::ClobberMemory();
    }
    bench.counters["residues/s"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(bench.iterations()),
                           benchmark::Counter::kIsRate);
}

struct Case {
    const char* step;
    const char* kernels;
    Pass pass;
};

const Case kCases[] = {
    {"MainTrainStep", "reference", quorel::reference::train_pass},
    {"MainTrainStep", "optimised", quorel::train_pass},
    {"MainForward", "reference", quorel::reference::predict_pass},
    {"MainForward", "optimised", quorel::predict_pass},
    {"FilterTrainStep", "reference", quorel::reference::train_pass_filter},
    {"FilterTrainStep", "optimised", quorel::train_pass_filter},
    {"FilterForward", "reference", quorel::reference::predict_pass_filter},
    {"FilterForward", "optimised", quorel::predict_pass_filter},
};

// The console report, keeping residues/s of every run for the ratios at the end.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    explicit RateReporter(bool colour) : ConsoleReporter(colour ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("residues/s");
            if (run.run_type == Run::RT_Iteration && it != run.counters.end()) {
                rates_[run.run_name.function_name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The main network's passes by thread count, per wall-clock second.
    void print_thread_ratios(int threads) const {
        std::printf("\n%-16s %16s %16s %8s   (per wall-clock second)\n", "step", "1 thread res/s",
                    (std::to_string(threads) + " threads res/s").c_str(), "ratio");
        for (const char* step : {"MainTrainStep", "MainForward"}) {
            const auto one = rates_.find(std::string(step) + "/threads:1");
            const auto many = rates_.find(std::string(step) + "/threads:" + std::to_string(threads));
            if (one == rates_.end() || many == rates_.end()) {
                continue;
            }
            std::printf("%-16s %16.0f %16.0f %7.2fx\n", step, one->second, many->second,
                        many->second / one->second);
        }
    }

    void print_ratios() const {
        std::printf("\n%-16s %16s %16s %8s\n", "step", "reference res/s", "optimised res/s",
                    "ratio");
        for (const Case& c : kCases) {
            const std::string step = c.step;
            if (std::string(c.kernels) != "reference") {
                continue;
            }
            const auto ref = rates_.find(step + "/reference");
            const auto opt = rates_.find(step + "/optimised");
            if (ref == rates_.end() || opt == rates_.end()) {
                continue;
            }
            std::printf("%-16s %16.0f %16.0f %7.2fx\n", c.step, ref->second, opt->second,
                        opt->second / ref->second);
        }
    }

  private:
    std::map<std::string, double> rates_;
};

// Takes --threads=N or --threads N out of the arguments: the thread count compared with one
// thread (default 2); and --no-trials, which clears `trials`.
int take_threads(int& argc, char** argv, bool& trials) {
    int threads = 2;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (arg == "--no-trials") {
            trials = false;
            continue;
        }
        if (arg.rfind("--threads=", 0) == 0) {
            value = arg.substr(10);
        } else if (arg == "--threads" && i + 1 < argc) {
            value = argv[++i];
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        threads = std::atoi(value.c_str());
        if (threads < 1) {
            std::fprintf(stderr, "quorel_bench: --threads needs a positive whole number\n");
            std::exit(2);
        }
    }
    argc = kept;
    return threads;
}

}  // namespace

int main(int argc, char** argv) {
    bool trials = true;
    const int threads = take_threads(argc, argv, trials);
    for (const Case& c : kCases) {
        const Pass pass = c.pass;
        benchmark::RegisterBenchmark((std::string(c.step) + "/" + c.kernels).c_str(),
                                     [pass](benchmark::State& bench) { run_passes(bench, pass, 1, true); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    // Several threads: the CPU time of the benchmark's own thread says nothing, so these count
    // per wall-clock second, one thread as well for the comparison.
    const Case threaded[] = {{"MainTrainStep", "threads", quorel::train_pass},
                             {"MainForward", "threads", quorel::predict_pass}};
    for (const Case& c : threaded) {
        for (const int count : {1, threads}) {
            const Pass pass = c.pass;
            benchmark::RegisterBenchmark(
                (std::string(c.step) + "/threads:" + std::to_string(count)).c_str(),
                [pass, count, trials](benchmark::State& bench) {
                    run_passes(bench, pass, count, trials);
                })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0)
                ->UseRealTime();
            if (count == threads) {
                break;  // --threads=1 compares one thread with itself once
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RateReporter reporter(isatty(fileno(stdout)) != 0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    reporter.print_thread_ratios(threads);
    benchmark::Shutdown();
    return 0;
}
