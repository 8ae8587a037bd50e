// The prediction program quorel-predict: applies the weights a training run left behind to the
// proteins of a list, writes one prediction file per protein and a summary of the accuracy
// measures over the residues whose class is known. Its command line is in options.h, the text
// of its outputs in writers.h.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "predict/options.h"
#include "predict/writers.h"
#include "quorel/records.h"

namespace predict {

// Exit status of a run that skipped proteins whose files are missing (--skip-missing).
inline constexpr int kSkippedStatus = 2;

// The protein list: one name a line, trailing blanks removed, blank lines passed over. A name
// that cannot name a prediction file inside the output folder, or that names the same file as
// an earlier one ("a" and "./a"), ends the run with a read error naming the line.
std::vector<std::string> read_protein_list(const std::string& path, const PredictOptions& options);

// Reads the model (the network settings and both networks' weights, checked against the
// manifest unless options.ignore_manifest) into `state`, under the weights folder's read lock;
// ends the run (Stop) on a fault. Read once, it serves every predict_proteins.
void load_model(quorel::TrainerState& state, const PredictOptions& options);

// The main network and then the filter network over every residue of the proteins `names`,
// read from their files under state.data_root (the structure file optional); `state` holds a
// model read by load_model. A protein whose files end in a line that does not read, or that
// has no residues, ends the run (Stop). Warnings name `program`.
std::vector<ProteinPrediction> predict_proteins(quorel::TrainerState& state,
                                                const std::vector<std::string>& names,
                                                const std::string& program);

// The outputs of a prediction in options.output_dir: one prediction file per protein, the table
// of every residue (predictions.tsv, with a header line) and the three-state strings
// (predictions.fasta), all written as one group (each in full to a temporary file, then renamed
// over its name); then the summary on `out`. `origins` gives a protein's original name, profile
// source and line length (default: its name, "file", 60).
void write_predictions(const PredictOptions& options,
                       const std::vector<ProteinPrediction>& predictions,
                       const std::map<std::string, ProteinOrigin>& origins, std::ostream& out);

// The whole program on a protein list: load_model, the list (read_protein_list), predict_proteins
// and write_predictions. Every failure ends the run with a Stop before any prediction file is
// replaced. With skip_missing, proteins whose profile or upstream file is missing are left out
// and named on `err`; returns the exit status (0, or kSkippedStatus when any was left out).
int run_predict(quorel::TrainerState& state, const PredictOptions& options, std::ostream& out,
                std::ostream& err);

}  // namespace predict
