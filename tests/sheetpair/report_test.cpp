// Runs the built program on small files and compares its standard output, standard error and
// exit status exactly: every message, error or not, goes to standard output.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sheetpair/SpanPairMainPre.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

using test_support::ProgramResult;

// Runs sheetpair with `args`; standard output goes to `outputFile` when one is named.
ProgramResult runProgram(const std::vector<std::string>& args, const std::string& outputFile = "") {
    // With the default empty path the tests read the program's output from the result; only the
    // full-disk test names a file.
    test_support::ProgramRun run;
    run.program = SHEETPAIR_BINARY;
    run.args = args;
    run.stdout_path = outputFile;
    return test_support::run_program(run);
}

using test_support::TempDir;

// Writes `content` to the file `name` in `dir`; returns its path.
std::string writeIn(const TempDir& dir, const std::string& name, const std::string& content) {
    // Loops below reuse one file name, so each write has to replace the earlier content before the
    // program is started on it.
    test_support::write_file(dir / name, content);
    return dir / name;
}

const std::string toyHead = "toy\nACDEFGHI\nCEECCEEC\n0 7 6 0 0 3 2 0\n0 0 0 0 0 0 0 0\n";
// Four of the eight residues are E, hence four rows of four values; the uneven spacing is part of
// the input.
const std::string toyMatrix = "0   0.1 0.1 0.8\n0.1 0   0.6 0.1\n0.1 0.6 0   0.1\n0.8 0.1 0.1 0\n";
// The off-diagonal 1.4 is the anti-parallel sum 0.8 + 0.6. The diagonal 0.2 is a strand against
// itself: 0.1 + 0.1 from (1,2) and (2,1), and likewise from (3,4) and (4,3).
const std::string toyReport =
    "the beta strand list: \n(1,2,3), (2,6,7)\nthe predicted pair list: \n[(1,2,3)(2,6,7)]\n"
    " the detail predicted pairs(direction,A-start,A-end,B-start,B-end(beta-residue index): \n"
    "[(1,2,3),(2,6,7),1.4,<1,1,2,4,3>]\nthe strand energy matrix:\n0.2 1.4 \n1.4 0.2 \n";

}  // namespace

TEST(SheetpairReport, ShippedExampleMatchesItsGoldenReport) {
    const fs::path dir = SHEETPAIR_EXAMPLES;
    const ProgramResult run = runProgram({(dir / "toy.hbm").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, test_support::file_text(dir / "toy.out"));
    // The golden file and the constant above must stay equal, so a change of the report's format
    // has to be made in both.
    EXPECT_EQ(run.out, toyReport);
    EXPECT_EQ(run.err, "");
}

// Standard output holds the fixed message alone; standard error tells a person how many
// arguments came and shows the usage.
// The report a program of this library makes in memory is the program's own, byte for byte, for
// every example file and for files that end the run with a message.
TEST(SheetpairReport, TheReportInMemoryIsTheProgramsOutput) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(SHEETPAIR_EXAMPLES)) {
        if (entry.path().extension() == ".hbm") {
            paths.push_back(entry.path().string());
        }
    }
    // Directory iteration has no defined order; sorting makes the cut to twelve files pick the
    // same ones on each run.
    std::sort(paths.begin(), paths.end());
    // The minimum matters because resize to a larger size would append empty paths.
    paths.resize(std::min<std::size_t>(paths.size(), 12));
    // The first extra file has a single beta residue and the second stops after two of its sixteen
    // matrix values, so both runs end with a message and status 1.
    paths.push_back(writeIn(dir, "one.hbm", "one\nAC\nEC\n0 0\n0 0\n0\n"));
    paths.push_back(writeIn(dir, "short.hbm", toyHead + "0 0.1\n"));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const ProgramResult run = runProgram({path});
        std::ostringstream report;
        // The path serves the messages and the text is passed separately, so both routes must name
        // the file alike to match byte for byte.
        EXPECT_EQ(SpanPairMainPre::report(path, test_support::file_text(path), report), run.status);
        EXPECT_EQ(report.str(), run.out);
    }
}

