// sheetpair --format tsv|json: the records read back and agree with the text report of the same
// file, on every example; messages leave standard output to the results; the fixed command
// lines keep their meaning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

using test_support::ProgramResult;

// Runs the sheetpair program and reads its three output forms into one common Results, so that
// text, TSV and JSON can be compared with ==. fromText, fromTsv and fromJson each parse one form,
// and all bring scores to the short form of the text report, the least exact of the three. Since
// that rounding hides digits, the toy file is also compared character by character. The remaining
// tests pin the exit status, which stream a message goes to, and how other command lines are read.
ProgramResult sheetpair(const std::vector<std::string>& args) {
    test_support::ProgramRun run;
    run.program = SHEETPAIR_BINARY;
    run.args = args;
    return test_support::run_program(run);
}

// The results as the text report shows them, scores as printed there (6 significant digits).
struct Results {
    std::vector<std::vector<int>> strands;        // index, first, last
    std::vector<std::vector<std::string>> pairs;  // a, b, score, direction, alignment (4)
    std::vector<std::vector<std::string>> matrix;
    // Compares member by member and in order, so the forms must also list strands, pairs and rows
    // in the same sequence.
    bool operator==(const Results&) const = default;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// A stream prints 6 significant digits by default, so 1.4000001 becomes "1.4", as in the text
// report.
std::string shown(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

Results fromText(const std::string& report) {
    const std::vector<std::string> l = lines(report);
    Results r;
    // "(1,2,3), (2,6,7)"
    for (std::size_t at = l.at(1).find('('); at != std::string::npos; at = l[1].find('(', at + 1)) {
        int index = 0, first = 0, last = 0;
        EXPECT_EQ(std::sscanf(l[1].c_str() + at, "(%d,%d,%d)", &index, &first, &last), 3);
        r.strands.push_back({index, first, last});
    }
    // "[(1,2,3),(2,6,7),1.4,<1,1,2,4,3>], ..."
    for (std::size_t at = l.at(5).find('['); at != std::string::npos; at = l[5].find('[', at + 1)) {
        int a = 0, b = 0, v[5] = {};
        char score[64] = {};
        // The starred fields are skipped and not counted, which leaves 8: two strand indices, the
        // score and five numbers. The width 63 leaves room for the final null in score[64].
        EXPECT_EQ(
            std::sscanf(l[5].c_str() + at, "[(%d,%*d,%*d),(%d,%*d,%*d),%63[^,],<%d,%d,%d,%d,%d>]",
                        &a, &b, score, &v[0], &v[1], &v[2], &v[3], &v[4]),
            8);
        std::vector<std::string> pair = {std::to_string(a), std::to_string(b), score};
        for (const int x : v) {
            pair.push_back(std::to_string(x));
        }
        r.pairs.push_back(pair);
    }
    for (std::size_t k = 7; k < l.size(); ++k) {
        std::istringstream row(l[k]);
        r.matrix.emplace_back();
        for (std::string value; row >> value;) {
            r.matrix.back().push_back(value);
        }
    }
    return r;
}

Results fromTsv(const std::string& text) {
    Results r;
    for (const std::string& line : lines(text)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) {
            f.push_back(field);
        }
        if (f.at(0) == "strand") {
            EXPECT_EQ(f.size(), 6u) << line;
            // Both numberings must give the strand the same length: in the toy file, strand 2 is 6
            // to 7 in one and 3 to 4 in the other.
            EXPECT_EQ(std::stoi(f[5]) - std::stoi(f[4]), std::stoi(f[3]) - std::stoi(f[2])) << line;
            r.strands.push_back({std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3])});
        } else if (f[0] == "pair") {
            EXPECT_EQ(f.size(), 9u) << line;
            r.pairs.push_back({f[1], f[2], shown(std::stof(f[3])), f[4], f[5], f[6], f[7], f[8]});
        } else if (f[0] == "matrix") {
            // A row has its tag, its number and one value per strand. The count is known only
            // because strand records come before the matrix.
            EXPECT_EQ(f.size(), r.strands.size() + 2) << line;
            r.matrix.emplace_back();
            for (std::size_t k = 2; k < f.size(); ++k) {
                r.matrix.back().push_back(shown(std::stof(f[k])));
            }
        } else {
            // What is left may only be the protein record or a header line starting with "#"; a
            // stray message would fail here.
            EXPECT_TRUE(f[0] == "protein" || f[0][0] == '#') << line;
        }
    }
    return r;
}

