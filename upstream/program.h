// The program quorel-upstream: `train` makes a model file from observed angles and areas,
// `predict` writes upstream files from profile files (see upstream_usage()).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "training.h"

namespace upstream {

struct ProgramOptions {
    enum class Command { help, train, predict };
    Command command = Command::help;
    std::string list;
    std::string model;
    // train
    TrainOptions training;
    std::string validation_list;         // empty: a share of LIST
    double validation_fraction = 0.1;
    // predict
    std::string output_root;  // empty: the data root
};

std::string upstream_usage();

// Reads the arguments after the program name; a wrong command line ends the run
// (secstruct::Stop) with a message naming the fault.
ProgramOptions parse_command_line(const std::vector<std::string>& args);

// The validation chains chosen from `count` loaded chains when no validation list is given:
// round(fraction x count) of them (at least 1 and at most count - 1 when fraction > 0 and
// count >= 2), drawn from the seed; indices in increasing order.
std::vector<std::size_t> validation_choice(std::size_t count, double fraction, uint64_t seed);

// `train`: reads the lists and the chains under `root`, trains and saves the model file.
void run_train(const ProgramOptions& options, const std::string& root, std::ostream& out);

// `predict`: reads the model and the profile files under `root` and writes
// OUTPUT_ROOT/uprout/NAME.uprout for every listed protein, all or none.
void run_predict(const ProgramOptions& options, const std::string& root, std::ostream& out);

}  // namespace upstream