TEST(SheetpairReport, UsageNeedsExactlyOneArgument) {
    const std::string usage = "need parameter: Predicted H-bond Matrix\n";
    // The count excludes the program's own name. One argument is absent from the list because it
    // is the accepted form.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "got 0"}, {{"a", "b"}, "got 2"}, {{"a", "b", "c"}, "got 3"}};
    for (const auto& [args, got] : cases) {
        const ProgramResult run = runProgram(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, usage);
        EXPECT_EQ(run.err, "sheetpair: expected one argument, the predicted H-bond matrix file; " +
                               got + "\n\n" + SpanPairMainPre::usage());
    }
}

TEST(SheetpairReport, UnopenablePaths) {
    TempDir dir;
    // A missing file and an existing directory must give the same message. The space in the first
    // name shows that the path arrives as one argument and is printed unchanged.
    for (const std::string& path : {(dir.path() / "missing file.hbm").string(), dir.str()}) {
        const ProgramResult run = runProgram({path});
        EXPECT_EQ(run.status, 1) << path;
        EXPECT_EQ(run.out, "can't open file: " + path + "\n");
        EXPECT_EQ(run.err, "");
    }
}

// A file whose strand residues make a matrix larger than the machine's memory is refused with a
// message naming it, not by the allocator. Its values are a stretch of memory that is reserved
// but never touched, so the file costs nothing.
TEST(SheetpairReport, AMatrixTooBigToHoldIsRefusedNamingTheFile) {
    const auto memory = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    std::uint64_t m = 2;
    // Ends with the smallest power of two whose square matrix of floats exceeds physical memory.
    // With 16 GiB, m = 65536 needs exactly 16 GiB and is doubled once more, to 131072, which needs
    // 64 GiB.
    while (m * m * sizeof(float) <= memory) {
        m *= 2;
    }
    // Each residue is E, so the matrix side equals the sequence length m.
    std::string head = "big\n" + std::string(m, 'A') + "\n" + std::string(m, 'E') + "\n";
    // The two lines of m zeros are valid first and second partners, so reading gets as far as the
    // matrix.
    for (int line = 0; line < 2; ++line) {
        for (std::uint64_t k = 0; k < m; ++k) {
            head += "0 ";
        }
        head += "\n";
    }
    // Two bytes per value, a digit and a separator, is the least a full matrix could take. The
    // text is thus long enough to hold one, and the refusal cannot be put down to a file that ends
    // early.
    const std::size_t size = head.size() + 2 * m * m;
    void* text = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (text == MAP_FAILED) {
        // Whether so large a range can be reserved depends on the machine's limits, so a refusal
        // skips the test instead of failing it.
        GTEST_SKIP() << "cannot reserve " << size << " bytes of address space";
    }
    // Only the header is written; the rest stays as zero bytes, which are not numbers, so the
    // refusal has to come before any matrix value is read.
    std::copy(head.begin(), head.end(), static_cast<char*>(text));
    std::ostringstream out;
    // The name is only a label for the message, since the text exists nowhere but in memory.
    const int status = SpanPairMainPre::report(
        "big.hbm", std::string_view(static_cast<const char*>(text), size), out);
    // The message is already in the stream's own buffer, so the mapping can be released before the
    // checks.
    munmap(text, size);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(), "the h-bond matrix of big.hbm is too big to hold in memory: " +
                             std::to_string(m) + " x " + std::to_string(m) + " values, " +
                             std::to_string(m * m * sizeof(float)) + " bytes\n");
}

// Each case: file content; expected output with the file's path written as {P}; exit status.
struct Case {
    const char* name;
    std::string content;
    // The path is filled in at run time because the temporary directory is known only then.
    std::string expected;
    int status;
};