Results fromJson(const std::string& text) {
    // parse throws on text before or after the document, so a message mixed into the output ends
    // the test.
    const nlohmann::json doc = nlohmann::json::parse(text);
    Results r;
    for (const auto& s : doc.at("strands")) {
        EXPECT_EQ(s.at("beta_last").get<int>() - s.at("beta_first").get<int>(),
                  s.at("last").get<int>() - s.at("first").get<int>());
        r.strands.push_back({s.at("index"), s.at("first"), s.at("last")});
    }
    for (const auto& p : doc.at("pairs")) {
        std::vector<std::string> pair = {std::to_string(p.at("a").get<int>()),
                                         std::to_string(p.at("b").get<int>()),
                                         shown(p.at("score").get<float>())};
        // The order of the keys must match the five numbers in the text report, since the pair is
        // compared as a list.
        for (const char* key : {"direction", "a_start", "a_end", "b_start", "b_end"}) {
            pair.push_back(std::to_string(p.at(key).get<int>()));
        }
        r.pairs.push_back(pair);
    }
    for (const auto& row : doc.at("matrix")) {
        r.matrix.emplace_back();
        for (const auto& value : row) {
            r.matrix.back().push_back(shown(value.get<float>()));
        }
    }
    return r;
}

}  // namespace

TEST(SheetpairMachineReport, AgreesWithTheTextReportOnEveryExample) {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(SHEETPAIR_EXAMPLES)) {
        if (entry.path().extension() != ".hbm") {
            continue;
        }
        const std::string path = entry.path().string();
        const ProgramResult text = sheetpair({path});
        ASSERT_EQ(text.status, 0) << path;
        const Results expected = fromText(text.out);
        // Guards against parsers that find nothing: empty results would agree with each other.
        ASSERT_GE(expected.strands.size(), 2u) << path;
        ASSERT_EQ(expected.matrix.size(), expected.strands.size()) << path;
        const ProgramResult tsv = sheetpair({"--format", "tsv", path});
        EXPECT_EQ(tsv.status, 0) << path;
        EXPECT_EQ(tsv.err, "") << path;
        EXPECT_EQ(fromTsv(tsv.out), expected) << path;
        // The other spelling of the option, joined by "=", so both are covered.
        const ProgramResult json = sheetpair({"--format=json", path});
        EXPECT_EQ(json.status, 0) << path;
        EXPECT_EQ(json.err, "") << path;
        EXPECT_EQ(fromJson(json.out), expected) << path;
        EXPECT_EQ(nlohmann::json::parse(json.out).at("protein"), entry.path().stem().string());
        ++files;
    }
    // Without this a directory with no examples would pass, having compared nothing.
    EXPECT_GE(files, 2);
}

