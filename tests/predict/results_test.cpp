// The results a researcher reads: per-residue probabilities and confidence, quoted table fields,
// the JSON, the pictures, and the inputs users have (gzip, standard input, UniProt names);
// then `secstruct predict` end to end on such input, read back by python3's csv, json and XML
// readers (tests/predict/results_check.py).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/stop.h"
#include "fasta/fasta_records.h"
#include "predict/class_probabilities.h"
#include "predict/result_pictures.h"
#include "predict/result_tables.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/sequence_package.h"

namespace {

using test_support::file_text;
using test_support::TempDir;
using test_support::write_file;

const std::string kModels = SOURCE_MODELS;
const std::string kExamples = SOURCE_EXAMPLES;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

void write_gzip(const std::string& path, const std::string& text) {
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())),
              static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(file), Z_OK);
}

TEST(ResultTables, FieldsThatWouldBreakAColumnAreQuoted) {
    const struct {
        std::string text, field;
    } cases[] = {
        {"HBA_HUMAN", "HBA_HUMAN"},
        {"sp|P69905|HBA_HUMAN", "sp|P69905|HBA_HUMAN"},
        {"a\"b", "\"a\"\"b\""},
        {"tab\there", "\"tab\there\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" padded", "\" padded\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(predict::table_field(c.text), c.field) << c.text;
    }
}

TEST(ClassProbabilities, FollowTheFilterClassAndSumToOne) {
    // Outputs E, C, H; the filter's vote: H wins ties, C beats E only when higher.
    const struct {
        std::array<double, 3> outputs;
        char vote;
    } cases[] = {
        {{-0.9, -0.8, 0.9}, 'H'}, {{0.7, -0.6, -0.9}, 'E'}, {{-0.9, 0.95, -0.99}, 'C'},
        {{0.2, 0.2, 0.2}, 'H'},   {{0.3, 0.3, -0.5}, 'E'},  {{-1.0, -1.0, -1.0}, 'H'},
    };
    for (const double temperature : {1.0, 4.5}) {
        predict::Calibration calibration;
        calibration.temperature = temperature;
        for (const auto& c : cases) {
            const auto p = predict::class_probabilities(c.outputs, calibration);
            EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-12);
            const std::size_t k = c.vote == 'H' ? 0 : c.vote == 'E' ? 1 : 2;
            for (std::size_t j = 0; j < 3; ++j) {
                EXPECT_LE(p[j], p[k]) << c.vote << " " << temperature;
            }
            const int confidence = predict::confidence_index(p, c.vote);
            EXPECT_GE(confidence, 0);
            EXPECT_LE(confidence, 9);
        }
    }
    EXPECT_EQ(predict::confidence_index({1.0, 0.0, 0.0}, 'H'), 9);
    EXPECT_EQ(predict::confidence_index({0.5, 0.3, 0.2}, 'H'), 2);
    EXPECT_EQ(predict::confidence_index({0.4, 0.4, 0.2}, 'E'), 0);
    // A higher temperature sharpens: the winner's probability grows.
    predict::Calibration sharp;
    sharp.temperature = 6.0;
    EXPECT_GT(predict::class_probabilities({-0.9, -0.8, 0.9}, sharp)[0],
              predict::class_probabilities({-0.9, -0.8, 0.9}, {})[0]);
}

TEST(ClassProbabilities, TheCalibrationTableReadsBackAndBadOnesAreNamed) {
    TempDir dir;
    EXPECT_EQ(predict::read_calibration(dir / "missing.tsv").temperature,
              predict::kDefaultTemperature);
    predict::Calibration fitted;
    fitted.temperature = 3.25;
    write_file(dir / "calibration.tsv", predict::calibration_text(fitted, "fitted\non 2 chains"));
    EXPECT_EQ(predict::read_calibration(dir / "calibration.tsv").temperature, 3.25);
    for (const char* bad : {"temperature 0\n", "temperature x\n", "scale 2\n",
                                   "# nothing\n", "temperature 2 3\n", "temperature nan\n"}) {
        write_file(dir / "bad.tsv", bad);
        try {
            predict::read_calibration(dir / "bad.tsv");
            ADD_FAILURE() << bad;
        } catch (const secstruct::Stop& stop) {
            EXPECT_NE(stop.message.find("read error: file " + dir / "bad.tsv"), std::string::npos)
                << stop.message;
        }
    }
}

