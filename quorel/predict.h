// The prediction program quorel-predict: applies the weights a training run left behind to the
// proteins of a list, writes one prediction file per protein and a summary of the accuracy
// measures over the residues whose class is known.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "records.h"

namespace quorel {

struct PredictOptions {
    std::string list;         // the protein list
    std::string weights_dir;  // directory of the weight files; empty: the current directory
    std::string config;       // run configuration for gain and decay_scale; empty: quorel.in
                              // in the weights directory
    std::optional<double> gain;
    std::optional<double> decay_scale;
    std::string output_dir;  // directory of the prediction files; empty: the current directory
    bool help = false;
};

// The text of --help.
std::string predict_usage();

// Reads the arguments after the program name. A wrong command line ends the run (TrainerStop)
// with a message naming the fault.
PredictOptions parse_predict_command_line(const std::vector<std::string>& args);

// File name of a protein's predictions: <output_dir>/<name>.pred.
std::string prediction_file_path(const PredictOptions& options, const std::string& name);

// The whole program: the network settings, both networks' weights, the protein list and the
// per-protein files under state.data_root; the main network and then the filter network over
// every residue; the prediction files (each written in full to a temporary file and then renamed
// over its name, all only after every protein has been predicted); the summary on `out`.
// Every failure ends the run with TrainerStop before any prediction file is replaced.
void run_predict(TrainerState& state, const PredictOptions& options, std::ostream& out);

}  // namespace quorel
