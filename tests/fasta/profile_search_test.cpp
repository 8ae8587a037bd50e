// The profile search behind predict and profiles, on a small database the test writes (the
// example sequences, as a BLAST database and as an MMseqs2 one, too small to be worth an index):
// both searches find a query that is in the database and none for a sequence without relatives,
// give that one the same no-hits profile, the psiblast search gives today's bytes, a record too
// short for a profile is named and the others go on, a 10,000-residue one gets its profile, and
// a killed batch leaves nothing that looks whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/stop.h"
#include "fasta/external_tools.h"
#include "fasta/profile_search.h"
#include "tests/support/files.h"
#include "tests/support/predict_runs.h"
#include "tests/support/run_program.h"
#include "tests/support/sequence_package.h"

namespace {

using test_support::file_text;
using test_support::ProgramResult;
using test_support::ProgramRun;
using test_support::TempDir;
using test_support::tool;
using test_support::write_file;

const std::string kExamples = std::string(SOURCE_MODELS) + "/example-sequences.fasta";

bool have_tools() {
    return !tool("psiblast").empty() && !tool("makeblastdb").empty() && !tool("mmseqs").empty();
}

// The first record of the example sequences (in the database).
fasta::FastaRecord first_example() {
    std::vector<std::string> warnings;
    return fasta::read_fasta(kExamples, warnings).front();
}

// A sequence no database holds: random letters from a fixed seed.
std::string made_up(std::size_t length, unsigned seed) {
    const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
    std::mt19937 random(seed);
    std::string sequence;
    for (std::size_t k = 0; k < length; ++k) {
        sequence += letters[random() % letters.size()];
    }
    return sequence;
}

struct Databases {
    std::string blast;
    std::string mmseqs;
};

Databases make_databases(const TempDir& dir) {
    std::filesystem::create_directories(dir / "db");
    Databases made{dir / "db/blast", dir / "db/mmseqs"};
    EXPECT_EQ(fasta::run_tool({tool("makeblastdb"), "-in", kExamples, "-dbtype", "prot", "-out",
                               made.blast},
                              dir / "db/log"),
              0);
    EXPECT_EQ(fasta::run_tool({tool("mmseqs"), "createdb", kExamples, made.mmseqs, "-v", "1"},
                              dir / "db/log"),
              0);
    return made;
}

// Every query's record, by index; a query handed over twice is a fault.
std::vector<fasta::ProfileRecord> search_all(const fasta::ProfileSearch& search,
                                             const std::vector<fasta::FastaRecord>& queries,
                                             const std::string& work) {
    std::vector<fasta::ProfileRecord> records(queries.size());
    std::vector<int> times(queries.size(), 0);
    std::mutex mutex;
    fasta::SearchRun run;
    run.work = work;
    run.jobs = 2;
    search.search(queries, run, [&](std::size_t k, fasta::ProfileRecord&& record) {
        const std::lock_guard<std::mutex> hold(mutex);
        records.at(k) = std::move(record);
        ++times.at(k);
    });
    EXPECT_EQ(times, std::vector<int>(queries.size(), 1));
    return records;
}

// psiblast's own output for a sequence, run as the profiles have always been made: three
// iterations against the database, or (no PSSM) the sequence against itself.
std::string psiblast_today(const TempDir& dir, const fasta::FastaRecord& query,
                           const std::string& database) {
    const std::string q = dir / ("today-" + query.name + ".fasta");
    const std::string matrix = dir / ("today-" + query.name + ".mat");
    write_file(q, ">" + query.name + "\n" + query.sequence + "\n");
    fasta::run_tool({tool("psiblast"), "-query", q, "-db", database, "-num_iterations", "3",
                     "-save_pssm_after_last_round", "-out_ascii_pssm", matrix, "-out",
                     dir / "today.out", "-num_threads", "1"},
                    dir / "today.log");
    if (!std::filesystem::exists(matrix)) {
        fasta::run_tool({tool("psiblast"), "-query", q, "-subject", q,
                         "-save_pssm_after_last_round", "-out_ascii_pssm", matrix, "-out",
                         dir / "today.out"},
                        dir / "today.log");
    }
    return file_text(matrix);
}

// The header and residue lines of a PSSM, without the closing statistics.
std::string residue_rows(const std::string& matrix) {
    return matrix.substr(0, matrix.find("\n\n", 1));
}

TEST(ProfileSearch, BothSearchesFindTheQueryInTheDatabaseAndAgreeOnTheNoHitsRule) {
    if (!have_tools()) {
        GTEST_SKIP() << "psiblast/makeblastdb (ncbi-blast+) or mmseqs (mmseqs2) not installed";
    }
    TempDir dir;
    const Databases db = make_databases(dir);
    const fasta::FastaRecord in_database = first_example();
    const std::vector<fasta::FastaRecord> queries{
        {"indb", "", "indb", in_database.sequence, 1, 0},
        {"nohit", "", "nohit", "MKVLAAGIVGLLLA", 3, 0},
        {"five", "", "five", "MKVLA", 5, 0},
        {"long", "", "long", made_up(10000, 11), 7, 0},
    };
    const auto psiblast = fasta::psiblast_search(tool("psiblast"), db.blast, "blast");
    const auto mmseqs = fasta::mmseqs_search(tool("mmseqs"), tool("psiblast"), db.mmseqs, "mm");
    EXPECT_EQ(psiblast->description(), "blast");
    EXPECT_NE(mmseqs->description().find("against mm"), std::string::npos);
    const auto by_psiblast = search_all(*psiblast, queries, dir / "work-psiblast");
    const auto by_mmseqs = search_all(*mmseqs, queries, dir / "work-mmseqs");

    // The long made-up sequence has chance hits for psiblast (a PSSM of the query alone), none
    // for mmseqs: its hits are not compared.
    struct Expected {
        bool made;
        int hits;  // 1, 0, or -1: either
    };
    const Expected expected[] = {{true, 1}, {true, 0}, {false, 0}, {true, -1}};
    for (std::size_t k = 0; k < queries.size(); ++k) {
        for (const auto* records : {&by_psiblast, &by_mmseqs}) {
            const fasta::ProfileRecord& record = (*records)[k];
            const std::string side =
                queries[k].name + (records == &by_psiblast ? " (psiblast)" : " (mmseqs)");
            EXPECT_EQ(record.failure.empty(), expected[k].made) << side << ": " << record.failure;
            EXPECT_EQ(record.matrix.empty(), !expected[k].made) << side;
            if (expected[k].hits >= 0) {
                EXPECT_EQ(record.hits, expected[k].hits == 1) << side;
            }
        }
    }
    EXPECT_EQ(by_psiblast[0].source, "psiblast");
    EXPECT_EQ(by_mmseqs[0].source, "mmseqs");
    EXPECT_EQ(by_mmseqs[1].source, "no-hits");
    // The hit's profile has psiblast's layout either way; psiblast's is today's bytes.
    EXPECT_NE(by_mmseqs[0].matrix.find("Last position-specific scoring matrix computed"),
              std::string::npos);
    EXPECT_EQ(by_psiblast[0].matrix, psiblast_today(dir, queries[0], db.blast));
    // Without hits both give the sequence against itself alone.
    EXPECT_EQ(by_psiblast[1].matrix, psiblast_today(dir, queries[1], db.blast));
    EXPECT_EQ(by_mmseqs[1].matrix, by_psiblast[1].matrix);
    // Without a homolog, the same scores and percentages either way (the closing statistics lines
    // differ).
    EXPECT_EQ(residue_rows(by_mmseqs[3].matrix), residue_rows(by_psiblast[3].matrix));
    // Too short for a profile: a message that says so.
    EXPECT_NE(by_mmseqs[2].failure.find("psiblast finds no hit even for the sequence against "
                                        "itself (5 residues"),
              std::string::npos)
        << by_mmseqs[2].failure;
    // The work folders hold no profile once the search is over.
    for (const char* work : {"work-psiblast", "work-mmseqs"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / work)) {
            EXPECT_NE(entry.path().extension(), ".mat") << entry.path();
        }
    }
}