TEST(FastaInput, UniProtNamesBecomeEntryNamesAndDescriptionsAreKept) {
    std::vector<std::string> warnings;
    const std::vector<fasta::FastaRecord> records = fasta::parse_fasta(
        ">sp|P69905|HBA_HUMAN Hemoglobin subunit alpha OS=Homo sapiens \n"
        "MVLS\n"
        ">tr|A0A024R161|A0A024R161_HUMAN\nMKV\n"
        ">HBA_HUMAN plain\nMK\n"
        ">sp|P1|a/b odd entry\nMK\n",
        "in.fa", warnings);
    ASSERT_EQ(records.size(), 4u);
    const struct {
        std::string name, description;
        bool database_name;
    } expected[] = {{"HBA_HUMAN_2", "Hemoglobin subunit alpha OS=Homo sapiens", true},
                    {"A0A024R161_HUMAN", "", true},
                    {"HBA_HUMAN", "plain", false},
                    {"sp_P1_a_b", "odd entry", false}};
    for (std::size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].name, expected[k].name);
        EXPECT_EQ(records[k].description, expected[k].description);
        EXPECT_EQ(records[k].database_name, expected[k].database_name);
    }
    // Only the name that is neither safe nor UniProt-style draws a warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("record sp|P1|a/b (line 7) is not a safe file name"),
              std::string::npos);
}

TEST(FastaInput, GzipFilesReadAsTheirTextAndDamagedOnesAreNamed) {
    TempDir dir;
    const std::string text = ">a one\nMKV\n>b\nACDEF\n";
    write_gzip(dir / "in.fa.gz", text);
    EXPECT_EQ(fasta::read_fasta_text(dir / "in.fa.gz"), text);
    // Two members, as `cat a.gz b.gz` makes.
    write_gzip(dir / "more.gz", ">c\nWW\n");
    write_file(dir / "both.gz", file_text(dir / "in.fa.gz") + file_text(dir / "more.gz"));
    EXPECT_EQ(fasta::read_fasta_text(dir / "both.gz"), text + ">c\nWW\n");
    const std::string whole = file_text(dir / "in.fa.gz");
    write_file(dir / "cut.gz", whole.substr(0, whole.size() - 6));
    try {
        fasta::read_fasta_text(dir / "cut.gz");
        ADD_FAILURE() << "a cut gzip file was read";
    } catch (const secstruct::Stop& stop) {
        EXPECT_NE(stop.message.find("read error: file " + dir / "cut.gz" +
                                    " is not complete gzip data"),
                  std::string::npos)
            << stop.message;
    }
}

predict::ProteinPrediction hand_made(const std::string& filter) {
    predict::ProteinPrediction p;
    p.name = "x";
    p.letters = std::string(filter.size(), 'A');
    p.main = filter;
    p.filter = filter;
    for (const char c : filter) {
        p.filter_outputs.push_back({c == 'E' ? 0.8 : -0.8, c == 'C' ? 0.8 : -0.8,
                                    c == 'H' ? 0.8 : -0.8});
    }
    std::vector<predict::ProteinPrediction> all{p};
    predict::add_probabilities(all, {});
    return all[0];
}

TEST(ResultPictures, OneArrowPerStrandOneArcPerPairAndEscapedNames) {
    // A strand across the row boundary (positions 78-83) is still one arrow.
    const std::string filter = std::string(10, 'C') + std::string(12, 'H') + "CCEEEEECC" +
                               std::string(46, 'C') + "EEEEEE" + std::string(20, 'C') + "EEE";
    const predict::ProteinPrediction p = hand_made(filter);
    predict::ProteinOrigin origin;
    origin.original_name = "x\"<&>'y";
    origin.description = "bad \x01 byte \xFF and \xC3\xA9";
    const std::vector<predict::StrandArc> pairs{{25, 29, 78, 83, false}, {78, 83, 104, 106, true}};
    const std::string svg = predict::protein_svg(p, origin, &pairs);
    EXPECT_EQ(count_of(svg, "<g class=\"strand\">"), 3u);
    EXPECT_EQ(count_of(svg, "<rect class=\"helix\""), 1u);
    EXPECT_EQ(count_of(svg, "<path class=\"pair antiparallel\""), 1u);
    EXPECT_EQ(count_of(svg, "<path class=\"pair parallel\""), 1u);
    EXPECT_NE(svg.find("x&quot;&lt;&amp;&gt;&#39;y  bad ? byte ? and \xC3\xA9"), std::string::npos);
    EXPECT_EQ(svg.find("\xFF"), std::string::npos);
    // Without pairs there is no pairs panel.
    EXPECT_EQ(predict::protein_svg(p, origin, nullptr).find("class=\"pairs\""), std::string::npos);
    const std::string page = predict::index_html({p}, {{"x", origin}});
    EXPECT_NE(page.find("<img src=\"x.svg\""), std::string::npos);
    EXPECT_EQ(page.find("<&>"), std::string::npos);
}

