// What the two trainable predictors' programs (quorel-upstream, sheetpair-hbm) share:
//
//   PROGRAM train [options] -m MODEL LIST
//   PROGRAM predict -m MODEL [-o OUT] [options] LIST
//
// the command line in the shared grammar (command_line.h) with the options both read alike,
// the protein lists, the validation proteins held out of training, and the saved model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/command_line.h"
#include "common/data_root.h"
#include "common/program_frame.h"
#include "common/protein_list.h"

namespace secstruct {

// The training settings both predictors read from the same options: --seed, --epochs,
// --patience, --window and --batch. Each predictor's training options start from their own
// defaults.
struct TrainingSchedule {
    uint64_t seed = 1;  // of everything training draws
    int max_epochs = 1;
    int patience = 1;  // epochs without a lower validation loss before training stops
    int window = 1;    // odd
    int batch = 1;     // samples per training step
};

// A predictor's command line, read: the command and what both commands share.
struct PredictorCommand {
    enum class Command { help, train, predict };
    Command command = Command::help;
    std::string program;  // the name it runs under, which its warnings give
    std::string list;
    std::string model;
    // train
    std::string validation_list;  // empty: a share of LIST
    double validation_fraction = 0.1;
    // predict
    std::string output;  // -o: empty when not given
};

// Asked about every option that is none of the shared ones, for the command `train` (true) or
// predict (false): true when it took the option (and its value from the line).
using OwnOption = std::function<bool(CommandLine& line, bool train)>;

// Reads the arguments after the program's name into `command` and `schedule`. Options of both
// commands: -m/--model FILE; of train: --seed N, --epochs N, --patience N, --window N (odd, up
// to `max_window`), --batch N, --validation-list FILE, --validation-fraction F; of predict:
// -o/--output OUT; then the predictor's own. "-h"/"--help" anywhere asks for the usage (the
// command is then help). A wrong command line ends the run (Stop, status 1) with a message
// naming the fault and "Try 'PROGRAM --help'.".
void read_predictor_command_line(const std::string& program, const Arguments& args, int max_window,
                                 PredictorCommand& command, TrainingSchedule& schedule,
                                 const OwnOption& own_option);

// A predictor's options (derived from PredictorCommand, with its TrainingSchedule-derived
// `training`) read from the command line by read_predictor_command_line, `own` taking its own
// options.
template <class Options>
Options read_predictor_options(const std::string& program, const Arguments& args, int max_window,
                               bool (*own)(CommandLine& line, bool train, Options& options)) {
    Options options;
    read_predictor_command_line(
        program, args, max_window, options, options.training,
        [&options, own](CommandLine& line, bool train) { return own(line, train, options); });
    return options;
}

// `usage` with every `standalone` (the program's own name) read as `program`, the name it runs
// under ("secstruct COMMAND" under the front door).
std::string usage_named(std::string usage, const std::string& standalone,
                        const std::string& program);

// The body of a predictor's main (run_main) under the name `program` (the predictor's own, or
// "secstruct COMMAND"): reads the command line with `read`, then prints `usage` for help, or runs
// the command with the data root (of `environment`) and standard output.
template <class Options>
int run_predictor(const std::string& program, const Arguments& args,
                  const Environment& environment, const std::string& usage,
                  Options (*read)(const std::string& program, const Arguments& args),
                  void (*train)(const Options&, const std::string&, std::ostream&),
                  void (*predict)(const Options&, const std::string&, std::ostream&)) {
    const Options options = read(program, args);
    switch (options.command) {
        case PredictorCommand::Command::help:
            std::cout << usage;
            break;
        case PredictorCommand::Command::train:
            train(options, data_root(environment), std::cout);
            break;
        case PredictorCommand::Command::predict:
            predict(options, data_root(environment), std::cout);
            break;
    }
    return 0;
}

// The proteins of LIST and of the validation list (none when there is no validation list), read
// by read_protein_list (protein_list.h).
// A protein in both ends the run naming it and both lists.
struct ProteinLists {
    std::vector<std::string> training;
    std::vector<std::string> validation;
};
ProteinLists read_protein_lists(const PredictorCommand& command);

// The chains `read` gives for `names`, in their order: read(name) is a std::optional of a chain,
// empty for a protein left out.
template <class Read>
auto read_chains(const std::vector<std::string>& names, Read read) {
    using Chain = typename std::invoke_result_t<Read&, const std::string&>::value_type;
    std::vector<Chain> chains;
    for (const std::string& name : names) {
        auto chain = read(name);
        if (chain) {
            chains.push_back(std::move(*chain));
        }
    }
    return chains;
}

// The validation chains chosen from `count` loaded chains when no validation list is given:
// round(fraction x count) of them (at least 1 and at most count - 1 when fraction > 0 and
// count >= 2), drawn from the seed; indices in increasing order.
std::vector<std::size_t> validation_choice(std::size_t count, double fraction, uint64_t seed);

// Moves the chains validation_choice() picks from `training` to the end of `validation`, each
// list keeping its order.
template <class Chain>
void hold_out_validation(std::vector<Chain>& training, std::vector<Chain>& validation,
                         double fraction, uint64_t seed) {
    const std::vector<std::size_t> chosen = validation_choice(training.size(), fraction, seed);
    std::vector<Chain> rest;
    std::size_t next = 0;
    for (std::size_t k = 0; k < training.size(); ++k) {
        if (next < chosen.size() && chosen[next] == k) {
            validation.push_back(std::move(training[k]));
            ++next;
        } else {
            rest.push_back(std::move(training[k]));
        }
    }
    training = std::move(rest);
}

// Makes `folder` when it is not there yet (its parent must be). A folder that cannot be made ends
// the run (Stop): "write error: folder FOLDER could not be made: WHY".
void make_folder(const std::string& folder);

// The folder predict writes its folders in: the data root `root`, or `output` (-o) ended by a
// slash when given.
std::string output_root(const std::string& output, const std::string& root);

// Makes each of the folders `names` in `output_root` (which ends in a slash) when it is not there
// yet. An output root that is not a folder ends the run (Stop): "write error: the output folder
// OUTPUT_ROOT does not exist"; a folder that cannot be made as make_folder() does.
void make_output_folders(const std::string& output_root, const std::vector<std::string>& names);

// The same refusal of an output root that is not a folder, for a check before the work, so that a
// long prediction does not end in it.
void require_output_root(const std::string& output_root);

// Saves the model file text to command.model and reports it on `out`:
// "model: MODEL (TRAINED)".
void save_model(const PredictorCommand& command, const std::string& text,
                const std::string& trained, std::ostream& out);

}  // namespace secstruct