TEST(ProfileSearch, AFailingBatchFailsEveryRecordAndAMissingDatabaseIsNamed) {
    if (!have_tools()) {
        GTEST_SKIP() << "psiblast/makeblastdb (ncbi-blast+) or mmseqs (mmseqs2) not installed";
    }
    TempDir dir;
    const std::vector<fasta::FastaRecord> queries{{"a", "", "a", made_up(50, 1), 1, 0},
                                                  {"b", "", "b", made_up(60, 2), 3, 0}};
    const auto mmseqs =
        fasta::mmseqs_search(tool("mmseqs"), tool("psiblast"), dir / "none", "none");
    for (const fasta::ProfileRecord& record : search_all(*mmseqs, queries, dir / "work")) {
        EXPECT_NE(record.failure.find("mmseqs ended with status"), std::string::npos)
            << record.failure;
        EXPECT_NE(record.failure.find("(the batch of 2 records)"), std::string::npos)
            << record.failure;
    }
    // A --db that is no MMseqs2 database ends the run before any search.
    fasta::DatabaseSettings settings;
    settings.search_path = test_support::search_path();
    std::ostringstream err;
    try {
        fasta::open_profile_search(fasta::SearchKind::mmseqs, dir / "none", settings, kExamples,
                                   "test", err);
        ADD_FAILURE() << "no stop";
    } catch (const secstruct::Stop& stop) {
        EXPECT_NE(stop.message.find("is no MMseqs2 database"), std::string::npos) << stop.message;
    }
}