TEST(ResultTables, TheJsonHoldsTheTableValues) {
    predict::ProteinPrediction p = hand_made("HHEC");
    p.upstream = {{-60.0, -45.0, 0.25}, {-61.5, -44.0, 0.5}, {-120.0, 130.0, 0.0},
                  {180.0, 180.0, 1.0}};
    const std::string json = predict::predictions_json({p}, {}, "# made by test\n");
    EXPECT_EQ(json.rfind("{\"made_by\":\"made by test\",\"columns\":[\"position\"", 0), 0u)
        << json;
    EXPECT_NE(json.find("\"predicted\":\"HHEC\""), std::string::npos);
    EXPECT_NE(json.find("\"phi\":-61.5,\"psi\":-44.0,\"rsa\":0.5"), std::string::npos) << json;
    EXPECT_NE(json.find("\"observed\":null"), std::string::npos);
}

// The pair table and the JSON name every direction (the example chains' pairs are all
// antiparallel), number the pairs within a protein, quote a name as predictions.tsv does and
// write the score in the digits that read back to the same float.
TEST(ResultTables, PairsNameTheirDirectionAndFacingResidues) {
    AcceptedPair parallel;
    parallel.a = {1, 3, 6, 1, 4};
    parallel.b = {2, 20, 24, 5, 9};
    parallel.direction = 2;
    parallel.score = 0.831f + 1e-7f;
    parallel.aligned = {{4, 21}, {5, 22}, {6, 23}};
    AcceptedPair single;
    single.a = {3, 30, 30, 10, 10};
    single.b = {4, 40, 41, 11, 12};
    single.direction = 0;
    single.score = 0.25f;
    single.aligned = {{30, 41}};
    AcceptedPair anti = single;
    anti.direction = 1;
    anti.aligned = {{30, 41}, {31, 40}};
    const std::vector<AcceptedPair> pairs{parallel, single, anti};
    EXPECT_EQ(predict::pair_table_header(),
              "name\tpair\tstrand_a\tstrand_b\tdirection\taligned\tscore\n");
    const std::string rows = predict::pair_table_rows("x\ty", pairs);
    const std::vector<std::string> lines = test_support::lines_of(rows);
    ASSERT_EQ(lines.size(), 3u) << rows;
    EXPECT_EQ(lines[0].rfind("\"x\ty\"\t1\t3-6\t20-24\tparallel\t4:21,5:22,6:23\t0.83", 0), 0u)
        << lines[0];
    const std::string score = lines[0].substr(lines[0].rfind('\t') + 1);
    EXPECT_EQ(std::strtof(score.c_str(), nullptr), parallel.score) << score;
    EXPECT_EQ(lines[1], "\"x\ty\"\t2\t30-30\t40-41\tundetermined\t30:41\t0.25");
    EXPECT_EQ(lines[2], "\"x\ty\"\t3\t30-30\t40-41\tantiparallel\t30:41,31:40\t0.25");
    EXPECT_EQ(predict::pair_table_rows("none", {}), "");

    const predict::ProteinPrediction p = hand_made("HHEC");
    const std::string json = predict::protein_json_text(p, {}, &pairs);
    EXPECT_NE(json.find("\"pairs\":[{\"pair\":1,\"strand_a\":{\"first\":3,\"last\":6},"
                        "\"strand_b\":{\"first\":20,\"last\":24},\"direction\":\"parallel\","
                        "\"aligned\":[[4,21],[5,22],[6,23]],\"score\":" + score + "}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"direction\":\"undetermined\",\"aligned\":[[30,41]],\"score\":0.25}"),
              std::string::npos)
        << json;
    // With --pairs and none found, an empty list; without --pairs, no member.
    const std::vector<AcceptedPair> none;
    EXPECT_NE(predict::protein_json_text(p, {}, &none).find("\"pairs\":[]"), std::string::npos);
    EXPECT_EQ(predict::protein_json_text(p, {}).find("\"pairs\""), std::string::npos);
}

