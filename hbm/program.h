// The program sheetpair-hbm: `train` makes a model file from observed bridge partners,
// `predict` writes sheetpair's matrix files (see hbm_usage()).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "training.h"

namespace hbm {

struct ProgramOptions {
    enum class Command { help, train, predict };
    Command command = Command::help;
    std::string list;
    std::string model;
    // train
    TrainOptions training;
    std::string validation_list;  // empty: a share of LIST
    double validation_fraction = 0.1;
    // predict
    std::string output_dir;  // empty: the current folder
    std::string ss_file;     // predict: empty for the structure files dssp_data/NAME; train:
                             // empty for the observed strings of observed/NAME.bridges
};

std::string hbm_usage();

// Reads the arguments after the program name; a wrong command line ends the run
// (secstruct::Stop) with a message naming the fault.
ProgramOptions parse_command_line(const std::vector<std::string>& args);

// `train`: reads the lists and the chains under `root`, trains and saves the model file.
void run_train(const ProgramOptions& options, const std::string& root, std::ostream& out);

// `predict`: reads the model, the profile files under `root` and the secondary structure, and
// writes OUTPUT_DIR/NAME.hbm for every listed protein, all or none.
void run_predict(const ProgramOptions& options, const std::string& root, std::ostream& out);

}  // namespace hbm
