// The program quorel-upstream: `train` makes a model file from observed angles and areas,
// `predict` writes upstream files from profile files (see upstream_usage()).
#pragma once

#include <ostream>
#include <string>

#include "common/predictor_program.h"
#include "upstream/training.h"

namespace upstream {

// The command line (predictor_program.h); `output` is the folder under which uprout/ is written
// (empty: the data root).
struct ProgramOptions : secstruct::PredictorCommand {
    TrainOptions training;
};

// The usage text of the program under the name `program` ("quorel-upstream", or
// "secstruct COMMAND" for the front door's command).
std::string upstream_usage(const std::string& program);

// The whole program under the name `program`: the body of its main (run_main) and of the front
// door's command. The name is the one --help and the messages show; the data root comes from
// the program's `environment`.
int upstream_program(const std::string& program, const secstruct::Arguments& args,
                     const secstruct::Environment& environment);

// Reads the arguments after the program name; a wrong command line ends the run
// (secstruct::Stop) with a message naming the fault and `program`.
ProgramOptions parse_command_line(const std::string& program, const secstruct::Arguments& args);

// `train`: reads the lists and the chains under `root`, trains and saves the model file.
void run_train(const ProgramOptions& options, const std::string& root, std::ostream& out);

// `predict`: reads the model and the profile files under `root` and writes
// OUTPUT_ROOT/uprout/NAME.uprout for every listed protein, all or none.
void run_predict(const ProgramOptions& options, const std::string& root, std::ostream& out);

}  // namespace upstream
