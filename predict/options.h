// The command line of the prediction program quorel-predict: its options, its --help text and
// where its prediction files go.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace predict {

struct PredictOptions {
    // The name it runs under ("quorel-predict", or "secstruct predict" under the front door),
    // which its messages on standard error begin with.
    std::string program = "quorel-predict";
    std::string list;         // the protein list
    std::string weights_dir;  // directory of the weight files; empty: the current directory
    std::string config;       // run configuration for gain and decay_scale; empty: quorel.in
                              // in the weights directory
    std::optional<double> gain;
    std::optional<double> decay_scale;
    std::string format = "tsv";  // --format: the table of every residue, tsv or json
    std::string output_dir;     // directory of the prediction files; empty: the current directory
    bool skip_missing = false;  // predict the proteins whose files are there, name the others
    bool ignore_manifest = false;  // read the weight files without the model manifest
    bool help = false;
    // --fasta: predict the sequences of a FASTA file (profiles from psiblast, upstream files
    // from the upstream model); `list` is then not used.
    std::string fasta;
    std::string database;        // --db: the search's database; empty: the default one
    std::string search = "psiblast";  // --search: psiblast or mmseqs
    std::string upstream_model;  // --upstream-model; empty: the shipped one
    bool keep = false;           // --keep: keep the work folder
    bool force = false;          // --force: replace the results of another run in the output folder
    int jobs = 1;                // -j: searches at a time (mmseqs: its threads)
    // --chunk: records searched, predicted and written at a time (0: the search's batch with
    // mmseqs, 16 per job with psiblast).
    std::size_t chunk = 0;
    // --pairs: also each protein's H-bond matrix file NAME.hbm (from the predicted structure)
    // and its strand-pairing report NAME.sheetpair; --hbm-model: the matrix model (empty: the
    // shipped one).
    bool pairs = false;
    std::string hbm_model;
};

// The text of --help.
std::string predict_usage();

// Reads the arguments after the program name (`program`, the name it runs under). A wrong
// command line ends the run (Stop) with a message naming the fault and `wrong_line_status`.
PredictOptions parse_predict_command_line(const std::vector<std::string>& args,
                                          const std::string& program = "quorel-predict",
                                          int wrong_line_status = 1);

// File name of a protein's predictions: <output_dir>/<name>.pred, the name taken as a relative
// path without "." components.
std::string prediction_file_path(const PredictOptions& options, const std::string& name);

// Why a protein name cannot name a prediction file inside the output folder ("" when it can):
// an absolute name, a ".." component, a name that ends with "/", or a folder of it that is a
// symbolic link.
std::string protein_name_problem(const PredictOptions& options, const std::string& name);

}  // namespace predict
