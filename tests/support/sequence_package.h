// A tiny sequence package for the tests: BPO, MFO and CCO BLAST databases in the package's
// layout, with the same sequence in two sets, an accession in two sets and a near-duplicate.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/environment.h"
#include "fasta/external_tools.h"
#include "tests/support/files.h"

namespace test_support {

// The PATH of the tests' own environment, and a tool found on it as the programs find theirs.
inline std::string search_path() {
    return secstruct::read_environment().path.value_or("");
}
inline std::string tool(const std::string& name) {
    return fasta::find_program(name, search_path());
}

inline bool have_package_tools() {
    return !tool("makeblastdb").empty() && !tool("blastdbcmd").empty() && !tool("mmseqs").empty();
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
        ASSERT_EQ(
            fasta::run_tool({tool("makeblastdb"), "-in", fasta, "-dbtype", "prot", "-out", fasta},
                            folder + "/" + set + ".log"),
            0);
    }
}

}  // namespace test_support
