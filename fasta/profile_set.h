// The profiles of many sequences into one folder, resumable: `secstruct profiles FASTA -o DIR`
// writes DIR/NAME.mat for every record, each with the settings and the no-hits rule of
// quorel-predict --fasta, so that a training set's profiles are made as a user's are.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace fasta {

struct ProfileSetOptions {
    std::string fasta;     // the records
    std::string output;    // the folder of the profiles
    std::string psiblast;  // the program
    std::string database;  // psiblast -db
    // What the database is (DatabaseInfo::description, or the --db path): kept in
    // OUTPUT/profiles.database so that profiles made against another database never mix in.
    std::string database_description;
    int jobs = 1;
    std::string program = "secstruct profiles";  // names the messages
    // When standard error is not a terminal, the least time between two progress lines.
    std::chrono::seconds progress_interval{60};
};

// Exit status when some records could not be made (the others are written).
inline constexpr int kSomeProfilesFailed = 2;

// Makes OUTPUT/NAME.mat for every record of the FASTA file whose file is not there yet, `jobs`
// at a time, each made in a work folder and renamed into place when whole and checked against
// its sequence; a record without hits in the database also gets an empty marker
// OUTPUT/NAME.no-hits (written before its profile). One run at a time per folder (a lock); a
// run killed leaves no file that looks whole, and the next run goes on where it stopped.
// SIGINT and SIGTERM stop the run after the searches under way. Prints a closing summary on
// `err`; returns 0, kSomeProfilesFailed when some records failed (named on `err`), or the
// signal's status. A fault that stops every record ends the run (Stop).
int make_profile_set(const ProfileSetOptions& options, std::ostream& err);

}  // namespace fasta
