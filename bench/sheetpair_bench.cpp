// Reading and whole-run speed of the pairing predictor on generated files of 2,000 and 5,000 beta
// residues (the latter in a 20,000-residue sequence), beside a plain stream reading (>> float) of
// the same files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/HbmFileGenerator.h"
#include "sheetpair/BondMatrix.h"
#include "sheetpair/SpanPair.h"

namespace {

// Generated once per size, in the temporary directory, removed at exit.
const std::string& fileFor(int beta) {
    static std::map<int, std::string> files;
    static struct Cleanup {
        ~Cleanup() {
            for (const auto& [n, path] : files)
                std::filesystem::remove(path);
        }
    } cleanup;
    auto it = files.find(beta);
    if (it == files.end()) {
        const std::string path =
            (std::filesystem::temp_directory_path() /
             ("sheetpair-bench-" + std::to_string(getpid()) + "-" + std::to_string(beta) + ".hbm"))
                .string();
        // The largest file has a 20,000-residue sequence.
        std::ofstream(path, std::ios::binary) << makeHbmFile(beta, 42, beta >= 5000 ? 20000 : 0);
        it = files.emplace(beta, path).first;
    }
    return it->second;
}

void setBytes(benchmark::State& state, const std::string& path) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_ReadMatrixFile(benchmark::State& state) {
    const std::string& path = fileFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BondMatrix record;
        record.readMatrixFile(path);
        benchmark::DoNotOptimize(record.getBondMatrix());
    }
    setBytes(state, path);
}

// The same file read token by token with stream extraction, stored the same way.
void BM_StreamExtraction(benchmark::State& state) {
    const std::string& path = fileFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(path);
        std::string name, seq, ss;
        in >> name >> seq >> ss;
        const int length = static_cast<int>(seq.size());
        int beta = 0;
        for (int p = 0; p < length && p < static_cast<int>(ss.size()); ++p) {
            beta += BondMatrix::classOf(ss[p]) == 1;
        }
        std::vector<int> bp1(length), bp2(length);
        for (int& v : bp1)
            in >> v;
        for (int& v : bp2)
            in >> v;
        std::vector<float> cells(static_cast<std::size_t>(beta) * beta);
        for (float& v : cells)
            in >> v;
        benchmark::DoNotOptimize(cells.data());
    }
    setBytes(state, path);
}

// Reading, strands, pairing search and the report written to a discarding stream.
void BM_WholeRun(benchmark::State& state) {
    const std::string& path = fileFor(static_cast<int>(state.range(0)));
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        sink.str("");
        BondMatrix record;
        record.readMatrixFile(path);
        SpanPair search;
        search.generateStrandList(record.getInternalSS(), record.getSeqLength());
        search.constructStrandPair(record.getBondMatrix(), record.getMatrixSize(),
                                   record.getInternalSS(), record.getSeqLength());
        search.printStrandPairList();
        search.printPredictedPairs();
        search.printStrandMatrix(record.getBondMatrix(), record.getMatrixSize());
        state.counters["strands"] = static_cast<double>(search.getStrandList().size());
    }
    std::cout.rdbuf(saved);
    setBytes(state, path);
}

}  // namespace

BENCHMARK(BM_ReadMatrixFile)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamExtraction)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
