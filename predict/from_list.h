// The prediction program quorel-predict: applies the weights a training run left behind to the
// proteins of a list, writes one prediction file per protein and a summary of the accuracy
// measures over the residues whose class is known. Its command line is in options.h, the text
// of its outputs in writers.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "predict/options.h"
#include "predict/writers.h"
#include "common/environment.h"
#include "quorel/records.h"
#include "quorel/trained_model.h"

namespace predict {

// Exit status of a run that skipped proteins whose files are missing (--skip-missing).
inline constexpr int kSkippedStatus = 2;

// The protein list: one name a line, trailing blanks removed, blank lines passed over. A name
// that cannot name a prediction file inside the output folder, or that names the same file as
// an earlier one ("a" and "./a"), ends the run with a read error naming the line.
std::vector<std::string> read_protein_list(const std::string& path, const PredictOptions& options);

// Where the model of the options is (-w, --config, --gain, --decay-scale, --ignore-manifest;
// the FORT* names of `environment`), for quorel::load_trained_model.
quorel::ModelSource model_source(const PredictOptions& options,
                                const secstruct::Environment& environment);

// What the program of a protein list reads besides its options.
struct RunSettings {
    secstruct::Environment environment;
    std::string data_root = "./";  // the folder of dssp_data/, new_prf/ and uprout/, ending in "/"
    int32_t threads = 1;           // QUOREL_THREADS
};

// A protein's prediction from the networks' outputs for its rows (`rows` and `inputs` begin with
// its first row; letters.size() rows): the main and filter strings, the observed string from the
// rows' classes when `has_structure`, and the filter's outputs.
ProteinPrediction prediction_of(const std::string& name, const std::string& letters,
                                std::span<const quorel::RowPrediction> rows,
                                std::span<const quorel::FilinRow> inputs, bool has_structure);

// Per residue phi, psi and relative accessibility from the upstream predictor, for the tables:
// `values` as they are, or none when one lies outside [-180, 180], [-180, 180], [0, 1].
std::vector<std::array<double, 3>> checked_upstream_values(
    std::vector<std::array<double, 3>> values);

// The main network and then the filter network over every residue of the proteins `names`,
// read from their files under settings.data_root (the structure file optional) by the trainer's
// loader. A protein whose files end in a line that does not read, or that has no residues, ends
// the run (Stop). Warnings name `program`.
std::vector<ProteinPrediction> predict_proteins(const quorel::TrainedNetworks& model,
                                                const std::vector<std::string>& names,
                                                const RunSettings& settings,
                                                const std::string& program);

// The outputs of a prediction in options.output_dir: one prediction file per protein, the table
// of every residue (predictions.tsv, with a header line) and the three-state strings
// (predictions.fasta), all written as one group (each in full to a temporary file, then renamed
// over its name); then the summary on `out`. `origins` gives a protein's original name, profile
// source and line length (default: its name, "file", 60).
void write_predictions(const PredictOptions& options,
                       const std::vector<ProteinPrediction>& predictions,
                       const std::map<std::string, ProteinOrigin>& origins, std::ostream& out);

// The whole program on a protein list: the model (quorel::load_trained_model), the list
// (read_protein_list), predict_proteins and write_predictions. Every failure ends the run with a Stop before any prediction file is
// replaced. With skip_missing, proteins whose profile or upstream file is missing are left out
// and named on `err`; returns the exit status (0, or kSkippedStatus when any was left out).
int run_predict(const PredictOptions& options, const RunSettings& settings, std::ostream& out,
                std::ostream& err);

}  // namespace predict
