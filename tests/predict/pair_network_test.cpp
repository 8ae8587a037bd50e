// --pairs with a pair network model: each record's matrix, made from the values held in memory,
// is the one sheetpair-hbm's library makes from the run's kept profile and upstream files and
// its predicted string.
#ifdef SECSTRUCT_PAIRNET

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hbm/chains.h"
#include "hbm/pair_model.h"
#include "hbm/pair_network.h"
#include "hbm/predictor.h"
#include "tests/support/files.h"
#include "tests/support/predict_runs.h"
#include "tests/support/run_program.h"

namespace {

using test_support::file_text;
using test_support::TempDir;
using test_support::write_file;

TEST(PairsFromAPairNetwork, TheMatrixInMemoryIsThatOfTheKeptFiles) {
    if (!test_support::have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    write_file(dir / "in.fa",
               ">1xu12R held-out chain\nSCRKEQGKFYDHLLRDCISCASICGQHPKQCAYFCE\n"
               ">loops\nMKTYRVEVKVNGKTYEVEVEAPSGKEAVEKAIKEVLGKLTV\n");
    const hbm::PairShape shape{1, 6, 2, 6};
    const hbm::PairNetwork network(shape, 5);
    write_file(dir / "net.model", hbm::pair_model_text({shape, network.weights(), "test"}));
    test_support::ProgramRun run;
    run.program = QUOREL_PREDICT_BINARY;
    run.args = {"--fasta", dir / "in.fa", "-o", dir / "out", "--keep", "--pairs", "--hbm-model",
                dir / "net.model", "--search", "psiblast"};
    test_support::isolate_predict_run(run, dir / "cache");
    const test_support::ProgramResult result = test_support::run_program(run);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        if (entry.path().filename().string().rfind("quorel-work-", 0) == 0) {
            kept = entry.path().string() + "/";
        }
    }
    ASSERT_FALSE(kept.empty());
    const auto strings = hbm::read_ss_fasta(dir / "out/predictions.fasta");
    const hbm::MatrixPredictor predictor = hbm::MatrixPredictor::read(dir / "net.model");
    std::size_t rows = 0;  // matrix rows, over both records
    for (const std::string name : {"1xu12R", "loops"}) {
        hbm::Chain chain = hbm::read_profile(kept, name);
        chain.ss = strings.at(name);
        hbm::read_upstream_values(kept, chain);
        EXPECT_EQ(file_text(dir / ("out/" + name + ".hbm")), hbm::hbm_text(predictor, chain))
            << name;
        const std::size_t head = 3 + 2 * ((chain.letters.size() + 24) / 25);
        rows += test_support::lines_of(file_text(dir / ("out/" + name + ".hbm"))).size() - head;
    }
    EXPECT_GT(rows, 0u);
}

}  // namespace

#endif  // SECSTRUCT_PAIRNET
