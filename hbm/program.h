// The program sheetpair-hbm: `train` makes a model file from observed bridge partners,
// `predict` writes sheetpair's matrix files (see hbm_usage()).
#pragma once

#include <ostream>
#include <string>

#include "common/predictor_program.h"
#include "hbm/pair_training.h"
#include "hbm/training.h"

namespace hbm {

// The command line (predictor_program.h); `output` is the folder of the matrix files (empty:
// the current folder).
struct ProgramOptions : secstruct::PredictorCommand {
    TrainOptions training;
    std::string ss_file;  // predict: empty for the structure files dssp_data/NAME; train: empty
                          // for the observed strings of observed/NAME.bridges
    // train --kind network: the pair network (its seed, epochs, patience, batch and rate are
    // those of `training`, whose defaults --kind network changes); else the regression.
    bool network = false;
    PairTrainOptions pairs;
    int threads = 1;  // the pair network's threads (train and predict)
};

// The usage text of the program under the name `program` ("sheetpair-hbm", or
// "secstruct COMMAND" for the front door's command).
std::string hbm_usage(const std::string& program);

// The whole program under the name `program`: the body of its main (run_main) and of the front
// door's command. The name is the one --help and the messages show; the data root comes from
// the program's `environment`.
int hbm_program(const std::string& program, const secstruct::Arguments& args,
                const secstruct::Environment& environment);

// Reads the arguments after the program name; a wrong command line ends the run
// (secstruct::Stop) with a message naming the fault and `program`.
ProgramOptions parse_command_line(const std::string& program, const secstruct::Arguments& args);

// `train`: reads the lists and the chains under `root`, trains and saves the model file.
void run_train(const ProgramOptions& options, const std::string& root, std::ostream& out);

// `predict`: reads the model, the profile files under `root` and the secondary structure, and
// writes OUTPUT_DIR/NAME.hbm for every listed protein, all or none.
void run_predict(const ProgramOptions& options, const std::string& root, std::ostream& out);

}  // namespace hbm
