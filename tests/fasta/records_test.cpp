// FASTA records, in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stop.h"
#include "fasta/fasta_records.h"

namespace {

using fasta::FastaRecord;
using fasta::parse_fasta;
using secstruct::Stop;

// In-process tests of the FASTA parser and the predict command line, with no program started and
// no file read. Parser input is passed as text along with a file name that serves in messages. Bad
// input and bad options both surface as a thrown Stop, whose message the tests search for a
// telling part. Input that can be repaired is returned as records, with what was changed described
// in the caller's list of warnings.
std::string refusal(const std::string& text) {
    std::vector<std::string> warnings;
    try {
        parse_fasta(text, "in.fa", warnings);
    } catch (const Stop& stop) {
        return stop.message;
    }
    return "accepted";
}

TEST(FastaRecords, BadInputIsRefusedNamingTheFileLineAndRecord) {
    // The line named depends on the fault: a record without a sequence is reported at its header,
    // a bad character at the line that holds it. Names end at the first blank, so "a" and "a y"
    // clash. A "*" may close a sequence but not be followed by letters, on the same line or the
    // next. Digits, blanks and a "*" alone leave no sequence.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "in.fa holds no FASTA record"},
        {"\n  \n\r\n", "in.fa holds no FASTA record"},
        {"\xEF\xBB\xBF", "in.fa holds no FASTA record"},
        {"MKV\n>a\nMKV\n", "in.fa, line 1: text before the first record"},
        {">a\nMKV\n> \nMKV\n", "in.fa, line 3: the record has no name"},
        {">a\n>b\nMKV\n", "in.fa, line 1: record a has no sequence"},
        {">a\nMKV\n>b\n\n", "in.fa, line 3: record b has no sequence"},
        {">a\n123 *\n", "in.fa, line 1: record a has no sequence"},
        {">a\nMKV\n>b x\nMKV\n>a y\nMKV\n",
         "in.fa, line 5: record a has the same name as the record of line 1"},
        {">a\nMK-V\n", "in.fa, line 2: record a holds the character \"-\""},
        {">a\nMK.V\n", "in.fa, line 2: record a holds the character \".\""},
        {">a\nMK*V\n", "in.fa, line 2: record a holds the character \"*\""},
        {">a\nMKV*\nLLL\n", "in.fa, line 3: record a goes on after a \"*\""},
        {">a\nMK\xC3\xA9V\n", "in.fa, line 2: record a holds the byte 0xC3, which is not an"},
    };
    for (const auto& [text, message] : cases) {
        const std::string got = refusal(text);
        // This also catches input that was wrongly accepted, since "accepted" does not contain the
        // prefix.
        EXPECT_NE(got.find("read error: "), std::string::npos) << got;
        EXPECT_NE(got.find(message), std::string::npos) << "input: " << text << "\ngot: " << got;
    }
}

TEST(FastaRecords, LettersAreCleanedWithOneWarningNamingTheRecord) {
    std::vector<std::string> warnings;
    const std::vector<FastaRecord> records = parse_fasta(
        "\xEF\xBB\xBF>plain first record\r\nMKVL\r\nAAGG\r\nWY\r\n"
        ">odd\n  1 mkBz uOjX  \n 11 acde*\n",
        "in.fa", warnings);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].original_name, "plain");
    EXPECT_EQ(records[0].name, "plain");
    EXPECT_EQ(records[0].sequence, "MKVLAAGGWY");
    EXPECT_EQ(records[0].wrap, 4u);
    EXPECT_EQ(records[0].line, 1);
    // The six X come from B, z, u, O, j and X. Just the first five are counted as replaced,
    // because X was already X.
    EXPECT_EQ(records[1].sequence, "MKXXXXXXACDE");
    EXPECT_EQ(records[1].wrap, 8u);
    ASSERT_EQ(warnings.size(), 1u);
    // Nine lower-case letters are m, k, z, u, j and a, c, d, e. Blanks at the ends of a line are
    // not counted: "1 mkBz uOjX" gives 3 and "11 acde*" gives 3, so 6 in total.
    EXPECT_EQ(warnings[0],
              "record odd (line 5): 9 lower-case letters read as upper case; 5 letters outside "
              "the 20 amino acids read as X (B 1, J 1, O 1, U 1, Z 1); 6 digits or blanks left "
              "out; the \"*\" at its end dropped");
}

TEST(FastaRecords, UnsafeNamesGetDistinctSafeNamesAndAreNamedInWarnings) {
    std::vector<std::string> warnings;
    const std::vector<FastaRecord> records = parse_fasta(
        ">sp:P1:X\nM\n>sp_P1_X\nM\n>../etc/passwd\nM\n>.hidden\nM\n>-opt\nM\n>a/b\nM\n>\xC3\xA9\nM\n",
        "in.fa", warnings);
    std::vector<std::string> names;
    for (const FastaRecord& r : records) {
        names.push_back(r.name);
    }
    // sp_P1_X is safe as it stands and keeps its name although it comes second, so the record
    // before it takes the suffix _2. A leading dot or dash is replaced but a later dot stays, as
    // in "_._etc_passwd". The two bytes of the last name become two underscores.
    EXPECT_EQ(names, (std::vector<std::string>{"sp_P1_X_2", "sp_P1_X", "_._etc_passwd",
                                               "_hidden", "_opt", "a_b", "__"}));
    // Seven records but six warnings, as the name that was already safe gets none.
    ASSERT_EQ(warnings.size(), 6u);
    EXPECT_EQ(warnings[0],
              "record sp:P1:X (line 1) is not a safe file name: its files are named sp_P1_X_2");
    EXPECT_EQ(fasta::safe_name(std::string(300, 'a')).size(), 100u);
}

TEST(FastaRecords, AVeryLongSequenceKeepsItsLineLength) {
    std::string text = ">long\n";
    for (int k = 0; k < 800; ++k) {
        // 800 lines of 60 equal letters make 48000 residues, with the letter changing from line to
        // line through the 20 amino acids.
        text += std::string(60, "ACDEFGHIKLMNPQRSTVWY"[k % 20]) + "\n";
    }
    std::vector<std::string> warnings;
    const std::vector<FastaRecord> records = parse_fasta(text, "in.fa", warnings);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sequence.size(), 48000u);
    EXPECT_EQ(records[0].wrap, 60u);
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
