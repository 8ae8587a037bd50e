#include "program.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "chains.h"
#include "model.h"
#include "network.h"
#include "option_values.h"
#include "safe_save.h"
#include "stop.h"

namespace upstream {

using secstruct::stop_run;

namespace {

const char* const kUsage =
    "Usage: quorel-upstream train [options] -m MODEL LIST\n"
    "       quorel-upstream predict -m MODEL [-o ROOT] LIST\n"
    "\n"
    "Predicts each residue's backbone angles phi and psi and its accessible surface area from\n"
    "its protein's profile file, for the upstream files the trainer quorel reads.\n"
    "\n"
    "train: learns from the proteins of LIST (one name a line) that have an observed file\n"
    "observed/NAME.uprout under the data root (a protein without one is skipped with a\n"
    "warning) and their profile files new_prf/NAME.mat, and writes the model file MODEL.\n"
    "  -m, --model FILE             the model file to write (required)\n"
    "      --seed N                 seed of the initial weights and of the order of the\n"
    "                               residues (default 1)\n"
    "      --epochs N               most epochs (default 100)\n"
    "      --patience N             stop after N epochs without a lower validation error\n"
    "                               (default 10)\n"
    "      --validation-list FILE   the proteins held out for early stopping (none of them\n"
    "                               may be in LIST)\n"
    "      --validation-fraction F  without a validation list: the share of the proteins of\n"
    "                               LIST held out, drawn from the seed (default 0.1; 0 trains\n"
    "                               all epochs on all proteins)\n"
    "      --hidden N[,N]           units of the one or two hidden layers (default 100)\n"
    "      --window N               residues in the input window, odd (default 17)\n"
    "      --batch N                residues per training step (default 32)\n"
    "      --rate X                 step size (default 0.001)\n"
    "\n"
    "predict: writes ROOT/uprout/NAME.uprout for every protein of LIST from its profile file\n"
    "new_prf/NAME.mat under the data root, all files or none.\n"
    "  -m, --model FILE             the model file to use (required)\n"
    "  -o, --output ROOT            folder under which uprout/ is written (default: the data\n"
    "                               root); uprout/ is made when missing\n"
    "\n"
    "  -h, --help                   show this text\n"
    "      --version                show the program's version\n"
    "\n"
    "Environment:\n"
    "  QUOREL_DATA_ROOT  folder holding new_prf/ and observed/ (default: the current folder)\n"
    "\n"
    "Exit status: 0 on success, 1 on any failure (nothing is then written).\n";

const secstruct::OptionValues cli{"quorel-upstream"};

std::vector<int> hidden_option(const std::string& text) {
    std::vector<int> units;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        units.push_back(static_cast<int>(
            cli.whole("--hidden", text.substr(start, comma - start), 1, kMaxUnits)));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (units.size() > 2) {
        cli.error("option --hidden takes one or two layer sizes, not \"" + text + "\"");
    }
    return units;
}

std::string with_slash(std::string root) {
    if (!root.empty() && root.back() != '/') {
        root += '/';
    }
    return root;
}

std::vector<Chain> training_chains(const std::vector<std::string>& names,
                                   const std::string& root) {
    std::vector<Chain> chains;
    for (const std::string& name : names) {
        std::optional<Chain> chain = read_training_chain(root, name);
        if (chain) {
            chains.push_back(std::move(*chain));
        }
    }
    return chains;
}

int64_t residue_count(const std::vector<Chain>& chains) {
    int64_t n = 0;
    for (const Chain& chain : chains) {
        n += static_cast<int64_t>(chain.residues.size());
    }
    return n;
}

}  // namespace

std::string upstream_usage() {
    return kUsage;
}

ProgramOptions parse_command_line(const std::vector<std::string>& args) {
    ProgramOptions options;
    if (args.empty()) {
        cli.error("a command is needed: train or predict");
    }
    if (args[0] == "-h" || args[0] == "--help") {
        return options;
    }
    if (args[0] == "train") {
        options.command = ProgramOptions::Command::train;
    } else if (args[0] == "predict") {
        options.command = ProgramOptions::Command::predict;
    } else {
        cli.error("unknown command \"" + args[0] + "\": train or predict");
    }
    const bool train = options.command == ProgramOptions::Command::train;
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (arg == "-h" || arg == "--help") {
            options.command = ProgramOptions::Command::help;
            return options;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            const auto value = [&]() -> const std::string& {
                if (k + 1 >= args.size()) {
                    cli.error("option " + arg + " needs a value");
                }
                return args[++k];
            };
            if (arg == "-m" || arg == "--model") {
                options.model = value();
            } else if (!train && (arg == "-o" || arg == "--output")) {
                options.output_root = value();
                if (options.output_root.empty()) {
                    cli.error("option " + arg + " needs a folder");
                }
            } else if (train && arg == "--seed") {
                options.training.seed = static_cast<uint64_t>(
                    cli.whole(arg, value(), 0, 9223372036854775807LL));
            } else if (train && arg == "--epochs") {
                options.training.max_epochs = static_cast<int>(cli.whole(arg, value(), 1, 100000));
            } else if (train && arg == "--patience") {
                options.training.patience = static_cast<int>(cli.whole(arg, value(), 1, 100000));
            } else if (train && arg == "--validation-list") {
                options.validation_list = value();
            } else if (train && arg == "--validation-fraction") {
                options.validation_fraction = cli.number(arg, value(), 0.0, 1.0, false, true);
            } else if (train && arg == "--hidden") {
                options.training.hidden = hidden_option(value());
            } else if (train && arg == "--window") {
                options.training.window = static_cast<int>(cli.whole(arg, value(), 1, kMaxWindow));
                if (options.training.window % 2 == 0) {
                    cli.error("option --window needs an odd number, not " +
                                       std::to_string(options.training.window));
                }
            } else if (train && arg == "--batch") {
                options.training.batch = static_cast<int>(cli.whole(arg, value(), 1, 65536));
            } else if (train && arg == "--rate") {
                options.training.rate = cli.number(arg, value(), 0.0, 1.0, false, false);
                if (options.training.rate == 0.0) {
                    cli.error("option --rate needs a number above 0");
                }
            } else {
                cli.error("unknown option " + arg + " for " + args[0]);
            }
        } else if (options.list.empty()) {
            options.list = arg;
        } else {
            cli.error("one protein list only: \"" + options.list + "\" and \"" + arg +
                               "\"");
        }
    }
    if (options.model.empty()) {
        cli.error("the model file is needed: -m MODEL");
    }
    if (options.list.empty()) {
        cli.error("the protein list is needed: LIST");
    }
    return options;
}

