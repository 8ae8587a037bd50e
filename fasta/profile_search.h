// The profile search: the one place where a search tool turns sequences into the profiles the
// models read (psiblast's 20-column ASCII PSSM). Two searches sit behind it:
//
// - psiblast: every sequence searched on its own, three iterations against a BLAST database
//   (make_profile);
// - mmseqs: the whole batch searched at once against an indexed MMseqs2 database (mmseqs search,
//   three iterations), every query's hits made into an alignment (result2msa, aligned FASTA) and
//   that alignment into the PSSM by psiblast (-in_msa ALIGNMENT -subject QUERY, one iteration),
//   which gives the layout of the psiblast search.
//
// Both give a query without hits the same profile: the substitution matrix's scores of its own
// letters (psiblast, the sequence against itself alone). secstruct predict, quorel-predict
// --fasta and secstruct profiles (and through it workflows/make-training-set) search through
// here.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fasta/databases.h"
#include "fasta/fasta_records.h"

namespace fasta {

enum class SearchKind { psiblast, mmseqs };

// "psiblast", "mmseqs".
const char* search_kind_name(SearchKind kind);

// The search named `name` ("psiblast" or "mmseqs"); false when there is none of that name.
bool parse_search_kind(const std::string& name, SearchKind& kind);

// One sequence's profile, as the search returns it.
struct ProfileRecord {
    std::string matrix;   // the PSSM file's text (profile_path's file); empty on failure
    bool hits = false;    // false: the no-hits profile
    std::string failure;  // empty unless the profile could not be made (one line, no newline)
    // "psiblast", "mmseqs" or "no-hits", for predictions.tsv and the .pred header.
    std::string source;
};

// Called once per query as its profile is ready, from the search's threads (at the same time for
// different queries): `index` is the query's place in the batch.
using ProfileSink = std::function<void(std::size_t index, ProfileRecord&& record)>;

struct SearchRun {
    std::string work;  // a folder of this run's own (made when missing); files go below it
    int jobs = 1;      // threads (mmseqs) or searches at a time (psiblast)
    // Set by a signal handler: no new search starts once it is non-zero.
    const volatile std::sig_atomic_t* stop = nullptr;
};

class ProfileSearch {
  public:
    virtual ~ProfileSearch() = default;
    virtual SearchKind kind() const = 0;
    // What the profiles depend on, one line for .pred headers, predictions.tsv and
    // profiles.database: the database (psiblast; as it has always been written), or the search,
    // its settings and the database (mmseqs).
    virtual std::string description() const = 0;
    // How many queries a caller that keeps results per batch (secstruct profiles) hands over at
    // a time: a batch whose search is killed is searched again whole.
    virtual std::size_t batch_size() const = 0;
    // Makes the profile of every query and hands it to `sink` (every query once, unless the run
    // is stopped). A profile is checked against its query's sequence. A fault of one query is
    // its record's failure; a fault of the whole batch (the tool fails) is every unfinished
    // query's failure. Never throws Stop.
    virtual void search(const std::vector<FastaRecord>& queries, const SearchRun& run,
                        const ProfileSink& sink) const = 0;
};

// Why the database `database` given with --db cannot be searched by the search of `kind`, as a
// message ending in a newline; "" when it can (a bare BLAST name may be found in BLASTDB).
std::string database_problem(SearchKind kind, const std::string& database);

// The psiblast search against the BLAST database `database` (its description `described`).
std::unique_ptr<ProfileSearch> psiblast_search(const std::string& psiblast,
                                               const std::string& database,
                                               const std::string& described);

// The mmseqs search against the MMseqs2 database `database` (mmseqs createdb; an index made by
// mmseqs createindex is used when there), psiblast making the PSSMs.
std::unique_ptr<ProfileSearch> mmseqs_search(const std::string& mmseqs, const std::string& psiblast,
                                             const std::string& database,
                                             const std::string& described);

// The search of `kind` for a program: finds its tools on settings.search_path and its database
// (`given`, a --db path, else the default database of the search, made first when missing:
// default_database, default_mmseqs_database). Says which search and database on `err`, each
// line starting with `program`. A missing tool or database ends the run (Stop).
std::unique_ptr<ProfileSearch> open_profile_search(SearchKind kind, const std::string& given,
                                                   const DatabaseSettings& settings,
                                                   const std::string& example_fasta,
                                                   const std::string& program, std::ostream& err);

}  // namespace fasta
