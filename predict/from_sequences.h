// quorel-predict --fasta: from the sequences of a FASTA file to their predictions. Each record's
// profile (from the profile search, its text read in memory) and upstream prediction (from the
// upstream model) are handed to the trainer's networks as records, which predict every residue
// (quorel::predict_rows); with --pairs the H-bond matrix and the strand pairs come from the
// profile and the predicted string. The program reads back nothing it writes: the files the
// search tools need lie in a private temporary folder, removed at the end, and the output folder
// receives the results alone (with --keep also a work folder of the profiles and upstream files
// made, a data root for quorel-predict LIST).
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "common/profile_file.h"
#include "fasta/databases.h"
#include "fasta/fasta_records.h"
#include "fasta/profile_search.h"
#include "predict/from_list.h"
#include "predict/upstream_stage.h"
#include "quorel/records.h"
#include "quorel/trained_model.h"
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
    const UpstreamStage* upstream = nullptr;  // the upstream predictor, of either kind
    // With --keep, the kept work folder (ending in "/"), which receives every profile
    // new_prf/NAME.mat and upstream file uprout/NAME.uprout; "" without.
    std::string kept;
    std::string program = "quorel-predict";  // the name its progress line gives
};

// The inputs made for one record.
struct ProteinInputs {
    std::string profile = "psiblast";  // where its profile came from (ProfileRecord::source)
    secstruct::Profile profile_read;   // the profile as read, for the H-bond matrix of --pairs
    std::vector<quorel::ResidueInputs> residues;  // what the networks read per residue
    // Per residue, the upstream predictor's phi, psi and relative accessibility for the tables.
    std::vector<std::array<double, 3>> upstream;
    // Per residue, the upstream values the pair network of --pairs reads (as the upstream file
    // holds them): sin phi, cos phi, sin psi, cos psi, relative area.
    std::vector<std::array<float, 5>> pair_upstream;
    // Per residue, the whole-chain network's eight states' probabilities; empty without it.
    std::vector<std::array<double, 8>> states;
    std::string failure;  // empty when the inputs are complete
};

// The per-protein pipeline after the search: the record's profile read from the text the search
// returned, its upstream prediction, and the residues' inputs from both (with --keep the profile
// and upstream files are also written to the kept work folder). A failure is returned (never
// thrown), so the other records go on.
ProteinInputs make_protein_inputs(const fasta::FastaRecord& record, fasta::ProfileRecord&& profile,
                                  const InputSettings& settings);

// The whole program with --fasta. Before any search: reads the FASTA file, the models (trainer:
// options.weights_dir, else the shipped models' quorel/; upstream: options.upstream_model, else
// the shipped chainnet.model when there is one, else upstream.model (UpstreamStage); a missing folder is "models folder not found", a damaged file
// "is damaged"), opens the profile search (options.search: its tools, and options.database or its
// default database, open_profile_search, which names where it came from on `err`), takes the output
// folder's run lock (a second run into it is refused, naming the first) and refuses the run
// when an input is a file it would write or remove there, or when the folder holds results of
// another run (NAME.pred, .hbm, .sheetpair, predictions.tsv, predictions.fasta, pairs.tsv, or the
// description .secstruct-run of an unfinished run with other settings) and options.force is not
// given. Records too short for a profile or that look like nucleotides are named and left out.
// Then goes a chunk of records at a time (options.chunk; default the search's batch with mmseqs,
// 16 per job with psiblast): makes the records' inputs, options.jobs at a time (the .pred files
// name the search's description), the search's files in a private folder of TMPDIR (with
// options.keep, in a work folder inside the output folder, which is kept); predicts; puts the
// chunk's NAME.pred, NAME.svg (with --pairs NAME.hbm and NAME.sheetpair too) in place as a group
// and appends its rows to the pending tables (with --pairs also the pair table pairs.tsv, or
// each protein's pairs in predictions.json), which are put in place at the end with index.html,
// the earlier run's other results removed with them. Before its first results the run writes its
// description .secstruct-run (removed when the results are complete); the same command started
// again after a stop goes on from the records written whole, reading their rows back from their
// NAME.pred (and their pairs from their NAME.hbm, which must give their NAME.sheetpair again),
// so that every file is what one uninterrupted run writes. With options.force an
// earlier set goes as a whole before the first chunk is put in place.
// Each .pred file and predictions.tsv carry a line "# made by secstruct VERSION; models: ..."
// with the models' checksums. Records that fail are named on `err` at the end and the status is
// then kPartialStatus; a fault that stops every record ends the run (Stop) with nothing written
// in the output folder; SIGINT or SIGTERM ends it (Stop) saying how many records are written.
int run_fasta_predict(const PredictOptions& options, const RunSettings& settings,
                      const fasta::DatabaseSettings& database_settings, std::ostream& out,
                      std::ostream& err);

}  // namespace predict
