// quorel-predict --fasta run as a user runs it: a small FASTA file through psiblast, the
// upstream model and both networks; its tables read back against the prediction files; the
// same predictions from a protein list of the same files; the faults that stop a run or a record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/checksum.h"
#include "fasta/profiles.h"
#include "tests/support/files.h"
#include "tests/support/predict_runs.h"
#include "tests/support/run_program.h"
#include "tests/support/sequence_package.h"

namespace {

using test_support::file_text;
using test_support::have_psiblast;
using test_support::fields;
using test_support::lines_of;
using test_support::words;
using test_support::TempDir;
using test_support::write_file;
using test_support::ProgramResult;
using test_support::ProgramRun;

const std::string kModels = SOURCE_MODELS;

// 1xu12R (wrapped at 20), 1xu21R in lower case under a name that is not a file name, and a
// sequence without hits in the example database.
const std::string kInput =
    ">1xu12R held-out chain\n"
    "SCRKEQGKFYDHLLRDCIS\n"  // 19: the record's line length
    "CASICGQHPKQCAYFCE\n"
    ">sp|Q1|odd second\n"
    "rrrrdggrrrrdggrrpiprrcgsggrrrrdg\n"
    ">nohit\n"
    "MKVLAAGIVGLLLA\n";

// A run of quorel-predict; from sequences with the psiblast search unless the arguments name one
// (these tests plant psiblast stand-ins and BLAST databases).
ProgramRun predict_run(const std::vector<std::string>& args, const std::string& cache) {
    ProgramRun run;
    run.program = QUOREL_PREDICT_BINARY;
    run.args = args;
    const bool from_sequences = !args.empty() && (args[0] == "predict" ||
        std::find(args.begin(), args.end(), "--fasta") != args.end());
    if (from_sequences && std::find(args.begin(), args.end(), "--search") == args.end()) {
        run.args.insert(run.args.end(), {"--search", "psiblast"});
    }
    test_support::isolate_predict_run(run, cache);
    return run;
}

std::string sha256_of(const std::string& path) {
    return secstruct::sha256_hex(file_text(path));
}

// `text` without its lines that begin with one of `prefixes`.
std::string without_lines(const std::string& text, const std::vector<std::string>& prefixes) {
    std::string kept;
    for (const std::string& line : lines_of(text)) {
        bool dropped = false;
        for (const std::string& prefix : prefixes) {
            dropped = dropped || line.rfind(prefix, 0) == 0;
        }
        if (!dropped) {
            kept += line + "\n";
        }
    }
    return kept;
}

std::vector<std::string> folders_named(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

TEST(FastaProgram, ASmallFileThroughTheWholePathAndItsTablesAgreeWithThePredictionFiles) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+): "
                        "the --fasta path is not tested";
    }
    TempDir dir;
    write_file(dir / "in.fa", kInput);
    const ProgramResult run = test_support::run_program(
        predict_run({"--fasta", dir / "in.fa", "-o", dir / "out", "--keep", "-j", "2"},
                    dir / "cache"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("proteins   3 predicted, 82 residues\n"), std::string::npos)
        << run.out;
    // No structure is known: no accuracy block.
    EXPECT_EQ(run.out.find("Q3"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("warning: profiles come from the default database, the 97 sequences"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("quorel-predict: warning: the Swiss-Prot sequences of the Debian "
                           "package metastudent-data are not installed"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("warning: record sp|Q1|odd (line 4): 32 lower-case letters read as "
                           "upper case"),
              std::string::npos)
        << run.err;
    // A UniProt-style name is named by its entry name, in one line for all such records.
    EXPECT_NE(run.err.find("quorel-predict: 1 record is named by the entry name of its "
                           "UniProt-style name (sp|Q1|odd: files odd.*)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("is not a safe file name"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("warning: record nohit: no hits in the database"), std::string::npos)
        << run.err;

    // The table of every residue, read back against the prediction files.
    // Its first line, and each prediction file's second, says what made them.
    const std::vector<std::string> table = lines_of(file_text(dir / "out/predictions.tsv"));
    ASSERT_GT(table.size(), 1u);
    EXPECT_EQ(table[0].rfind("# made by secstruct ", 0), 0u) << table[0];
    // The shipped upstream stage is the whole-chain network: its model, its eight states.
    EXPECT_NE(table[0].find("; models: quorel.model " + sha256_of(kModels + "/quorel/quorel.model") +
                            ", chainnet.model " + sha256_of(kModels + "/chainnet.model") +
                            " (SHA-256)"),
              std::string::npos)
        << table[0];
    EXPECT_EQ(table[1],
              "name\toriginal_name\tposition\tletter\tmain\tfilter\tfilter_E\tfilter_C\t"
              "filter_H\tobserved\tprofile\tss\tp_H\tp_E\tp_C\tconfidence\tphi\tpsi\trsa\t"
              "ss8\tp8_H\tp8_G\tp8_I\tp8_E\tp8_B\tp8_T\tp8_S\tp8_C");
    const std::vector<std::pair<std::string, std::string>> proteins{
        {"1xu12R", "1xu12R"}, {"odd", "sp|Q1|odd"}, {"nohit", "nohit"}};
    std::size_t row = 2;
    std::map<std::string, std::string> predicted;  // name -> "# predicted" string
    for (const auto& [name, original] : proteins) {
        const std::vector<std::string> pred = lines_of(file_text(dir / ("out/" + name + ".pred")));
        ASSERT_GT(pred.size(), 4u) << name;
        EXPECT_EQ(pred[1], table[0]) << name;
        for (std::size_t k = 3; k + 1 < pred.size(); ++k, ++row) {
            ASSERT_LT(row, table.size());
            const std::vector<std::string> p = words(pred[k]);
            const std::vector<std::string> t = fields(table[row]);
            ASSERT_EQ(t.size(), 28u) << table[row];
            ASSERT_EQ(p.size(), 24u) << pred[k];
            EXPECT_EQ(t[0], name);
            EXPECT_EQ(t[1], original);
            // The old columns, then the class again, probabilities, confidence and angles.
            EXPECT_EQ(std::vector<std::string>(t.begin() + 2, t.begin() + 10),
                      std::vector<std::string>(p.begin(), p.begin() + 8))
                << name;
            EXPECT_EQ(t[10], name == "nohit" ? "no-hits" : "psiblast");
            EXPECT_EQ(t[11], p[3]);
            EXPECT_EQ(std::vector<std::string>(t.begin() + 12, t.end()),
                      std::vector<std::string>(p.begin() + 8, p.end()))
                << name;
        }
        predicted[original] = pred.back().substr(std::string("# predicted ").size());
    }
    EXPECT_EQ(row, table.size());
    EXPECT_EQ(predicted["1xu12R"].size(), 36u);

    // The strings, each wrapped like its record.
    const std::string& a = predicted["1xu12R"];
    EXPECT_EQ(file_text(dir / "out/predictions.fasta"),
              ">1xu12R held-out chain\n" + a.substr(0, 19) + "\n" + a.substr(19) +
                  "\n>sp|Q1|odd second\n" +
                  predicted["sp|Q1|odd"] + "\n>nohit\n" + predicted["nohit"] + "\n");

    // The kept work folder is a data root: quorel-predict LIST on its files predicts the same.
    const std::vector<std::string> work = folders_named(dir / "out", "quorel-work-");
    ASSERT_EQ(work.size(), 1u);
    std::filesystem::create_directory(dir / "list-out");
    ProgramRun list_run = predict_run({"-w", kModels + "/quorel", "-o", dir / "list-out",
                                       work[0] + "/proteins.list"},
                                      dir / "cache");
    list_run.env["QUOREL_DATA_ROOT"] = work[0];
    const ProgramResult listed = test_support::run_program(list_run);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(" proteins                                 3\n"), std::string::npos)
        << listed.out;
    // ... but for the first line, which names the profile's database in a --fasta run.
    const std::vector<std::string> databases = folders_named(dir / "cache/secstruct", "database-");
    ASSERT_EQ(databases.size(), 1u);
    for (const auto& [name, original] : proteins) {
        std::vector<std::string> from_list = lines_of(file_text(dir / ("list-out/" + name + ".pred")));
        std::vector<std::string> from_fasta = lines_of(file_text(dir / ("out/" + name + ".pred")));
        ASSERT_FALSE(from_list.empty() || from_fasta.empty()) << name;
        EXPECT_EQ(from_fasta[0], from_list[0] + "; profile " +
                                     (name == "nohit" ? "no-hits" : "psiblast") +
                                     ", database the 97 example sequences: " + databases[0] +
                                     "/sequences")
            << name;
        from_list.erase(from_list.begin());
        from_fasta.erase(from_fasta.begin(), from_fasta.begin() + 2);  // and the made-by line
        // The list reads upstream files, which hold no eight states: the lines without the
        // whole-chain network's nine columns at their end ("  ss8 p8_H ... p8_C").
        const std::size_t header_columns =
            std::string("  ss8   p8_H   p8_G   p8_I   p8_E   p8_B   p8_T   p8_S   p8_C").size();
        const std::size_t row_columns = 5 + 8 * 7;  // the state, then 8 x " %6.4f"
        for (std::string& line : from_fasta) {
            if (line.rfind("# predicted", 0) != 0) {
                line.resize(line.size() - (line[0] == '#' ? header_columns : row_columns));
            }
        }
        EXPECT_EQ(from_list, from_fasta) << name;
    }
    EXPECT_EQ(lines_of(file_text(dir / "list-out/predictions.tsv"))[2].substr(0, 14),
              "1xu12R\t1xu12R\t");

    // Without --keep nothing but the outputs stays, and the database is made once. On a
    // terminal a progress line counts the profiles (and none without one, above). With --pairs
    // each protein also gets its matrix file, made from its predicted string, and what sheetpair
    // prints for that file, naming the protein.
    ProgramRun again_run = predict_run({"--fasta", dir / "in.fa", "-o", dir / "again", "--pairs"},
                                       dir / "cache");
    again_run.stderr_terminal = true;
    const ProgramResult again = test_support::run_program(again_run);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("\rquorel-predict: profiles 3 of 3"), std::string::npos)
        << again.err;
    EXPECT_EQ(run.err.find("profiles 1 of 3"), std::string::npos) << run.err;
    EXPECT_TRUE(folders_named(dir / "again", "quorel-work-").empty());
    // The same table, but for the made-by line, which names the H-bond matrix model too.
    std::vector<std::string> again_table = lines_of(file_text(dir / "again/predictions.tsv"));
    ASSERT_FALSE(again_table.empty());
    EXPECT_NE(again_table[0].find(", hbm.model " + sha256_of(kModels + "/hbm.model")),
              std::string::npos)
        << again_table[0];
    again_table.erase(again_table.begin());
    EXPECT_EQ(again_table, std::vector<std::string>(table.begin() + 1, table.end()));
    EXPECT_EQ(folders_named(dir / "cache/secstruct", "database-").size(), 1u);
    for (const auto& [name, original] : proteins) {
        const std::string matrix = dir / ("again/" + name + ".hbm");
        const std::vector<std::string> head = lines_of(file_text(matrix));
        ASSERT_GT(head.size(), 3u) << name;
        EXPECT_EQ(head[0], name);
        EXPECT_EQ(head[2], predicted[original]);
        ProgramRun sheetpair;
        sheetpair.program = SHEETPAIR_BINARY;
        sheetpair.args = {matrix};
        // ... but for naming the protein where sheetpair names the file it read.
        std::string report = test_support::run_program(sheetpair).out;
        for (std::size_t at = report.find(matrix); at != std::string::npos;
             at = report.find(matrix)) {
            report.replace(at, matrix.size(), name);
        }
        EXPECT_EQ(report, file_text(dir / ("again/" + name + ".sheetpair"))) << name;
    }
}

TEST(FastaProgram, AFailingRecordIsNamedAndTheOthersFinishWhileTwoRunsShareTheDatabase) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+): "
                        "the --fasta path is not tested";
    }
    TempDir dir;
    write_file(dir / "in.fa", kInput + ">bad\nSCRKEQGKFYDHLLRDCISCASIC\n");
    // A psiblast that fails on the record "bad" and runs the real one otherwise.
    write_file(dir / "bin/psiblast",
               "#!/bin/sh\ncase \"$*\" in *query/bad.fasta*) echo simulated failure; exit 3;; "
               "esac\nexec " +
                   test_support::tool("psiblast") + " \"$@\"\n");
    ::chmod((dir / "bin/psiblast").c_str(), 0755);
    const char* path = std::getenv("PATH");
    std::vector<std::unique_ptr<test_support::Program>> runs;
    for (const char* out : {"out1", "out2"}) {
        ProgramRun run =
            predict_run({"--fasta", dir / "in.fa", "-o", dir / out, "-j", "2"}, dir / "cache");
        run.env["PATH"] = dir / "bin" + ":" + (path == nullptr ? "" : path);
        runs.push_back(std::make_unique<test_support::Program>(run));
    }
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const ProgramResult result = runs[k]->wait();
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("quorel-predict: 1 record was not predicted (the others are "
                                  "written):\n  bad (line 8): psiblast ended with status 3: "
                                  "simulated failure\n"),
                  std::string::npos)
            << result.err;
        const std::string out = dir / ("out" + std::to_string(k + 1));
        EXPECT_TRUE(std::filesystem::exists(out + "/1xu12R.pred"));
        EXPECT_FALSE(std::filesystem::exists(out + "/bad.pred"));
        EXPECT_EQ(file_text(out + "/predictions.tsv").find("\nbad\t"), std::string::npos);
        EXPECT_TRUE(folders_named(out, "quorel-work-").empty());
    }
    EXPECT_EQ(folders_named(dir / "cache/secstruct", "database-").size(), 1u);
    EXPECT_TRUE(folders_named(dir / "cache/secstruct", "building-").empty());
}