// secstruct profiles --search mmseqs killed in the middle of a batch's search: no profile
// appears, and the rerun makes them all.
TEST(ProfileSearch, AKilledBatchLeavesNothingThatLooksWholeAndTheRerunFinishesIt) {
    if (!have_tools()) {
        GTEST_SKIP() << "psiblast/makeblastdb (ncbi-blast+) or mmseqs (mmseqs2) not installed";
    }
    TempDir dir;
    const Databases db = make_databases(dir);
    const fasta::FastaRecord in_database = first_example();
    write_file(dir / "in.fa", ">indb\n" + in_database.sequence + "\n>madeup\n" +
                                  made_up(80, 3) + "\n");
    // mmseqs that pauses before its search.
    write_file(dir / "bin/mmseqs", "#!/bin/sh\n[ \"$1\" = search ] && sleep 30\nexec " +
                                       tool("mmseqs") + " \"$@\"\n");
    ::chmod((dir / "bin/mmseqs").c_str(), 0755);
    ProgramRun run;
    run.program = SECSTRUCT_BINARY;
    run.args = {"profiles", dir / "in.fa", "-o", dir / "prf", "--search", "mmseqs",
                "--db=" + db.mmseqs, "-j", "2"};
    run.env["PATH"] = dir / "bin" + ":" + std::getenv("PATH");
    test_support::kill_after(run, dir / "prf/profiles.database", std::chrono::milliseconds(500));
    for (const auto& entry : std::filesystem::directory_iterator(dir / "prf")) {
        EXPECT_NE(entry.path().extension(), ".mat") << entry.path();
    }
    run.env["PATH"] = std::getenv("PATH");
    ProgramResult result = test_support::run_program(run);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("2 records: 2 made (1 without hits), 0 there already, 0 failed"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "prf/madeup.no-hits"));
    EXPECT_FALSE(std::filesystem::exists(dir / "prf/indb.no-hits"));
    // The psiblast search into the same folder is refused: its profiles would mix in.
    run.args = {"profiles", dir / "in.fa", "-o", dir / "prf", "--search", "psiblast",
                "--db=" + db.blast};
    result = test_support::run_program(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("were made against another database (mmseqs ("), std::string::npos)
        << result.err;
}

}  // namespace