std::vector<std::size_t> validation_choice(std::size_t count, double fraction, uint64_t seed) {
    if (fraction <= 0.0 || count < 2) {
        return {};
    }
    const auto wanted = static_cast<std::size_t>(
        std::clamp<double>(std::round(fraction * static_cast<double>(count)), 1.0,
                           static_cast<double>(count - 1)));
    std::vector<std::size_t> order(count);
    for (std::size_t k = 0; k < count; ++k) {
        order[k] = k;
    }
    std::mt19937_64 random(seed ^ 0x5bd1e9955bd1e995ULL);
    for (std::size_t k = count - 1; k > 0; --k) {
        std::swap(order[k], order[static_cast<std::size_t>(random() % (k + 1))]);
    }
    order.resize(wanted);
    std::sort(order.begin(), order.end());
    return order;
}

void run_train(const ProgramOptions& options, const std::string& root, std::ostream& out) {
    const std::vector<std::string> names = read_protein_list(options.list);
    std::vector<std::string> validation_names;
    if (!options.validation_list.empty()) {
        validation_names = read_protein_list(options.validation_list);
        const std::set<std::string> listed(names.begin(), names.end());
        for (const std::string& name : validation_names) {
            if (listed.count(name) != 0) {
                stop_run("protein " + name + " is in both " + options.list + " and " +
                         options.validation_list + "\n");
            }
        }
    }
    std::vector<Chain> training = training_chains(names, root);
    std::vector<Chain> validation;
    if (!options.validation_list.empty()) {
        validation = training_chains(validation_names, root);
        if (residue_count(validation) == 0) {
            stop_run("no validation residues: every validation protein was skipped or empty\n");
        }
    } else {
        const std::vector<std::size_t> chosen =
            validation_choice(training.size(), options.validation_fraction, options.training.seed);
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
    out << "training: " << training.size() << " proteins, " << residue_count(training)
        << " residues; validation: " << validation.size() << " proteins, "
        << residue_count(validation) << " residues\n";
    Model model = train(training, validation, options.training, out);
    secstruct::save_files({{options.model, model_text(model)}}, "saved");
    out << "model: " << options.model << " (" << model.trained << ")\n";
}

void run_predict(const ProgramOptions& options, const std::string& root, std::ostream& out) {
    const Model model = read_model(options.model);
    const std::vector<std::string> names = read_protein_list(options.list);
    const std::string output_root = options.output_root.empty() ? root
                                                                : with_slash(options.output_root);
    std::vector<secstruct::FileText> files;
    int64_t residues = 0;
    for (const std::string& name : names) {
        const Chain chain = read_profile_chain(root, name);
        files.push_back({output_root + "uprout/" + name + ".uprout",
                         upstream_file_text(chain, predict_chain(model, chain))});
        residues += static_cast<int64_t>(chain.residues.size());
    }
    std::error_code error;
    if (!std::filesystem::is_directory(output_root, error)) {
        stop_run("write error: the output folder " + output_root + " does not exist\n");
    }
    const std::string folder = output_root + "uprout";
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directory(folder, error);
        if (error) {
            stop_run("write error: folder " + folder + " could not be made: " + error.message() +
                     "\n");
        }
    }
    secstruct::save_files(files, "written");
    out << "predicted " << names.size() << " proteins, " << residues << " residues: "
        << folder << "/\n";
}

}  // namespace upstream
