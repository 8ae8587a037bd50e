// The psiblast databases of the sequence pipeline. The default one is made once per machine
// from the Swiss-Prot sequences that the Debian package metastudent-data ships (three BLAST
// databases, one per GO branch): their union, identical sequences merged, clustered at an
// identity level, in the cache folder. Without the package the default falls back to a database
// of the example sequences (made_database).
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "common/environment.h"

namespace fasta {

// The package and where it keeps its sequences: SOURCE/{BPO,MFO,CCO}/goasp.fasta.*.
inline constexpr const char* kSequencePackage = "metastudent-data";
inline constexpr const char* kSequencePackageFolder = "/usr/share/metastudent-data/dataset_201401";
inline constexpr const char* kSequenceSets[] = {"BPO", "MFO", "CCO"};
// The release of the sequences in that package (Swiss-Prot, January 2014).
inline constexpr const char* kSequenceRelease = "Swiss-Prot 2014_01";
// The default identity level of the made database, in percent.
inline constexpr int kDefaultIdentity = 50;

// Where databases come from and go, and where the tools that make them are found: from the
// program's environment (database_settings).
struct DatabaseSettings {
    std::string cache;   // $XDG_CACHE_HOME/secstruct, else $HOME/.cache/secstruct ("": neither)
    std::string source;  // $SECSTRUCT_SEQUENCE_SOURCE, else kSequencePackageFolder
    std::string search_path;  // $PATH ("" when unset), for find_program
    int threads = 1;          // mmseqs threads when a database is made
};
DatabaseSettings database_settings(const secstruct::Environment& environment);

// The cache folder of made databases; a run that needs it and has none ends (Stop).
std::string cache_folder(const DatabaseSettings& settings);

// The sequences a database is made from: a folder with the three BLAST databases.
struct SequenceSource {
    std::string folder;
    // The installed package's version when `folder` is the package's own, else "local-" and a
    // checksum of the files' names, sizes and times: the name of what the database holds.
    std::string version;
};

// The source in `folder`; nothing when one of its three databases is missing. The package's
// version is asked of dpkg-query, found on `search_path` (find_program).
std::optional<SequenceSource> find_sequence_source(const std::string& folder,
                                                   const std::string& search_path);

// A made database, as its folder's database.tsv describes it.
struct DatabaseInfo {
    std::string folder;
    std::string path;  // for psiblast -db: folder + "/sequences"
    std::string release;
    std::string version;
    int identity = 0;  // percent; 100: identical sequences merged, no clustering
    long long sequences = 0;
    long long residues = 0;
    // One line for outputs: "Swiss-Prot 2014_01 (metastudent-data 2.0.1-8) at 50% identity,
    // 140988 sequences, 56548331 residues: FOLDER/sequences".
    std::string description() const;
};

// The folder name of the database of `version` at `identity` percent:
// "swissprot-VERSION-idIDENTITY", characters other than letters, digits, '.', '-' and '+' as '_'.
std::string database_folder_name(const std::string& version, int identity);

// The database of `source` at `identity` in `cache` when it is whole (its description read),
// nothing otherwise.
std::optional<DatabaseInfo> find_made_database(const SequenceSource& source, int identity,
                                               const std::string& cache);

struct BuildTools {
    std::string blastdbcmd;
    std::string makeblastdb;
    std::string mmseqs;  // not needed at identity 100
};

// The tools found on `search_path` (find_program); a missing one is "". missing_tools_text names
// the missing ones and their Debian packages ("" when none is missing).
BuildTools find_build_tools(const std::string& search_path);
std::string missing_tools_text(const BuildTools& tools, int identity);

// Makes the database of `source` at `identity` (50, 90 or 100) in `cache` unless it is there:
// dumps the three databases (blastdbcmd), merges identical sequences (the first accession in
// order names them), clusters (mmseqs easy-linclust, --min-seq-id identity/100, -c 0.8;
// none at 100), makes the BLAST database (makeblastdb). Built in a new folder that is renamed
// into place when whole, under the cache's lock, so that runs at the same time wait for one
// another and a killed build leaves nothing that looks whole (its folder is removed by the next
// build). Progress lines go to `progress`, each starting with `program`. A fault ends the run
// (Stop).
DatabaseInfo build_sequence_database(const SequenceSource& source, int identity,
                                     const std::string& cache, const BuildTools& tools,
                                     int threads, const std::string& program,
                                     std::ostream& progress);

// The database that --fasta and `secstruct profiles` search without --db.
struct DefaultDatabase {
    std::string path;         // for psiblast -db
    std::string description;  // for outputs: what the profiles depend on
    bool example = false;     // the small database of the example sequences
};

// The default database: the one made from the sequence package at kDefaultIdentity, made first
// when the package is installed and the database is not there yet (saying so on `err`, each line
// starting with `program`); without the package, or without the tools that make it, the
// database of the example sequences `example_fasta`, with a warning that says how to get the
// real one. A fault ends the run (Stop).
DefaultDatabase default_database(const DatabaseSettings& settings, const std::string& example_fasta,
                                 const std::string& program, std::ostream& err);

// The MMseqs2 database of the sequences of a made BLAST database FOLDER/sequences (a database of
// build_sequence_database or made_database): FOLDER-mmseqs/sequences (mmseqs createdb), indexed
// (mmseqs createindex) when it holds at least kMmseqsIndexMinResidues residues, described by
// FOLDER-mmseqs/database.tsv. Made once, the same way as the BLAST one: under the cache's lock,
// in a folder renamed into place when whole. The index takes about kMmseqsIndexFixedMB MB and
// kMmseqsIndexBytesPerResidue bytes a residue on disk (measured: 1,343 MB for Swiss-Prot at 50%,
// 859 MB for 97 sequences), and a search maps it into memory; a smaller database is searched
// without one (an index would cost its fixed part for no gain).
inline constexpr long long kMmseqsIndexMinResidues = 5000000;
inline constexpr long long kMmseqsIndexFixedMB = 860;
inline constexpr long long kMmseqsIndexBytesPerResidue = 9;
struct MmseqsDatabase {
    std::string path;         // FOLDER-mmseqs/sequences, for mmseqs search
    std::string description;  // the BLAST database's, and this path
};

// The MMseqs2 database of the BLAST database `blast_path` when it is whole, nothing otherwise.
std::optional<MmseqsDatabase> find_mmseqs_database(const std::string& blast_path);

// Makes it unless it is there (blastdbcmd dumps the sequences, mmseqs makes the database and its
// index with `threads` threads); the disk and memory it needs and then takes are said on
// `progress`, each line starting with `program`. A fault ends the run (Stop).
MmseqsDatabase build_mmseqs_database(const std::string& blast_path,
                                     const std::string& blast_description, const std::string& cache,
                                     const BuildTools& tools, int threads,
                                     const std::string& program, std::ostream& progress);

// The psiblast database made from the sequences of `fasta_file` (makeblastdb, -dbtype prot) in
// `cache`, the same way (under the lock, renamed into place when whole). The folder's name holds
// the file's checksum: other sequences give another database. Returns the database's path.
std::string made_database(const std::string& fasta_file, const std::string& makeblastdb,
                          const std::string& cache);

}  // namespace fasta
