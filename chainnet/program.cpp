#include "chainnet/program.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "chainnet/inputs.h"
#include "chainnet/model.h"
#include "chainnet/training.h"
#include "common/checksum.h"
#include "common/command_line.h"
#include "common/data_root.h"
#include "common/predictor_program.h"
#include "common/protein_list.h"
#include "common/safe_save.h"
#include "common/stop.h"
#include "upstream/network.h"

namespace chainnet {

using secstruct::stop_run;

namespace {

const char* const kUsage =
    "Usage: chainnet train [options] -m MODEL LIST\n"
    "       chainnet predict -m MODEL [-o ROOT] [--threads N] LIST\n"
    "       chainnet evaluate -m MODEL [--threads N] LIST\n"
    "\n"
    "A network that reads each protein's whole chain at once (a dilated residual 1-D\n"
    "convolutional network) and predicts per residue the backbone angles phi and psi, the\n"
    "relative accessible surface area and the eight DSSP states, from the profile file, the\n"
    "residue letters and the profile's depth.\n"
    "\n"
    "train: learns from the proteins of LIST (one name a line) that have an observed file\n"
    "observed/NAME.uprout under the data root (a protein without one is skipped with a\n"
    "warning), their profile files new_prf/NAME.mat and, for the states, observed/NAME.bridges;\n"
    "writes the model file MODEL. A checkpoint is saved after every epoch; a run that finds\n"
    "one made with the same settings resumes from it, to the same model.\n"
    "  -m, --model FILE             the model file to write (required)\n"
    "      --seed N                 seed of the initial weights and of the order of the\n"
    "                               chains (default 1)\n"
    "      --epochs N               most epochs (default 100)\n"
    "      --patience N             stop after N epochs without a better validation epoch\n"
    "                               (default 10)\n"
    "      --stop-on WHAT           what makes an epoch better and its model the one kept:\n"
    "                               loss (default: a lower validation loss) or q3 (a\n"
    "                               higher validation Q3)\n"
    "      --validation-list FILE   the proteins held out for early stopping (none of them\n"
    "                               may be in LIST)\n"
    "      --validation-fraction F  without a validation list: the share of the proteins of\n"
    "                               LIST held out, drawn from the seed (default 0.1; 0 trains\n"
    "                               all epochs on all proteins)\n"
    "      --blocks N               residual blocks (default 10)\n"
    "      --channels N             channels of every block (default 128)\n"
    "      --kernel N               convolution width, odd (default 5)\n"
    "      --batch N                chains per training step (default 8)\n"
    "      --rate X                 step size (default 0.001)\n"
    "      --rate-patience N        halve the step size after every N epochs in a row\n"
    "                               without a better one (default 0: never)\n"
    "      --weight-decay X         decoupled weight decay: before each step the\n"
    "                               convolutions' weights (not the biases) are multiplied\n"
    "                               by 1 - step size x X (default 0)\n"
    "      --dropout P              in training, the share of each block's first\n"
    "                               convolution's outputs set to 0, drawn from the seed,\n"
    "                               the epoch and the step (default 0)\n"
    "      --threads N              threads of the network's operations (default 1)\n"
    "      --checkpoint FILE        the checkpoint (default MODEL.checkpoint); removed when\n"
    "                               the model is saved\n"
    "      --stop-after N           end the run after epoch N, keeping the checkpoint (to\n"
    "                               spread training over several runs)\n"
    "\n"
    "predict: writes ROOT/uprout/NAME.uprout (the upstream file, as quorel-upstream predict\n"
    "writes it) and ROOT/ss8/NAME.ss8 (the eight states' probabilities) for every protein of\n"
    "LIST from its profile file under the data root, all files or none.\n"
    "  -m, --model FILE             the model file to use (required); given more than once\n"
    "                               (predict, evaluate), the models' outputs are averaged\n"
    "  -o, --output ROOT            folder under which uprout/ and ss8/ are written (default:\n"
    "                               the data root); they are made when missing\n"
    "\n"
    "evaluate: prints phi and psi mean absolute errors, the relative area's correlation, Q3\n"
    "and Q8 on the proteins of LIST against their observed files, for all of them and\n"
    "separately for those whose profile found no hits (new_prf/NAME.no-hits) and the rest.\n"
    "\n"
    "  -h, --help                   show this text\n"
    "      --version                show the program's version\n"
    "\n"
    "Environment:\n"
    "  QUOREL_DATA_ROOT  folder holding new_prf/ and observed/ (default: the current folder)\n"
    "\n"
    "Exit status: 0 on success, 1 on any failure (no model or prediction is then written).\n";

enum class Command { help, train, predict, evaluate };

struct Options {
    Command command = Command::help;
    std::string program;
    std::string model;
    std::vector<std::string> models;  // predict, evaluate: every -m, averaged
    std::string list;
    std::string output;
    std::string validation_list;
    double validation_fraction = 0.1;
    TrainOptions training;
    bool checkpoint_given = false;
};

Options parse(const std::string& program, const secstruct::Arguments& args) {
    Options options;
    options.program = program;
    secstruct::CommandLine line(program,
                                secstruct::Arguments(args.begin() + (args.empty() ? 0 : 1), args.end()));
    if (args.empty()) {
        line.error("a command is needed: train, predict or evaluate");
    }
    const std::string& name = args[0];
    if (name == "-h" || name == "--help") {
        return options;
    }
    if (name == "train") {
        options.command = Command::train;
    } else if (name == "predict") {
        options.command = Command::predict;
    } else if (name == "evaluate") {
        options.command = Command::evaluate;
    } else {
        line.error("unknown command \"" + name + "\": train, predict or evaluate");
    }
    const bool train = options.command == Command::train;
    TrainOptions& t = options.training;
    const auto whole = [&line](long long low, long long high) {
        return static_cast<int>(line.whole(line.value(), low, high));
    };
    while (line.next()) {
        if (line.is_help()) {
            options.command = Command::help;
            return options;
        }
        if (!line.is_option()) {
            if (!options.list.empty()) {
                line.error("one protein list only: \"" + options.list + "\" and \"" + line.arg() +
                           "\"");
            }
            options.list = line.arg();
        } else if (line.is("-m", "--model")) {
            if (train && !options.model.empty()) {
                line.error("train writes one model: -m " + options.model + " and -m " +
                           line.value());
            }
            options.model = line.value();
            options.models.push_back(options.model);
        } else if (line.is("--threads")) {
            t.threads = whole(1, 256);
        } else if (options.command == Command::predict && line.is("-o", "--output")) {
            options.output = line.value();
            if (options.output.empty()) {
                line.error("option " + line.name() + " needs a folder");
            }
        } else if (train && line.is("--seed")) {
            t.seed = static_cast<uint64_t>(line.whole(line.value(), 0, INT64_MAX));
        } else if (train && line.is("--epochs")) {
            t.max_epochs = whole(1, 100000);
        } else if (train && line.is("--patience")) {
            t.patience = whole(1, 100000);
        } else if (train && line.is("--blocks")) {
            t.shape.blocks = whole(1, kMaxBlocks);
        } else if (train && line.is("--channels")) {
            t.shape.channels = whole(1, kMaxChannels);
        } else if (train && line.is("--kernel")) {
            t.shape.kernel = whole(1, kMaxKernel);
            if (t.shape.kernel % 2 == 0) {
                line.error("option --kernel needs an odd number, not " +
                           std::to_string(t.shape.kernel));
            }
        } else if (train && line.is("--batch")) {
            t.batch = whole(1, 65536);
        } else if (train && line.is("--rate")) {
            t.rate = line.number(line.value(), 0.0, 1.0, true, false);
        } else if (train && line.is("--stop-on")) {
            const std::string what = line.value();
            if (what == "loss") {
                t.stop_on = TrainOptions::StopOn::loss;
            } else if (what == "q3") {
                t.stop_on = TrainOptions::StopOn::q3;
            } else {
                line.error("option --stop-on needs loss or q3, not \"" + what + "\"");
            }
        } else if (train && line.is("--rate-patience")) {
            t.rate_patience = whole(0, 100000);
        } else if (train && line.is("--weight-decay")) {
            t.regularisation.weight_decay = line.number(line.value(), 0.0, 1.0, false, false);
        } else if (train && line.is("--dropout")) {
            t.regularisation.dropout = line.number(line.value(), 0.0, 1.0, false, true);
        } else if (train && line.is("--checkpoint")) {
            t.checkpoint = line.value();
            if (t.checkpoint.empty()) {
                line.error("option --checkpoint needs a file");
            }
            options.checkpoint_given = true;
        } else if (train && line.is("--stop-after")) {
            t.stop_after = whole(1, 100000);
        } else if (train && line.is("--validation-list")) {
            options.validation_list = line.value();
        } else if (train && line.is("--validation-fraction")) {
            options.validation_fraction = line.number(line.value(), 0.0, 1.0, false, true);
        } else {
            line.error("unknown option " + line.arg() + " for " + name);
        }
    }
    if (options.model.empty()) {
        line.error("the model file is needed: -m MODEL");
    }
    if (options.list.empty()) {
        line.error("the protein list is needed: LIST");
    }
    if (train && !options.checkpoint_given) {
        t.checkpoint = options.model + ".checkpoint";
    }
    return options;
}

std::vector<ChainData> training_data(const std::vector<std::string>& names,
                                     const std::string& root, const std::string& program) {
    return secstruct::read_chains(names, [&](const std::string& name) {
        std::optional<ChainData> data = read_training_data(root, name, program);
        if (data && data->length() == 0) {
            data.reset();
        }
        return data;
    });
}

int64_t residues_of(const std::vector<ChainData>& chains) {
    int64_t n = 0;
    for (const ChainData& c : chains) {
        n += static_cast<int64_t>(c.length());
    }
    return n;
}

// What a checkpoint must have been made with to be resumed: the shape, the schedule's settings
// that change the bits, and the chains (a digest of their names in order).
std::string settings_line(const TrainOptions& t, const std::vector<ChainData>& training,
                          const std::vector<ChainData>& validation) {
    std::string names;
    for (const ChainData& c : training) {
        names += c.chain.name + "\n";
    }
    names += "--\n";
    for (const ChainData& c : validation) {
        names += c.chain.name + "\n";
    }
    char line[400];
    std::snprintf(line, sizeof line,
                  "encoding %s blocks %d channels %d kernel %d seed %llu batch %d rate %.17g "
                  "rate_patience %d weight_decay %.17g dropout %.17g threads %d chains %016llx",
                  kEncoding, t.shape.blocks, t.shape.channels, t.shape.kernel,
                  static_cast<unsigned long long>(t.seed), t.batch, t.rate, t.rate_patience,
                  t.regularisation.weight_decay, t.regularisation.dropout, t.threads,
                  static_cast<unsigned long long>(secstruct::fnv1a_64(names)));
    // Only when asked for, so that a checkpoint of the loss criterion still resumes.
    return std::string(line) + (t.stop_on == TrainOptions::StopOn::q3 ? " stop_on q3" : "");
}

void run_train(const Options& options, const std::string& root, std::ostream& out) {
    secstruct::PredictorCommand lists_command;
    lists_command.list = options.list;
    lists_command.validation_list = options.validation_list;
    const secstruct::ProteinLists lists = secstruct::read_protein_lists(lists_command);
    std::vector<ChainData> training = training_data(lists.training, root, options.program);
    std::vector<ChainData> validation;
    if (!options.validation_list.empty()) {
        validation = training_data(lists.validation, root, options.program);
        if (validation.empty()) {
            stop_run("no validation residues: every validation protein was skipped or empty\n");
        }
    } else {
        secstruct::hold_out_validation(training, validation, options.validation_fraction,
                                       options.training.seed);
    }
    if (training.empty()) {
        stop_run("no training residues: every protein of " + options.list +
                 " was skipped or empty\n");
    }
    out << "training: " << training.size() << " proteins, " << residues_of(training)
        << " residues; validation: " << validation.size() << " proteins, "
        << residues_of(validation) << " residues; network: " << options.training.shape.blocks
        << " blocks, " << options.training.shape.channels << " channels, "
        << Network::weight_count(options.training.shape) << " weights\n";
    const TrainResult result = train(training, validation, options.training,
                                     settings_line(options.training, training, validation), out);
    if (!result.finished) {
        return;
    }
    secstruct::PredictorCommand save_command;
    save_command.model = options.model;
    secstruct::save_model(save_command, model_text(result.model), result.model.trained, out);
    std::error_code error;
    std::filesystem::remove(options.training.checkpoint, error);
}

std::string states_text(const ChainData& data, const std::vector<float>& outputs) {
    std::string text = "# chainnet eight-state probabilities: pos aa ss8 ss3 H G I E B T S C\n";
    char line[160];
    for (std::size_t k = 0; k < data.length(); ++k) {
        const float* p = outputs.data() + k * kOutputs + 5;
        const int best = static_cast<int>(std::max_element(p, p + kStates) - p);
        std::snprintf(line, sizeof line,
                      "%5zu %c %c %c %6.4f %6.4f %6.4f %6.4f %6.4f %6.4f %6.4f %6.4f\n", k + 1,
                      data.chain.residues[k].letter, kStateLetters[best], three_state_of(p),
                      static_cast<double>(p[0]), static_cast<double>(p[1]),
                      static_cast<double>(p[2]), static_cast<double>(p[3]),
                      static_cast<double>(p[4]), static_cast<double>(p[5]),
                      static_cast<double>(p[6]), static_cast<double>(p[7]));
        text += line;
    }
    return text;
}

// The outputs of the chains by every model of `paths`, averaged over the models (one model: its
// own outputs).
std::vector<std::vector<float>> model_outputs(const std::vector<std::string>& paths,
                                              const std::vector<ChainData>& chains) {
    std::vector<std::vector<float>> sum;
    for (const std::string& path : paths) {
        const Model model = read_model(path);
        const Network network(model.shape, model.weights);
        std::vector<std::vector<float>> outputs = predict_chains(network, chains);
        if (sum.empty()) {
            sum = std::move(outputs);
            continue;
        }
        for (std::size_t c = 0; c < sum.size(); ++c) {
            for (std::size_t k = 0; k < sum[c].size(); ++k) {
                sum[c][k] += outputs[c][k];
            }
        }
    }
    if (paths.size() > 1) {
        const float count = static_cast<float>(paths.size());
        for (std::vector<float>& chain : sum) {
            for (float& value : chain) {
                value /= count;
            }
        }
    }
    return sum;
}

void run_evaluate(const Options& options, const std::string& root, std::ostream& out) {
    set_threads(options.training.threads);
    for (const std::string& path : options.models) {
        read_model(path);
    }
    const std::vector<ChainData> chains =
        training_data(secstruct::read_protein_list(options.list), root, options.program);
    const auto outputs = model_outputs(options.models, chains);
    out << "proteins  chains residues   phi    psi  area_r     Q3     Q8\n";
    const std::pair<const char*, Subset> rows[] = {
        {"all", Subset::all}, {"no-hits", Subset::no_hits}, {"hits", Subset::hits}};
    for (const auto& [name, subset] : rows) {
        const Scores s = score(chains, outputs, subset);
        char line[200];
        std::snprintf(line, sizeof line, "%-8s %7lld %8lld %5.1f  %5.1f  %6.3f  %5.3f  %5.3f\n",
                      name, static_cast<long long>(s.chains), static_cast<long long>(s.residues),
                      s.phi, s.psi, s.area_r, s.q3, s.q8);
        out << line;
    }
}

}  // namespace

void predict_files(const PredictRequest& request, const std::string& root, std::ostream& out) {
    set_threads(request.threads);
    for (const std::string& path : request.models) {
        read_model(path);  // every model checked before any work
    }
    const std::vector<std::string> names = secstruct::read_protein_list(request.list);
    const std::string output_root = secstruct::output_root(request.output, root);
    secstruct::require_output_root(output_root);
    std::vector<ChainData> chains;
    for (const std::string& name : names) {
        chains.push_back(read_chain(root, name));
    }
    const std::vector<std::vector<float>> outputs = model_outputs(request.models, chains);
    std::vector<secstruct::FileText> files;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        files.push_back({output_root + "uprout/" + names[c] + ".uprout",
                         upstream::upstream_file_text(chains[c].chain,
                                                      upstream_values_of(chains[c], outputs[c]))});
        files.push_back({output_root + "ss8/" + names[c] + ".ss8", states_text(chains[c], outputs[c])});
    }
    secstruct::make_output_folders(output_root, {"uprout", "ss8"});
    secstruct::save_files(files, "written");
    out << "predicted " << names.size() << " proteins, " << residues_of(chains)
        << " residues: " << output_root << "uprout/ and " << output_root << "ss8/\n";
}

std::string chainnet_usage(const std::string& program) {
    return secstruct::usage_named(kUsage, "chainnet", program);
}

int chainnet_program(const std::string& program, const secstruct::Arguments& args,
                     const secstruct::Environment& environment) {
    const Options options = parse(program, args);
    const std::string root = secstruct::data_root(environment);
    switch (options.command) {
        case Command::help:
            std::cout << chainnet_usage(program);
            break;
        case Command::train:
            run_train(options, root, std::cout);
            break;
        case Command::predict:
            predict_files({options.models, options.list, options.output, options.training.threads},
                          root, std::cout);
            break;
        case Command::evaluate:
            run_evaluate(options, root, std::cout);
            break;
    }
    return 0;
}

}  // namespace chainnet
