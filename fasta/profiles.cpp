/*
 * Runs psiblast on one sequence and tells hits from no hits by whether a matrix file exists after
 * a run that ended with status 0. make_profile writes the query, clears any old matrix and
 * searches the database; if no matrix appears, it hands the same job to make_no_hits_profile. Both
 * routes leave their result at the same new_prf path, so the returned ProfileSource has to carry
 * which one produced it.
 */
#include "fasta/profiles.h"

#include <filesystem>

#include "common/stop.h"

namespace fasta {

using secstruct::stop_run;

const char* profile_source_name(ProfileSource source) {
    return source == ProfileSource::psiblast ? "psiblast" : "no-hits";
}

// The paths are plain concatenations, so job.root must end in a slash: root "w/" and name "p1"
// give "w/query/p1.fasta".
ProfileSource make_profile(const ProfileJob& job) {
    const std::string query = job.root + "query/" + job.name + ".fasta";
    const std::string matrix = job.root + "new_prf/" + job.name + ".mat";
    const std::string out = job.root + "blast/" + job.name + ".out";
    const std::string log = job.root + "blast/" + job.name + ".log";
    if (!write_text_file(query, ">" + job.name + "\n" + job.sequence + "\n")) {
        stop_run("write error: file " + query + " could not be written\n");
    }
    std::error_code error;
    // A matrix left by an earlier run would pass the exists test below and be taken for this
    // search's result, so it goes first.
    std::filesystem::remove(matrix, error);
    int status = run_tool({job.psiblast, "-query", query, "-db", job.database, "-num_iterations",
                           "3", "-save_pssm_after_last_round", "-out_ascii_pssm", matrix, "-out",
                           out, "-num_threads", "1"},
                          log);
    // The status is tested before the file, so that a failed run is not mistaken for a search
    // without hits.
    if (status != 0) {
        stop_run("psiblast " + tool_status_text(status) + ": " + last_line_of(log) + "\n");
    }
    if (std::filesystem::exists(matrix, error)) {
        return ProfileSource::psiblast;
    }
    make_no_hits_profile(job);
    return ProfileSource::no_hits;
}

void make_no_hits_profile(const ProfileJob& job) {
    // No hits: psiblast writes no PSSM. The sequence against itself alone gives the scores of the
    // substitution matrix for its letters (a copy of the query adds no information).
    const std::string query = job.root + "query/" + job.name + ".fasta";
    // The query is written again here because this function can also be called without
    // make_profile.
    const std::string matrix = job.root + "new_prf/" + job.name + ".mat";
    if (!write_text_file(query, ">" + job.name + "\n" + job.sequence + "\n")) {
        stop_run("write error: file " + query + " could not be written\n");
    }
    std::error_code error;
    std::filesystem::remove(matrix, error);
    // The ".alone" names keep the log and output of the database search from being overwritten.
    const std::string alone_log = job.root + "blast/" + job.name + ".alone.log";
    const int status = run_tool({job.psiblast, "-query", query, "-subject", query,
                       "-save_pssm_after_last_round", "-out_ascii_pssm", matrix, "-out",
                       job.root + "blast/" + job.name + ".alone.out"},
                      alone_log);
    if (status != 0) {
        stop_run("psiblast " + tool_status_text(status) + " (the sequence against itself, after no "
                 "hits in the database): " + last_line_of(alone_log) + "\n");
    }
    if (!std::filesystem::exists(matrix, error)) {
        stop_run("no profile: psiblast finds no hit even for the sequence against itself (" +
                 std::to_string(job.sequence.size()) +
                 " residues: too short or too simple for a profile)\n");
    }
}

}  // namespace fasta
