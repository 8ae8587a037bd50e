/*
 * Makes a sequence profile for each query by one of two searches behind the ProfileSearch
 * interface: psiblast run per query against a database, or mmseqs run once per batch, with
 * psiblast then turning each alignment into a matrix. open_profile_search finds the programs,
 * settles the database and builds the search object. Both searches spread the queries over threads
 * that own a folder each, and pass results to the caller's sink by query index, from several
 * threads at once and in no fixed order. A query that fails gives a record with its failure text
 * instead of ending the run. Setting run.stop keeps further queries from starting.
 */
#include "fasta/profile_search.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>

#include <unistd.h>

#include "common/profile_file.h"
#include "common/stop.h"
#include "fasta/external_tools.h"
#include "fasta/profiles.h"

namespace fasta {

using secstruct::stop_run;

const char* search_kind_name(SearchKind kind) {
    return kind == SearchKind::mmseqs ? "mmseqs" : "psiblast";
}

// Leaves kind as it was when the name is unknown, so a caller's default survives a false return.
bool parse_search_kind(const std::string& name, SearchKind& kind) {
    if (name == "psiblast" || name == "mmseqs") {
        kind = name == "mmseqs" ? SearchKind::mmseqs : SearchKind::psiblast;
        return true;
    }
    return false;
}

namespace {

// The mmseqs search's settings (measured in docs/speed.md): three iterations at the highest
// sensitivity of the prefilter, up to 1000 hits a query.
const char* const kMmseqsIterations = "3";
const char* const kMmseqsSensitivity = "7.5";
const char* const kMmseqsMaxHits = "1000";
// Queries handed over at a time by callers that keep results per batch.
constexpr std::size_t kMmseqsBatch = 500;

// Messages given to stop_run end in a line end, while the failure text of a record is kept without
// one; this goes between the two.
std::string one_line(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// A file that cannot be opened gives an empty string, not a Stop.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void make_folder(const std::string& folder) {
    std::error_code error;
    // A folder that exists already is no error here, so thread folders can be used again by the
    // next batch.
    std::filesystem::create_directories(folder, error);
    if (error) {
        stop_run("write error: folder " + folder + " could not be made: " + error.message() + "\n");
    }
}

// A thread's own folder below the run's work folder, laid out for ProfileJob.
std::string thread_root(const SearchRun& run, std::size_t thread) {
    // With work "/w" or "/w/", thread 2 gets "/w/t2/". The number in the name keeps threads from
    // writing to each other's files.
    std::string root = run.work;
    if (!root.empty() && root.back() != '/') {
        root += '/';
    }
    root += "t" + std::to_string(thread) + "/";
    for (const char* sub : {"query", "blast", "new_prf", "msa"}) {
        make_folder(root + sub);
    }
    return root;
}

// The profile made at root/new_prf/NAME.mat, checked against the sequence, read and removed.
ProfileRecord take_profile(const std::string& root, const FastaRecord& query, bool hits) {
    // The letters are compared before the matrix is taken over, so a profile left from another
    // sequence under the same name cannot pass as this one. The matrix moves into the record as
    // text and its file goes, which keeps the folder small over a long run. A Stop from here is
    // caught by the search that called.
    ProfileRecord record;
    record.hits = hits;
    const std::string letters = secstruct::read_profile_file(root, query.name).letters();
    if (letters != query.sequence) {
        stop_run("the profile does not hold the record's sequence (" +
                 std::to_string(letters.size()) + " residues for " +
                 std::to_string(query.sequence.size()) + ")\n");
    }
    const std::string path = secstruct::profile_path(root, query.name);
    record.matrix = file_text(path);
    std::error_code error;
    std::filesystem::remove(path, error);
    return record;
}

// Runs `each(thread root, index)` for every index below `count`, `jobs` threads at a time, each
// with its own folder; stops handing out indexes once `stop` is set.
template <typename Each>
void for_each_query(std::size_t count, const SearchRun& run, const Each& each) {
    // The shared counter hands each index to one thread; a thread that finishes early takes the
    // next, so slow queries do not hold up the others.
    std::atomic<std::size_t> next{0};
    auto worker = [&](std::size_t thread) {
        std::string root;
        std::string fault;
        // A Stop must not leave the thread function, as that would end the whole program. The
        // fault is handed to each instead, which reports it for the queries this thread takes;
        // each must catch its own Stops for the same reason.
        try {
            root = thread_root(run, thread);
        } catch (const secstruct::Stop& stop) {
            fault = one_line(stop.message);
        }
        // The stop flag is read before each query, not during one. Indexes not handed out by then
        // get no call, so the caller must expect queries without a result.
        for (std::size_t k = next++; k < count && (run.stop == nullptr || *run.stop == 0);
             k = next++) {
            each(root, fault, k);
            std::error_code error;
            std::filesystem::remove_all(root + "blast", error);
            std::filesystem::create_directory(root + "blast", error);
        }
    };
    std::vector<std::thread> threads;
    // Three queries with 8 jobs start 3 threads, a jobs value of 0 or less still gives one, and no
    // queries start none.
    const std::size_t count_threads =
        std::min(count, static_cast<std::size_t>(std::max(run.jobs, 1)));
    for (std::size_t t = 0; t < count_threads; ++t) {
        threads.emplace_back(worker, t);
    }
    // The threads use this function's locals by reference, so all of them must end before it
    // returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Letters that BLAST programs read in a database name as separators or quoting.
bool blast_safe_name(const std::string& path) {
    return path.find_first_of(" \t\n\"'\\") == std::string::npos;
}

// The database files of `database` (its name, then "." and an extension) linked into `folder`
// under their own names (a database's files name one another); returns the name to give BLAST
// programs. A database whose own name has such letters cannot be given (makeblastdb cannot make
// one either): the run ends.
std::string linked_database(const std::string& database, const std::string& folder) {
    // The path is made absolute because a symbolic link with a relative target is resolved from
    // the link's own folder, not from the current one.
    const std::filesystem::path path = std::filesystem::absolute(database);
    const std::string name = path.filename().string();
    if (!blast_safe_name(name)) {
        stop_run("the database name " + name + " (of " + database +
                 ") holds a blank or a quote, which BLAST programs cannot take; rename its "
                 "files\n");
    }
    // The dot belongs to the prefix: for a database "db" the file "db.00.pin" is linked, while
    // "db2.pin" is not.
    const std::string base = name + ".";
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string file = entries->path().filename().string();
        if (file.size() > base.size() && file.compare(0, base.size(), base) == 0) {
            // The folder is joined as it stands and so must end in "/". It must also hold no entry
            // of this name, since symlink does not replace one.
            const std::string link = folder + file;
            if (::symlink(entries->path().c_str(), link.c_str()) != 0) {
                stop_run("write error: link " + link + " could not be made: " +
                         std::strerror(errno) + "\n");
            }
        }
    }
    return folder + name;
}

// Why the BLAST database named by --db cannot be searched ("" when it can, or when psiblast is
// to look for it in BLASTDB).
std::string blast_database_problem(const std::string& database) {
    std::error_code error;
    // A BLAST protein database shows itself by an alias file, by the index of a single volume, or
    // by the index of its first volume; one of them is enough.
    for (const char* extension : {".pal", ".pin", ".00.pin"}) {
        if (std::filesystem::exists(database + extension, error)) {
            return "";
        }
    }
    if (database.find('/') == std::string::npos) {
        return "";  // psiblast also looks for a bare name in the folders of BLASTDB
    }
    return "read error: the database " + database + " (--db) was not found: there is no " +
           database + ".pal, .pin or .00.pin; make it with makeblastdb -dbtype prot, or see "
           "'secstruct db --help'\n";
}

// Runs one psiblast search per query. After the constructor the object is not changed, so the
// worker threads can share its paths without a lock.
class PsiblastSearch final : public ProfileSearch {
  public:
    PsiblastSearch(std::string psiblast, std::string database, std::string described)
        : psiblast_(std::move(psiblast)), database_(std::move(database)),
          described_(std::move(described)) {
        // BLAST programs split a database name at blanks: a name with such letters is given as
        // links in a folder whose name has none, removed with the search.
        if (!blast_safe_name(database_)) {
            links_ = std::make_unique<WorkFolder>("/tmp", "secstruct-db-");
            database_ = linked_database(database_, links_->path());
        }
    }

