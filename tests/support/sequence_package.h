// A tiny sequence package for the tests: BPO, MFO and CCO BLAST databases in the package's
// layout, with the same sequence in two sets, an accession in two sets and a near-duplicate.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fasta/external_tools.h"
#include "tests/support/files.h"

namespace test_support {

inline bool have_package_tools() {
    return !fasta::find_program("makeblastdb").empty() &&
           !fasta::find_program("blastdbcmd").empty() && !fasta::find_program("mmseqs").empty();
}

const std::string kLongA = "MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVKVKALPDAQ";
// kLongA with two letters changed: one cluster with it at 50% and 90% identity.
const std::string kNearA = "MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVKVKALPDGR";
const std::string kLongB = "GSHMWEELLKRAAELHRQGHPEEAIRLLEEAVRLAKESGDPELIAEALLLLGEVYLRLGDLEKA";
const std::string kLongC = "TTPLVHVASVEKGRSYEDFQKVYNAIALKLREDDEYDNYIGYGPVLVRLAWHISGTWDKHDNTG";

// A package folder: BPO, MFO and CCO BLAST databases with titles "ACCESSION|GO terms".
inline void write_package(const std::string& folder) {
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
        sets{
            {"BPO", {{"P00002", kLongA}, {"P00003", kLongB}}},
            {"MFO", {{"P00001", kLongA}, {"P00004", kNearA}}},  // kLongA again, a smaller name
            {"CCO", {{"P00003", kLongB}, {"P00005", kLongC}}},
        };
    for (const auto& [set, entries] : sets) {
        std::string text;
        for (const auto& [accession, sequence] : entries) {
            text += ">" + accession + "|GO:0008150,GO:0003674\n" + sequence + "\n";
        }
        const std::string fasta = folder + "/" + set + "/goasp.fasta";
        write_file(fasta, text);
        ASSERT_EQ(fasta::run_tool({fasta::find_program("makeblastdb"), "-in", fasta, "-dbtype",
                                   "prot", "-out", fasta},
                                  folder + "/" + set + ".log"),
                  0);
    }
}

}  // namespace test_support
