// The profiles of many sequences into one folder, resumable: `secstruct profiles FASTA -o DIR`
// writes DIR/NAME.mat for every record through the profile search of quorel-predict --fasta
// (profile_search.h), so that a training set's profiles are made as a user's are.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace fasta {

class ProfileSearch;

struct ProfileSetOptions {
    std::string fasta;     // the records
    std::string output;    // the folder of the profiles
    const ProfileSearch* search = nullptr;  // makes the profiles
    // What the profiles depend on (ProfileSearch::description): kept in
    // OUTPUT/profiles.database so that profiles made against another database or by another
    // search never mix in.
    std::string database_description;
    int jobs = 1;
    std::string program = "secstruct profiles";  // names the messages
    // When standard error is not a terminal, the least time between two progress lines.
    std::chrono::seconds progress_interval{60};
};

// Exit status when some records could not be made (the others are written).
inline constexpr int kSomeProfilesFailed = 2;

// Makes OUTPUT/NAME.mat for every record of the FASTA file whose file is not there yet, in the
// search's batches (`jobs` searches or threads at a time), each checked against its sequence,
// written in a work folder and renamed into place when whole; a record without hits in the
// database also gets an empty marker OUTPUT/NAME.no-hits (written before its profile). One run at a time per folder (a lock); a
// run killed leaves no file that looks whole, and the next run goes on where it stopped.
// SIGINT and SIGTERM stop the run after the searches under way. Prints a closing summary on
// `err`; returns 0, kSomeProfilesFailed when some records failed (named on `err`), or the
// signal's status. A fault that stops every record ends the run (Stop).
int make_profile_set(const ProfileSetOptions& options, std::ostream& err);

}  // namespace fasta