TEST(FastaProgram, WithTheSequencePackageTheDefaultDatabaseIsMadeFromItOnFirstUse) {
    if (!have_psiblast() || !test_support::have_package_tools()) {
        GTEST_SKIP() << "ncbi-blast+ or mmseqs2 not installed";
    }
    TempDir dir;
    test_support::write_package(dir / "package");
    write_file(dir / "in.fa", ">one\n" + test_support::kLongC + "\n");
    ProgramRun run = predict_run({"--fasta", dir / "in.fa", "-o", dir / "out"}, dir / "cache");
    run.env["SECSTRUCT_SEQUENCE_SOURCE"] = dir / "package";
    const ProgramResult first = test_support::run_program(run);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("quorel-predict: making the default search database from the "
                             "Swiss-Prot sequences of " + dir / "package"),
              std::string::npos)
        << first.err;
    EXPECT_EQ(first.err.find("warning"), std::string::npos) << first.err;
    const std::vector<std::string> made = folders_named(dir / "cache/secstruct", "swissprot-");
    ASSERT_EQ(made.size(), 1u);
    const std::string line = lines_of(file_text(dir / "out/one.pred"))[0];
    EXPECT_NE(line.find("; profile psiblast, database Swiss-Prot 2014_01 (local-"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" at 50% identity, 3 sequences, 194 residues: " + made[0] + "/sequences"),
              std::string::npos)
        << line;
    // The second run uses it as it is (replacing the first one's results).
    run.args.push_back("--force");
    const ProgramResult second = test_support::run_program(run);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err.find("making the default"), std::string::npos) << second.err;
}

