// Profiles from psiblast: finding and running the tools (no shell: an argument vector), the
// default database made on first use, and the profile of one sequence.
#pragma once

#include <string>
#include <vector>

namespace fasta {

// The path of an executable `name` on PATH; "" when there is none.
std::string find_program(const std::string& name);

// Runs the program `argv[0]` (a path) with the arguments, standard input from /dev/null, standard
// output and error into the file `log`, and waits for it. Returns its exit status, 128 + the
// signal that ended it, or -1 when it could not be started (errno set).
int run_tool(const std::vector<std::string>& argv, const std::string& log);

// The cache folder of made databases: $XDG_CACHE_HOME/secstruct, else $HOME/.cache/secstruct.
std::string cache_folder();

// The psiblast database made from the sequences of `fasta_file` (makeblastdb, -dbtype prot) in
// `cache`: made on first use into a new folder that is renamed into place when whole, under a
// lock (cache/databases.lock) so that runs at the same time wait for one another instead of
// making it twice. The folder's name holds the file's checksum: other sequences give another
// database. Returns the database's path (for psiblast -db). A fault ends the run (TrainerStop).
std::string made_database(const std::string& fasta_file, const std::string& makeblastdb,
                          const std::string& cache);

// How a profile was made.
enum class ProfileSource { psiblast, no_hits };
const char* profile_source_name(ProfileSource source);  // "psiblast", "no-hits"

struct ProfileJob {
    std::string psiblast;  // the program
    std::string database;
    std::string name;      // file name of the protein
    std::string sequence;
    std::string root;      // the work folder: query/, blast/ and new_prf/ below it
};

// Writes root/new_prf/NAME.mat, psiblast's ASCII PSSM of the sequence searched against the
// database (three iterations, the settings of tools/make-inputs). When the search finds nothing,
// psiblast writes no PSSM; the sequence is then searched against itself alone, which gives the
// substitution matrix's scores for its own letters, and the result says so (no_hits). A failure
// (psiblast ends with another status than 0, or writes no PSSM) ends the run (TrainerStop) with
// a message naming the protein and psiblast's last line of output.
ProfileSource make_profile(const ProfileJob& job);

}  // namespace fasta
