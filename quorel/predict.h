// The prediction program quorel-predict: applies the weights a training run left behind to the
// proteins of a list, writes one prediction file per protein and a summary of the accuracy
// measures over the residues whose class is known.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quorel/records.h"

namespace quorel {

struct PredictOptions {
    std::string list;         // the protein list
    std::string weights_dir;  // directory of the weight files; empty: the current directory
    std::string config;       // run configuration for gain and decay_scale; empty: quorel.in
                              // in the weights directory
    std::optional<double> gain;
    std::optional<double> decay_scale;
    std::string output_dir;     // directory of the prediction files; empty: the current directory
    bool skip_missing = false;  // predict the proteins whose files are there, name the others
    bool ignore_manifest = false;  // read the weight files without the model manifest
    bool help = false;
    // --fasta: predict the sequences of a FASTA file (profiles from psiblast, upstream files
    // from the upstream model); `list` is then not used.
    std::string fasta;
    std::string database;        // --db: psiblast database; empty: the default one
    std::string upstream_model;  // --upstream-model; empty: the shipped one
    bool keep = false;           // --keep: keep the work folder
    int jobs = 1;                // -j: psiblast runs at a time
    // --pairs: also each protein's H-bond matrix file NAME.hbm (from the predicted structure)
    // and its strand-pairing report NAME.sheetpair; --hbm-model: the matrix model (empty: the
    // shipped one).
    bool pairs = false;
    std::string hbm_model;
};

// Where a predicted protein came from, for the tables of all proteins.
struct ProteinOrigin {
    std::string original_name;  // the name the user gave (a FASTA record's name)
    std::string profile;        // how its profile was made ("file", "psiblast", "no-hits")
    std::size_t wrap = 60;      // line length of its string in the FASTA output (0: one line)
    std::string database;       // the database its profile was searched in ("": not searched)
};

// Names of the two tables of all proteins in the output folder.
inline constexpr const char* kPredictionsTable = "predictions.tsv";
inline constexpr const char* kPredictionsFasta = "predictions.fasta";

// Exit status of a run that skipped proteins whose files are missing (--skip-missing).
inline constexpr int kSkippedStatus = 2;

// The text of --help.
std::string predict_usage();

// Reads the arguments after the program name. A wrong command line ends the run (Stop)
// with a message naming the fault.
PredictOptions parse_predict_command_line(const std::vector<std::string>& args);

// File name of a protein's predictions: <output_dir>/<name>.pred, the name taken as a relative
// path without "." components.
std::string prediction_file_path(const PredictOptions& options, const std::string& name);

// Why a protein name cannot name a prediction file inside the output folder ("" when it can):
// an absolute name, a ".." component, a name that ends with "/", or a folder of it that is a
// symbolic link.
std::string protein_name_problem(const PredictOptions& options, const std::string& name);

// The protein list: one name a line, trailing blanks removed, blank lines passed over. A name
// that cannot name a prediction file inside the output folder, or that names the same file as
// an earlier one ("a" and "./a"), ends the run with a read error naming the line.
std::vector<std::string> read_protein_list(const std::string& path, const PredictOptions& options);

// Reads the model (the network settings and both networks' weights, checked against the
// manifest unless options.ignore_manifest) into `state`, under the weights folder's read lock;
// ends the run (Stop) on a fault. Read once, it serves every predict_proteins.
void load_model(TrainerState& state, const PredictOptions& options);

// What the networks gave for one protein.
struct ProteinPrediction {
    std::string name;
    bool has_structure = false;  // false: read without a structure file, no class known
    std::string letters;         // residue letters
    std::string main;            // class letters (H, E, C) of the main network
    std::string filter;          // ... of the filter network: the predicted three-state string
    std::string observed;        // true classes; empty when unknown
    std::vector<std::array<double, kOutputs>> filter_outputs;  // per residue: E, C, H
};

// The main network and then the filter network over every residue of the proteins `names`,
// read from their files under state.data_root (the structure file optional); `state` holds a
// model read by load_model. A protein whose files end in a line that does not read, or that
// has no residues, ends the run (Stop).
std::vector<ProteinPrediction> predict_proteins(TrainerState& state,
                                                const std::vector<std::string>& names);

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
int run_predict(TrainerState& state, const PredictOptions& options, std::ostream& out,
                std::ostream& err);

}  // namespace quorel