TEST(FastaProgram, SecstructPredictIsTheSameRunAsQuorelPredictFasta) {
    if (!have_psiblast()) {
        GTEST_SKIP() << "psiblast/makeblastdb not installed (Debian package ncbi-blast+)";
    }
    TempDir dir;
    write_file(dir / "in.fa", kInput);
    const ProgramResult fasta = test_support::run_program(
        predict_run({"--fasta", dir / "in.fa", "-o", dir / "a", "-j", "2"}, dir / "cache"));
    ProgramRun run = predict_run({"predict", dir / "in.fa", "-o", dir / "b", "-j", "2"},
                                 dir / "cache");
    run.program = SECSTRUCT_BINARY;
    const ProgramResult front = test_support::run_program(run);
    ASSERT_EQ(fasta.status, 0) << fasta.err;
    ASSERT_EQ(front.status, 0) << front.err;
    // The same summary, but for the time and the folder of the results.
    EXPECT_EQ(without_lines(front.out, {"time ", "results "}),
              without_lines(fasta.out, {"time ", "results "}));
    // Its messages name the command it runs under.
    EXPECT_NE(front.err.find("secstruct predict: profiles from psiblast against "),
              std::string::npos)
        << front.err;
    EXPECT_EQ(front.err.find("quorel-predict"), std::string::npos) << front.err;
    for (const char* file : {"predictions.tsv", "predictions.fasta", "1xu12R.pred"}) {
        EXPECT_EQ(file_text(dir / (std::string("b/") + file)),
                  file_text(dir / (std::string("a/") + file)))
            << file;
    }
    // Its command line names its own options: the FASTA file is no --fasta option there.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } wrong_lines[] = {
        {{"predict", "-o", dir / "c"}, "secstruct predict: no FASTA file given: secstruct predict "
                                       "FASTA [options] (\"-\": standard input)"},
        {{"predict", "--fasta", dir / "in.fa"}, "secstruct predict: unknown option --fasta"},
        {{"predict", dir / "in.fa", dir / "in.fa"}, "secstruct predict: one FASTA file expected"},
        {{"predict", dir / "in.fa", "--format", "csv"},
         "secstruct predict: unknown format \"csv\": tsv or json"},
    };
    // --help after the file is this command's help.
    run.args = {"predict", dir / "in.fa", "--help"};
    const ProgramResult help = test_support::run_program(run);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: secstruct predict FASTA [options]\n", 0), 0u) << help.out;
    for (const auto& wrong_line : wrong_lines) {
        run.args = wrong_line.args;
        const ProgramResult wrong = test_support::run_program(run);
        EXPECT_EQ(wrong.status, 2) << wrong_line.message;
        EXPECT_NE(wrong.err.find(wrong_line.message), std::string::npos) << wrong.err;
    }
}

