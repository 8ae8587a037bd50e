// The profile of one sequence from psiblast (the profile search's psiblast side, and its
// no-hits rule).
#pragma once

#include <string>

#include "fasta/external_tools.h"

namespace fasta {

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
// database (three iterations, the settings of workflows/make-inputs). When the search finds nothing,
// psiblast writes no PSSM; the sequence is then searched against itself alone, which gives the
// substitution matrix's scores for its own letters, and the result says so (no_hits). A failure
// (psiblast ends with another status than 0, or writes no PSSM) ends the run (Stop) with
// a message naming the protein and psiblast's last line of output.
ProfileSource make_profile(const ProfileJob& job);

// The no-hits rule alone: root/new_prf/NAME.mat from the sequence against itself (job.database
// unused). A failure ends the run (Stop).
void make_no_hits_profile(const ProfileJob& job);

}  // namespace fasta