    SearchKind kind() const override { return SearchKind::psiblast; }
    std::string description() const override { return described_; }
    // The largest size_t means no limit: the queries are independent, so nothing is gained by
    // cutting them into batches.
    std::size_t batch_size() const override { return static_cast<std::size_t>(-1); }

    void search(const std::vector<FastaRecord>& queries, const SearchRun& run,
                const ProfileSink& sink) const override {
        for_each_query(queries.size(), run,
                       [&](const std::string& root, const std::string& fault, std::size_t k) {
                           ProfileRecord record;
                           try {
                               if (!fault.empty()) {
                                   // Throwing the thread's fault here brings it to the catch
                                   // below, so that folder trouble and a failed psiblast are
                                   // reported in the same way.
                                   stop_run(fault);
                               }
                               ProfileJob job{psiblast_, database_, queries[k].name,
                                              queries[k].sequence, root};
                               // Hits are told from the source that make_profile returns; any
                               // source but psiblast is recorded as "no-hits", and the profile is
                               // still taken.
                               const bool hits = make_profile(job) == ProfileSource::psiblast;
                               record = take_profile(root, queries[k], hits);
                               record.source = hits ? "psiblast" : "no-hits";
                           } catch (const secstruct::Stop& stop) {
                               // Starts from a fresh record, so that nothing set before the
                               // failure goes out with the failure text.
                               record = ProfileRecord{};
                               record.failure = one_line(stop.message);
                           }
                           // Called for failures as well, so each query that was started is
                           // reported once. The index, not the order of the calls, says which
                           // query it is.
                           sink(k, std::move(record));
                       });
    }