TEST(SheetpairReport, MessagesAndEdgeCases) {
    const std::string strands2x2 = "the beta strand list: \n(1,2,3), (2,6,7)\n";
    // With eight residues, partner 8 passes and 9 does not; a number beyond 32 bits counts as out
    // of range, not as unreadable. A class string of the wrong length only warns, and the sequence
    // length still sets how many partners are read. In the one-residue case the pair's score 1
    // comes from row 1, column 2 of the input, while the printed strand matrix shows 2 there, the
    // input's row 2, column 1. NaN leaves -1e+07 in that matrix, and 1e-50 becomes 0.
    const std::vector<Case> cases = {
        {"one line",
         "toy ACDEFGHI CEECCEEC 0 7 6 0 0 3 2 0 0 0 0 0 0 0 0 0 0 0.1 0.1 0.8 0.1 0 "
         "0.6 0.1 0.1 0.6 0 0.1 0.8 0.1 0.1 0",
         toyReport, 0},
        {"token per line with tabs and CRLF",
         [] {
             // Each space becomes a line break first, so runs of spaces in the matrix turn into
             // empty lines. Each break is then written as tab, carriage return and newline, and
             // the report must not change.
             std::string s = toyHead + toyMatrix;
             for (char& c : s) {
                 if (c == ' ')
                     c = '\n';
             }
             std::string t;
             for (char c : s)
                 t += c == '\n' ? std::string("\t\r\n") : std::string(1, c);
             return t;
         }(),
         toyReport, 0},
        {"empty file", "", "sequence length is less than 1: {P}, \n", 1},
        {"name only", "toy\n", "sequence length is less than 1: {P}, \n", 1},
        {"one beta residue", "p AC CE 0 0 0 0 1", "number of beta amino acid is less than 2, {P}\n",
         1},
        {"lower-case e is coil", "p ACD eEe 0 0 0 0 0 0 1",
         "number of beta amino acid is less than 2, {P}\n", 1},
        {"ss longer: warning, then the report",
         "toy ACDEFGHI CEECCEECC 0 7 6 0 0 3 2 0 0 0 0 0 0 0 0 0 " + toyMatrix,
         "ss length doesn't match with sequence length: {P}, CEECCEECC\n" + toyReport, 0},
        {"ss shorter: the missing tail is coil",
         "toy ACDEFGHIKL CEECCEEC 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 " + toyMatrix,
         "ss length doesn't match with sequence length: {P}, CEECCEEC\n" + toyReport, 0},
        {"partner equal to L is accepted",
         "toy ACDEFGHI CEECCEEC 8 7 6 0 0 3 2 0 0 0 0 0 0 0 0 8 " + toyMatrix, toyReport, 0},
        {"partner 1 above L", "toy ACDEFGHI CEECCEEC 9 7 6 0 0 3 2 0 0 0 0 0 0 0 0 0 " + toyMatrix,
         "binding partner 1 is out of range.\n", 1},
        {"partner 2 negative",
         "toy ACDEFGHI CEECCEEC 0 7 6 0 0 3 2 0 0 0 0 0 0 0 0 -1 " + toyMatrix,
         "binding partner 2 is out of range.\n", 1},
        {"partner beyond 32 bits", "toy ACDEFGHI CEECCEEC 99999999999 " + toyMatrix,
         "binding partner 1 is out of range.\n", 1},
        {"bad partner is reported before a bad matrix",
         "toy ACDEFGHI CEECCEEC 0 7 6 0 0 3 2 0 0 0 0 0 0 0 0 9 -1 -1 -1 -1",
         "binding partner 2 is out of range.\n", 1},
        {"negative matrix value", toyHead + "0 0.1 -0.0001 0.8",
         "read h-bond matrix erro, probility < 0. -0.0001\n", 1},
        {"one strand", "p ACDE BEEB 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
         "less than 2 strands\n", 1},
        {"one-residue strands", "p ACD ECE 0 0 0 0 0 0 0.5 1 2 0",
         "the beta strand list: \n(1,1,1), (2,3,3)\nthe predicted pair list: \n[(1,1,1)(2,3,3)]\n"
         " the detail predicted pairs(direction,A-start,A-end,B-start,B-end(beta-residue index): \n"
         "[(1,1,1),(2,3,3),1,<0,1,1,2,2>]\nthe strand energy matrix:\n0.5 2 \n1 0 \n",
         0},
        {"NaN, infinity, values above 1, a plus sign and underflow are read",
         "p ACD ECE 0 0 0 0 0 0 nan +1.5 inf 1e-50",
         "the beta strand list: \n(1,1,1), (2,3,3)\nthe predicted pair list: \n[(1,1,1)(2,3,3)]\n"
         " the detail predicted pairs(direction,A-start,A-end,B-start,B-end(beta-residue index): \n"
         "[(1,1,1),(2,3,3),1.5,<0,1,1,2,2>]\nthe strand energy matrix:\n-1e+07 inf \n1.5 0 \n",
         0},
        {"missing ss", "toy ACDEFGHI\n",
         "read error in {P}: the file ends at line 2 before the secondary-structure string\n", 1},
        {"partner not an integer", "toy ACDEFGHI CEECCEEC\n0 7 1.5 0",
         "read error in {P}, line 2: expected bridge partner 1 of residue 3 (an integer), found "
         "\"1.5\"\n",
         1},
        {"matrix value not a number", toyHead + "0 0.1\n0.1 x\x01y",
         "read error in {P}, line 7: expected the h-bond matrix value at row 1, column 4 (a "
         "number), "
         "found \"x\\x01y\"\n",
         1},
        {"matrix value too large", toyHead + "0 1e39",
         "read error in {P}, line 6: expected the h-bond matrix value at row 1, column 2 (a number "
         "within the range of a 32-bit float), found \"1e39\"\n",
         1},
        {"file ends inside the matrix", toyHead + "0 0.1 0.1 0.8\n0.1 0\n",
         "read error in {P}: the file ends at line 8 before the h-bond matrix value at row 2, "
         "column 3\n",
         1},
        {"file ends inside the partners", "toy ACDEFGHI CEECCEEC 0 7",
         "read error in {P}: the file ends at line 1 before bridge partner 1 of residue 3 (an "
         "integer)\n",
         1},
        {"many beta residues and a short file",
         "p " + std::string(100000, 'A') + " " + std::string(100000, 'E') + " " +
             [] {
                 std::string z;
                 // Two partners for each of 100000 residues. The single 0.5 after them fills row
                 // 1, column 1, so the next value is the one missing. A full matrix would need 40
                 // GB as floats, yet the short file is what has to be reported.
                 for (int i = 0; i < 200000; ++i)
                     z += "0 ";
                 return z;
             }() +
             "0.5",
         "read error in {P}: the file ends at line 1 before the h-bond matrix value at row 1, "
         "column 2\n",
         1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = writeIn(dir, "case.hbm", c.content);
        std::string expected = c.expected;
        // Searches from the start after each replacement, so the loop ends only because the
        // inserted path does not itself contain the placeholder.
        for (std::size_t at; (at = expected.find("{P}")) != std::string::npos;) {
            expected.replace(at, 3, path);
        }
        const ProgramResult run = runProgram({path});
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, expected) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

// Whatever the bytes, the program ends with a complete report (status 0) or a message and
// status 1, never with a signal or a report cut short.
TEST(SheetpairReport, ArbitraryBytesNeverCrash) {
    TempDir dir;
    // The fixed seed gives the same sixty inputs on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Class letters, pieces of numbers and white space, so that odd rounds get further into the
    // reader than the raw bytes of even rounds are likely to.
    const std::string alphabet = "EBHC-x01.5e+ \n\t";
    for (int i = 0; i < 60; ++i) {
        std::string content;
        const int size = static_cast<int>(rng() % 400);
        for (int b = 0; b < size; ++b) {
            content +=
                i % 2 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        }
        // Every third input starts with a valid name, sequence and class string of six residues,
        // so the random part falls on the partners and the matrix. Both kinds of bytes get this
        // start, ten times each.
        if (i % 3 == 0) {
            content = "p ACDEFG EECEEC " + content;
        }
        const ProgramResult run = runProgram({writeIn(dir, "bytes.hbm", content)});
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status;
        EXPECT_EQ(run.err, "");
        if (run.status == 1) {
            // The strand matrix is the last section of a report, so its heading tells a complete
            // report from a message.
            EXPECT_EQ(run.out.find("the strand energy matrix:"), std::string::npos);
        } else {
            EXPECT_NE(run.out.find("the strand energy matrix:"), std::string::npos);
        }
    }
}

// A report or message that cannot be written (a full disk) ends with status 1 and a note on
// standard error, never with status 0 and nothing written.
TEST(SheetpairReport, UnwritableOutputIsAFailure) {
    // Writes to this device fail as if the disk were full; where it does not exist the test is
    // skipped.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string note = "sheetpair: write error: standard output could not be written\n";
    const fs::path toy = fs::path(SHEETPAIR_EXAMPLES) / "toy.hbm";
    // One path produces a report and the other a message. The second ends with status 1 in any
    // case, so for it only the note on standard error shows that the failed write was noticed.
    for (const std::string& path : {toy.string(), std::string("/nonexistent/x.hbm")}) {
        const ProgramResult run = runProgram({path}, "/dev/full");
        EXPECT_EQ(run.status, 1) << path;
        EXPECT_EQ(run.err, note) << path;
    }
}