// A resumed run rebuilds the tables of the records an earlier run wrote from their prediction
// files: what is read back writes the same rows, values not known (NA) and all; a file cut short
// or not in the writer's layout is not taken.
TEST(PredictionFiles, ReadBackWholeOrNotAtAll) {
    predict::ProteinPrediction p = hand_made("CHHHEEC");
    p.filter_outputs[2] = {-0.1234565, 0.0000004, -0.0000004};  // rounding and "-0.000000"
    p.upstream = {{-60.04, -45.05, 0.2504}, {NAN, NAN, NAN}, {-120.0, 130.0, 0.0},
                  {180.0, -180.0, 1.0}, {1.25, 2.35, 0.0005}, {0, 0, 0}, {-0.04, 0.04, 0.9996}};
    predict::ProteinOrigin origin;
    origin.profile = "no-hits";
    origin.database = "the 97 example sequences, database /tmp/a b/sequences";
    const std::string text = predict::prediction_text(p, origin);
    predict::ProteinPrediction read;
    predict::ProteinOrigin read_origin;
    ASSERT_TRUE(predict::read_prediction_text(text, "x", read, read_origin)) << text;
    EXPECT_EQ(read_origin.profile, "no-hits");
    EXPECT_EQ(read_origin.database, origin.database);
    EXPECT_EQ(predict::residue_table_text({read}, {{"x", read_origin}}),
              predict::residue_table_text({p}, {{"x", origin}}));
    EXPECT_EQ(predict::predictions_json({read}, {{"x", read_origin}}),
              predict::predictions_json({p}, {{"x", origin}}));
    EXPECT_EQ(predict::strings_text({read}, {}), predict::strings_text({p}, {}));

    // With the whole-chain network's eight states after the other columns.
    predict::ProteinPrediction with_states = p;
    with_states.states.assign(p.letters.size(), {0.5, 0.1, 0.0, 0.2, 0.0, 0.1, 0.05, 0.05});
    with_states.states[1] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0004, 0.9996};
    const std::string eight = predict::prediction_text(with_states, origin);
    ASSERT_TRUE(predict::read_prediction_text(eight, "x", read, read_origin)) << eight;
    EXPECT_EQ(read.states.size(), p.letters.size());
    EXPECT_EQ(predict::residue_table_text({read}, {{"x", read_origin}}),
              predict::residue_table_text({with_states}, {{"x", origin}}));
    EXPECT_EQ(predict::predictions_json({read}, {{"x", read_origin}}),
              predict::predictions_json({with_states}, {{"x", origin}}));

    const std::size_t row = text.find("\n       3 ");
    const struct {
        std::string what, text, name;
    } damaged[] = {
        {"cut in a row", text.substr(0, text.size() / 2), "x"},
        {"without its last line", text.substr(0, text.rfind("# predicted")), "x"},
        {"without its line end", text.substr(0, text.size() - 1), "x"},
        {"a letter of a row lost", text.substr(0, row + 40) + text.substr(row + 41), "x"},
        {"a row lost", text.substr(0, row + 1) + text.substr(text.find('\n', row + 1) + 1), "x"},
        {"another protein's", text, "y"},
        {"empty", "", "x"},
    };
    for (const auto& c : damaged) {
        EXPECT_FALSE(predict::read_prediction_text(c.text, c.name, read, read_origin)) << c.what;
    }
}