  private:
    std::string psiblast_;
    std::string database_;
    std::string described_;
    std::unique_ptr<WorkFolder> links_;  // the database's links, when its name needs them
};

// The sequences of one aligned FASTA entry of result2msa (the query first), renamed s1, s2, ...:
// psiblast -in_msa wants every name once, and a hit may be the query itself.
std::string renamed_alignment(const std::string& text, std::size_t& sequences) {
    std::string out;
    sequences = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // mmseqs ends each database entry with a NUL byte, which would otherwise be left as a line
        // of its own or stick to the last sequence. A line that held just the NUL is empty after
        // this and is skipped.
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        if (line.empty()) {
            continue;
        }
        if (line[0] == '>') {
            // The count goes up before it is used: a query and one hit become ">s1" and ">s2" and
            // leave sequences at 2. The caller reads more than one as having hits, since the query
            // counts itself.
            out += ">s" + std::to_string(++sequences) + "\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

// Searches the whole batch in one mmseqs run that uses run.jobs threads itself, and then makes the
// matrices one query at a time on as many threads. The two phases follow each other, so they do
// not compete for the processors.
class MmseqsSearch final : public ProfileSearch {
  public:
    MmseqsSearch(std::string mmseqs, std::string psiblast, std::string database,
                 std::string described)
        : mmseqs_(std::move(mmseqs)), psiblast_(std::move(psiblast)),
          database_(std::move(database)), described_(std::move(described)) {}

    SearchKind kind() const override { return SearchKind::mmseqs; }
    std::string description() const override {
        return std::string("mmseqs (") + kMmseqsIterations + " iterations, -s " +
               kMmseqsSensitivity + ", up to " + kMmseqsMaxHits +
               " hits; PSSM by psiblast -in_msa) against " + described_;
    }
    // This is for callers that split their queries; search itself takes a list of any length as
    // one batch.
    std::size_t batch_size() const override { return kMmseqsBatch; }

    void search(const std::vector<FastaRecord>& queries, const SearchRun& run,
                const ProfileSink& sink) const override {
        // Returns before mmseqs is started, which would otherwise get an empty query file.
        if (queries.empty()) {
            return;
        }
        std::string batch = run.work;
        if (!batch.empty() && batch.back() != '/') {
            batch += '/';
        }
        batch += "batch/";
        // The alignment file of every query, by its name; empty when the batch failed.
        std::unordered_map<std::string, std::string> alignments;
        // A failed mmseqs step concerns every query of the batch. The text is kept and the loop
        // below still runs, so that each query started there gets its own failure record.
        std::string fault;
        try {
            alignments = search_batch(queries, run, batch);
        } catch (const secstruct::Stop& stop) {
            fault = one_line(stop.message);
        }
        // A stop during the batch also arrives as a fault. Leaving here keeps the queries from
        // being recorded as failed when they were just not finished, so the sink hears nothing of
        // them.
        if (run.stop != nullptr && *run.stop != 0) {
            return;
        }
        for_each_query(
            queries.size(), run,
            [&](const std::string& root, const std::string& thread_fault, std::size_t k) {
                const FastaRecord& query = queries[k];
                ProfileRecord record;
                try {
                    if (!fault.empty() || !thread_fault.empty()) {
                        // The batch's fault goes first: without alignments no query can succeed,
                        // whatever state the thread's folder is in.
                        stop_run(!fault.empty() ? fault : thread_fault);
                    }
                    const auto found = alignments.find(query.name);
                    // Guards against a name that the lookup file did not give back; the other
                    // queries of the batch go on.
                    if (found == alignments.end()) {
                        stop_run("mmseqs returned no alignment for the record\n");
                    }
                    std::size_t sequences = 0;
                    const std::string alignment =
                        renamed_alignment(file_text(found->second), sequences);
                    ProfileJob job{psiblast_, "", query.name, query.sequence, root};
                    // An alignment of one sequence is the query alone and carries no information
                    // from relatives, so the profile is made by the no-hits way and labelled so.
                    const bool hits = sequences > 1;
                    if (hits) {
                        profile_of_alignment(job, alignment);
                    } else {
                        make_no_hits_profile(job);
                    }
                    record = take_profile(root, query, hits);
                    record.source = hits ? "mmseqs" : "no-hits";
                } catch (const secstruct::Stop& stop) {
                    record = ProfileRecord{};
                    record.failure = one_line(stop.message);
                }
                sink(k, std::move(record));
            });
        std::error_code error;
        // The alignment files are read by the workers, so the folder can go only now that
        // for_each_query has joined them.
        std::filesystem::remove_all(batch, error);
    }

  private:
    // The whole batch through mmseqs: the queries' database, the search, the alignments, one
    // file each. Returns the file of every query by name.
    std::unordered_map<std::string, std::string> search_batch(
        const std::vector<FastaRecord>& queries, const SearchRun& run,
        const std::string& batch) const {
        std::error_code error;
        // Every batch uses the same file names, so what an earlier or broken-off batch left must
        // go first, or mmseqs could meet old results.
        std::filesystem::remove_all(batch, error);
        make_folder(batch);
        std::string fasta;
        for (const FastaRecord& query : queries) {
            // Written under name, not original_name: the lookup file is split at blanks further
            // down, and the map must be found again by query.name.
            fasta += ">" + query.name + "\n" + query.sequence + "\n";
        }
        if (!write_text_file(batch + "queries.fasta", fasta)) {
            stop_run("write error: file " + batch + "queries.fasta could not be written\n");
        }
        fasta.clear();
        const std::string threads = std::to_string(std::max(run.jobs, 1));
        const std::string log = batch + "mmseqs.log";
        // Runs one mmseqs step and throws when it fails, so a later step cannot start on
        // incomplete files. The stop flag is tested before each step; a step already running goes
        // on to its end.
        auto mmseqs = [&](std::vector<std::string> args, const std::string& what) {
            if (run.stop != nullptr && *run.stop != 0) {
                stop_run("stopped\n");
            }
            args.insert(args.begin(), mmseqs_);
            // Keeps the log to errors, since its last line is what the failure message quotes.
            args.insert(args.end(), {"-v", "1"});
            const int status = run_tool(args, log);
            if (status != 0) {
                stop_run("mmseqs " + tool_status_text(status) + " " + what + " (the batch of " +
                         std::to_string(queries.size()) + " records): " + last_line_of(log) +
                         "\n");
            }
        };
        // The steps depend on each other in this order: createdb makes q, search reads q and
        // writes res, result2msa needs both, and unpackdb splits its msa into files.
        mmseqs({"createdb", batch + "queries.fasta", batch + "q"}, "reading the queries");
        mmseqs({"search", batch + "q", database_, batch + "res", batch + "tmp", "--num-iterations",
                kMmseqsIterations, "-s", kMmseqsSensitivity, "--max-seqs", kMmseqsMaxHits,
                "--threads", threads},
               "searching " + database_);
        // Format mode 2 asks for aligned FASTA, the form that renamed_alignment reads.
        mmseqs({"result2msa", batch + "q", database_, batch + "res", batch + "msa",
                "--msa-format-mode", "2", "--threads", threads},
               "aligning the hits");
        make_folder(batch + "msa.d");
        // Name mode 0 calls each file by the entry's numeric key, not by the query's name, which
        // is why the lookup below is needed.
        mmseqs({"unpackdb", batch + "msa", batch + "msa.d", "--unpack-name-mode", "0"},
               "writing the alignments");
        // The queries' keys: q.lookup holds KEY, NAME and the file's number.
        std::unordered_map<std::string, std::string> alignments;
        std::ifstream lookup(batch + "q.lookup");
        for (std::string line; std::getline(lookup, line);) {
            std::istringstream fields(line);
            std::string key;
            std::string name;
            // A line "0 P1 0" maps P1 to msa.d/0; the third field is not read. When the lookup
            // cannot be opened the map stays empty, and each query then reports a missing
            // alignment.
            if (fields >> key >> name) {
                alignments[name] = batch + "msa.d/" + key;
            }
        }
        return alignments;
    }

    // root/new_prf/NAME.mat from the query's alignment (the query first, every line as long
    // as the query): psiblast's PSSM of the alignment, one iteration against the query alone.
    void profile_of_alignment(const ProfileJob& job, const std::string& alignment) const {
        // The file names come from the query's name inside the thread's own root, so no other
        // thread touches them. The matrix goes where take_profile looks for it next.
        const std::string query = job.root + "query/" + job.name + ".fasta";
        const std::string msa = job.root + "msa/" + job.name + ".fasta";
        const std::string matrix = job.root + "new_prf/" + job.name + ".mat";
        const std::string log = job.root + "blast/" + job.name + ".msa.log";
        if (!write_text_file(query, ">" + job.name + "\n" + job.sequence + "\n") ||
            !write_text_file(msa, alignment)) {
            stop_run("write error: a file in " + job.root + " could not be written\n");
        }
        std::error_code error;
        // A matrix left under this name would pass the exists test below even if psiblast wrote
        // none, so it goes first.
        std::filesystem::remove(matrix, error);
        const int status =
            run_tool({psiblast_, "-in_msa", msa, "-subject", query, "-num_iterations", "1",
                      "-out_ascii_pssm", matrix, "-out", job.root + "blast/" + job.name + ".out"},
                     log);
        // Removed before the status is looked at, so that a failed run does not leave its
        // alignment behind either.
        std::filesystem::remove(msa, error);
        if (status != 0) {
            stop_run("psiblast " + tool_status_text(status) +
                     " (the PSSM of mmseqs's alignment): " + last_line_of(log) + "\n");
        }
        // psiblast can end with status 0 and still write no matrix, so the status alone does not
        // prove success.
        if (!std::filesystem::exists(matrix, error)) {
            stop_run("psiblast wrote no PSSM of mmseqs's alignment: " + last_line_of(log) + "\n");
        }
    }

    std::string mmseqs_;
    std::string psiblast_;
    std::string database_;
    std::string described_;
};

}  // namespace

// Returns "" when nothing speaks against the database, else a message with its line end, ready for
// stop_run. For MMseqs2 the .dbtype file is looked for, as each of its databases has one; the
// contents are not checked.
std::string database_problem(SearchKind kind, const std::string& database) {
    if (kind == SearchKind::psiblast) {
        return blast_database_problem(database);
    }
    std::error_code error;
    if (!std::filesystem::exists(database + ".dbtype", error)) {
        return "--db " + database + " is no MMseqs2 database (no " + database +
               ".dbtype; make one with mmseqs createdb, and index it with mmseqs createindex)\n";
    }
    return "";
}

// Checks neither the program nor the database; a wrong path shows up as a failure of each query.
// open_profile_search makes those checks first.
std::unique_ptr<ProfileSearch> psiblast_search(const std::string& psiblast,
                                               const std::string& database,
                                               const std::string& described) {
    return std::make_unique<PsiblastSearch>(psiblast, database, described);
}

std::unique_ptr<ProfileSearch> mmseqs_search(const std::string& mmseqs, const std::string& psiblast,
                                             const std::string& database,
                                             const std::string& described) {
    return std::make_unique<MmseqsSearch>(mmseqs, psiblast, database, described);
}

std::unique_ptr<ProfileSearch> open_profile_search(SearchKind kind, const std::string& given,
                                                   const DatabaseSettings& settings,
                                                   const std::string& example_fasta,
                                                   const std::string& program, std::ostream& err) {
    // Looked for with either kind of search, since the mmseqs way also needs psiblast to compute
    // its matrices.
    const std::string psiblast = find_program("psiblast", settings.search_path);
    if (psiblast.empty()) {
        stop_run("psiblast was not found on PATH: it makes the profiles; install the Debian "
                 "package ncbi-blast+ (apt-get install ncbi-blast+)\n");
    }
    std::string mmseqs;
    if (kind == SearchKind::mmseqs) {
        mmseqs = find_program("mmseqs", settings.search_path);
        if (mmseqs.empty()) {
            stop_run("mmseqs was not found on PATH: it searches with --search mmseqs; install "
                     "the Debian package mmseqs2 (apt-get install mmseqs2)\n");
        }
    }
    std::string database = given;
    std::string described = given + " (--db)";
    if (given.empty()) {
        // The BLAST database is settled first even for mmseqs, because the MMseqs2 one is looked
        // for by its path and, if there is none, built from it.
        const DefaultDatabase blast = default_database(settings, example_fasta, program, err);
        database = blast.path;
        described = blast.description;
        if (kind == SearchKind::mmseqs) {
            std::optional<MmseqsDatabase> made = find_mmseqs_database(blast.path);
            if (!made) {
                err << program << ": making the MMseqs2 database of the default database's "
                    << "sequences (once per machine)\n"
                    << std::flush;
                // Built in the cache folder so that later runs can find it. After this, made holds
                // a database whether it was found or built, and its path and description replace
                // those of the BLAST one.
                made = build_mmseqs_database(blast.path, blast.description, cache_folder(settings),
                                             find_build_tools(settings.search_path),
                                             settings.threads, program, err);
            }
            database = made->path;
            described = made->description;
        }
    } else {
        // A database given by the user is tested before any query runs, so a mistyped path ends
        // the run once instead of failing record by record.
        const std::string problem = database_problem(kind, given);
        if (!problem.empty()) {
            stop_run(problem);
        }
    }
    std::unique_ptr<ProfileSearch> search =
        kind == SearchKind::mmseqs ? mmseqs_search(mmseqs, psiblast, database, described)
                                   : psiblast_search(psiblast, database, described);
    err << program << ": profiles from "
        << (kind == SearchKind::psiblast ? "psiblast against " : "") << search->description()
        << "\n"
        << std::flush;
    return search;
}

}  // namespace fasta