TEST(SheetpairMachineReport, ToyFileInFull) {
    const std::string toy = std::string(SHEETPAIR_EXAMPLES) + "/toy.hbm";
    // Scores appear here with the digits the text report drops, 1.4000001 for 1.4. The pair's
    // second strand runs from 4 down to 3.
    EXPECT_EQ(sheetpair({"--format", "tsv", toy}).out,
              "#protein\tname\nprotein\ttoy\n"
              "#strand\tindex\tfirst\tlast\tbeta_first\tbeta_last\n"
              "strand\t1\t2\t3\t1\t2\nstrand\t2\t6\t7\t3\t4\n"
              "#pair\ta\tb\tscore\tdirection\ta_start\ta_end\tb_start\tb_end\n"
              "pair\t1\t2\t1.4000001\t1\t1\t2\t4\t3\n"
              "#matrix\trow\t1\t2\nmatrix\t1\t0.2\t1.4000001\nmatrix\t2\t1.4000001\t0.2\n");
    EXPECT_EQ(sheetpair({"--format", "json", toy}).out,
              R"({"protein":"toy","strands":[{"index":1,"first":2,"last":3,"beta_first":1,)"
              R"("beta_last":2},{"index":2,"first":6,"last":7,"beta_first":3,"beta_last":4}],)"
              R"("pairs":[{"a":1,"b":2,"score":1.4000001,"direction":1,"a_start":1,"a_end":2,)"
              R"("b_start":4,"b_end":3}],"matrix":[[0.2,1.4000001],[1.4000001,0.2]]})"
              "\n");
}

// With a format, standard output holds the results alone: messages go to standard error.
TEST(SheetpairMachineReport, MessagesGoToStandardError) {
    // The process number keeps test runs that happen at the same time out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("sheetpair-format-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string oneStrand = (dir / "one.hbm").string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program runs. CEEC holds a single run of E, one strand.
    std::ofstream(oneStrand) << "p ACDE CEEC 0 0 0 0 0 0 0 0 0 0.5 0.5 0\n";
    const std::string shortSs = (dir / "short.hbm").string();
    // Nine residues but eight structure letters: this gives a message, yet the run goes on and
    // finds its two strands.
    std::ofstream(shortSs) << "toy ACDEFGHIK CEECCEEC 0 7 6 0 0 3 2 0 0 0 0 0 0 0 0 0 0 0\n"
                              "0 0.1 0.1 0.8 0.1 0 0.6 0.1 0.1 0.6 0 0.1 0.8 0.1 0.1 0\n";
    const std::string missing = (dir / "missing.hbm").string();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // how it begins
    } cases[] = {
        {{"--format", "tsv", missing}, 1, "can't open file: " + missing + "\n"},
        {{"--format=json", oneStrand}, 1, "less than 2 strands\n"},
        {{"--format", "xml", oneStrand}, 1, "sheetpair: unknown format \"xml\": tsv or json\n"},
        {{"--format", "json", shortSs}, 0, "ss length doesn't match with sequence length: "},
    };
    for (const auto& c : cases) {
        const ProgramResult run = sheetpair(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[2];
        // Tests the beginning only, so a message may go on after the part given in the case.
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        if (c.status == 0) {
            // Output that parses shows the warning stayed out of it; two strands give exactly one
            // pair.
            EXPECT_EQ(nlohmann::json::parse(run.out).at("pairs").size(), 1u);
        } else {
            EXPECT_EQ(run.out, "") << c.args[2];
        }
    }
    fs::remove_all(dir);
}

// Any other command line keeps its fixed meaning: exactly one argument, the file.
TEST(SheetpairMachineReport, OtherCommandLinesKeepTheirMeaning) {
    const std::string toy = std::string(SHEETPAIR_EXAMPLES) + "/toy.hbm";
    const std::string usage = "need parameter: Predicted H-bond Matrix\n";
    // The option counts only in front and with exactly one file after it. With no file, two files
    // or the option last, the usage message comes; a lone "--format=json" is one argument and so
    // is opened as a file.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--format", "json"}, usage},
        {{"--format", toy}, usage},
        {{"--format=json", toy, toy}, usage},
        {{toy, "--format", "json"}, usage},
        {{"--format=json"}, "can't open file: --format=json\n"},
    };
    for (const auto& [args, out] : cases) {
        const ProgramResult run = sheetpair(args);
        EXPECT_EQ(run.status, 1) << args.size();
        // These messages come on standard output, unlike those of a run with a format.
        EXPECT_EQ(run.out, out) << args.size();
    }
}