// The whole path as a user takes it: a gzip FASTA on standard input with UniProt headers and a
// hostile name, options after the "-"; twice into two folders (byte-identical) and once with
// --format json.
TEST(ResultsEndToEnd, GzipFromStandardInputReadsBackInEveryFormat) {
    const std::string python = test_support::tool("python3");
    if (test_support::tool("psiblast").empty() || test_support::tool("makeblastdb").empty() ||
        python.empty()) {
        GTEST_SKIP() << "psiblast/makeblastdb (ncbi-blast+) or python3 not installed";
    }
    TempDir dir;
    // 1cs4B (strands and pairs) of the held-out example chains.
    const std::string heldout = file_text(kExamples + "/fasta/heldout.fasta");
    const std::size_t at = heldout.find(">1cs4B\n");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = heldout.find('>', at + 1);
    const std::string beta = heldout.substr(at + 7, end == std::string::npos ? end : end - at - 7);
    write_gzip(dir / "in.fa.gz",
               ">sp|P00001|BETA_TEST a strand-rich chain\n" + beta +
                   ">sp|P69905|HBA_HUMAN Hemoglobin subunit alpha\n"
                   "VLSPADKTNVKAAWGKVGAHAGEYGAEALERMFLSFPTTKTYFPHFDLSHGSAQVKGHGKKVADALTNAVAHVD\n"
                   ">x\"y<z> hostile\nSCRKEQGKFYDHLLRDCISCASICGQHPKQCAYFCE\n");
    auto run_into = [&](const std::string& folder, std::vector<std::string> extra) {
        test_support::ProgramRun run;
        run.program = SECSTRUCT_BINARY;
        run.args = {"predict", "-", "-o", dir / folder, "--pairs"};
        run.args.insert(run.args.end(), extra.begin(), extra.end());
        run.stdin_path = dir / "in.fa.gz";
        run.env["XDG_CACHE_HOME"] = dir / "cache";
        run.env["SECSTRUCT_SEQUENCE_SOURCE"] = dir / "cache/no-package";
        run.env["QUOREL_MODELS"] = kModels;
        return test_support::run_program(run);
    };
    const test_support::ProgramResult a = run_into("a", {});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("proteins   3 predicted, "), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("results    " + dir / "a/index.html"), std::string::npos) << a.out;
    EXPECT_EQ(a.out.find("accuracy"), std::string::npos) << a.out;
    EXPECT_EQ(a.out.find("Q3"), std::string::npos) << a.out;
    EXPECT_NE(a.err.find("2 records are named by the entry name of its UniProt-style name "
                         "(sp|P00001|BETA_TEST: files BETA_TEST.*)"),
              std::string::npos)
        << a.err;
    EXPECT_EQ(a.err.find("warning: record sp|"), std::string::npos) << a.err;
    const test_support::ProgramResult b = run_into("b", {"-j", "2"});
    ASSERT_EQ(b.status, 0) << b.err;
    const test_support::ProgramResult c = run_into("c", {"--format", "json"});
    ASSERT_EQ(c.status, 0) << c.err;

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "a")) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(file_text(dir / ("b/" + name)), file_text(entry.path().string())) << name;
        ++files;
    }
    EXPECT_EQ(files, 3u * 4 + 4);  // .pred .svg .hbm .sheetpair per protein, 3 tables, index
    EXPECT_TRUE(std::filesystem::exists(dir / "c/predictions.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c/predictions.tsv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c/pairs.tsv"));  // its pairs are in the JSON
    // The hostile name, quoted; the descriptions kept; the report names the protein.
    EXPECT_NE(file_text(dir / "a/predictions.tsv").find("\nx_y_z_\t\"x\"\"y<z>\"\t1\t"),
              std::string::npos);
    EXPECT_NE(file_text(dir / "a/predictions.fasta")
                  .find(">sp|P69905|HBA_HUMAN Hemoglobin subunit alpha\n"),
              std::string::npos);
    EXPECT_EQ(file_text(dir / "a/BETA_TEST.sheetpair").find(dir.str()), std::string::npos);

    test_support::ProgramRun check;
    check.program = python;
    check.args = {kExamples + "/../tests/predict/results_check.py", dir / "a", dir / "c", "3"};
    const test_support::ProgramResult checked = test_support::run_program(check);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    // The strand-rich chain has pairs, so arcs and pairs.tsv were checked, not only their absence.
    EXPECT_NE(file_text(dir / "a/BETA_TEST.svg").find("<path class=\"pair "), std::string::npos);
    EXPECT_NE(file_text(dir / "a/pairs.tsv").find("\nBETA_TEST\t1\t"), std::string::npos);
}

}  // namespace