TEST(FastaProgram, FaultsBeforeAnySearchWriteNothing) {
    TempDir dir;
    write_file(dir / "in.fa", kInput);
    write_file(dir / "empty.fa", "\n");
    std::filesystem::create_directory(dir / "no-tools");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"--fasta", dir / "empty.fa"}, {}, "read error: file " + dir / "empty.fa" +
                                                " holds no FASTA record"},
        {{"--fasta", dir / "missing.fa"}, {}, "cannot be opened for reading"},
        {{"--fasta", dir / "in.fa"},
         {{"PATH", dir / "no-tools"}},
         "psiblast was not found on PATH: it makes the profiles of --fasta; install the Debian "
         "package ncbi-blast+"},
        {{"--fasta", dir / "in.fa", "--upstream-model", dir / "in.fa"}, {}, dir / "in.fa"},
        {{"--fasta", dir / "in.fa", "--pairs", "--hbm-model", dir / "in.fa"}, {}, dir / "in.fa"},
        {{"--fasta", dir / "in.fa", "-w", dir / "no-tools"}, {}, "no-tools/quorel.in cannot be opened"},
        {{"--fasta", dir / "in.fa"}, {{"QUOREL_MODELS", dir / "no-tools"}}, "no-tools"},
    };
    for (const Case& c : cases) {
        ProgramRun run = predict_run(c.args, dir / "cache");
        run.args.insert(run.args.end(), {"-o", dir / "out"});
        for (const auto& [name, value] : c.env) {
            run.env[name] = value;
        }
        const ProgramResult result = test_support::run_program(run);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.err.rfind("quorel-predict: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.message;
        EXPECT_FALSE(std::filesystem::exists(dir / "cache")) << c.message;
    }
}

}  // namespace
