// quorel-predict --fasta: from the sequences of a FASTA file to their predictions. Each record
// becomes a protein of a work folder laid out as a data root (its profile new_prf/NAME.mat from
// the profile search, its upstream file uprout/NAME.uprout from the upstream model), and the proteins are
// then predicted as those of a protein list are (predict_proteins, write_predictions),
// with the same outputs. The stages pass records: every model is read once, every profile once,
// and --pairs takes the predicted strings and the matrices from memory.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/profile_file.h"
#include "fasta/databases.h"
#include "fasta/fasta_records.h"
#include "fasta/profile_search.h"
#include "predict/from_list.h"
#include "quorel/records.h"
#include "upstream/chains.h"
#include "upstream/model.h"

namespace predict {

// Exit status when some records could not be predicted (the others are written).
inline constexpr int kPartialStatus = kSkippedStatus;

// The fewest residues of a record that psiblast makes a profile for; a shorter record is named
// ("too short: 5 residues, at least 6 needed") and left out.
inline constexpr std::size_t kMinimumResidues = 6;
// A record of at least this many residues, each of them A, C, G, T, N or X (U is read as X) and
// at least half of them A, C, G or T, looks like nucleotides: it is named and left out.
inline constexpr std::size_t kNucleotideCheckResidues = 10;

// What every protein's inputs are made with.
struct InputSettings {
    const fasta::ProfileSearch* search = nullptr;  // makes the profiles
    const upstream::Model* upstream_model = nullptr;
    std::string root;  // the work folder, ending in "/"
    std::string program = "quorel-predict";  // the name its progress line gives
};

// The inputs made for one record.
struct ProteinInputs {
    std::string profile = "psiblast";  // where its profile came from (ProfileRecord::source)
    secstruct::Profile profile_read;   // the profile as read, for the H-bond matrix of --pairs
    std::string failure;    // empty when the inputs are complete
};

// The per-protein pipeline after the search: the record's profile (as the search returned it,
// written to settings.root + "new_prf/" + name + ".mat" and kept in `profile_read`) and its
// upstream file (settings.root + "uprout/" + name + ".uprout"). A failure is returned (never
// thrown), so the other records go on.
ProteinInputs make_protein_inputs(const fasta::FastaRecord& record, fasta::ProfileRecord&& profile,
                                  const InputSettings& settings);

// The whole program with --fasta. Before any search: reads the FASTA file, the models (trainer:
// options.weights_dir, else the shipped models' quorel/; upstream: options.upstream_model, else
// the shipped upstream.model; a missing folder is "models folder not found", a damaged file
// "is damaged"), opens the profile search (options.search: its tools, and options.database or its
// default database, open_profile_search, which names where it came from on `err`), takes the output
// folder's run lock (a second run into it is refused, naming the first) and refuses the run
// when an input is a file it would write or remove there, or when the folder holds results of
// another run (NAME.pred, .hbm, .sheetpair, predictions.tsv, predictions.fasta) and
// options.force is not given. Records too short for a profile or that look like nucleotides
// are named and left out. Then makes every other record's inputs, options.jobs at a time
// (the .pred files name the search's description), in a work folder inside the output folder
// (removed unless options.keep); predicts; and puts every result in place as one group (with
// --pairs, NAME.hbm and NAME.sheetpair too), the earlier run's other results removed with it.
// Each .pred file and predictions.tsv carry a line "# made by secstruct VERSION; models: ..."
// with the models' checksums. Records that fail are named on `err` at the end and the status is
// then kPartialStatus; a fault that stops every record ends the run (Stop) with nothing written
// in the output folder but the work folder's removal.
int run_fasta_predict(quorel::TrainerState& state, const PredictOptions& options,
                      const fasta::DatabaseSettings& database_settings, std::ostream& out,
                      std::ostream& err);

}  // namespace predict
