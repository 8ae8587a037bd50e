// The command line of quorel-predict --fasta, in-process.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/stop.h"
#include "predict/options.h"

namespace {

using secstruct::Stop;

TEST(FastaCommandLine, OptionsAndTheirConflicts) {
    const predict::PredictOptions a = predict::parse_predict_command_line(
        {"--fasta", "in.fa", "--db=big", "--upstream-model", "u.model", "--keep", "-j", "3",
         "--pairs", "--hbm-model", "h.model", "--search=mmseqs", "--chunk", "40"});
    EXPECT_EQ(a.fasta, "in.fa");
    EXPECT_EQ(a.search, "mmseqs");
    EXPECT_EQ(predict::parse_predict_command_line({"--fasta", "in.fa"}).search, "psiblast");
    EXPECT_EQ(a.database, "big");
    EXPECT_EQ(a.upstream_model, "u.model");
    EXPECT_TRUE(a.keep);
    EXPECT_EQ(a.jobs, 3);
    EXPECT_EQ(a.chunk, 40u);
    EXPECT_EQ(predict::parse_predict_command_line({"--fasta", "in.fa"}).chunk, 0u);
    EXPECT_TRUE(a.pairs);
    EXPECT_EQ(a.hbm_model, "h.model");
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
        {{"--fasta", "in.fa", "list"}, "cannot both be given"},
        {{"--fasta", "in.fa", "-j", "0"}, "needs a whole number from 1 to 256"},
        {{"--fasta", "in.fa", "--jobs=2x"}, "needs a whole number from 1 to 256"},
        {{"--fasta", "in.fa", "--skip-missing"}, "--skip-missing is for protein lists"},
        {{"--keep", "list"}, "go with --fasta FILE"},
        {{"--pairs", "list"}, "go with --fasta FILE"},
        {{"--search", "mmseqs", "list"}, "go with --fasta FILE"},
        {{"--chunk", "10", "list"}, "go with --fasta FILE"},
        {{"--fasta", "in.fa", "--chunk", "0"}, "needs a whole number from 1 to 1000000"},
        {{"--fasta", "in.fa", "--search", "blast"},
         "option --search is psiblast or mmseqs, not blast"},
        {{"--fasta", "in.fa", "--hbm-model", "h.model"}, "--hbm-model goes with --pairs"},
        {{"--fasta="}, "option --fasta needs a file name"},
    };
    for (const auto& [args, message] : refused) {
        try {
            predict::parse_predict_command_line(args);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const Stop& stop) {
            EXPECT_NE(stop.message.find(message), std::string::npos) << stop.message;
        }
    }
}

}  // namespace
