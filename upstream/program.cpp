#include "upstream/program.h"

#include "common/safe_save.h"
#include "common/stop.h"
#include "upstream/chains.h"
#include "upstream/model.h"
#include "upstream/network.h"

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
    "  -m, --model FILE             the model file to use (required); a model file of the\n"
    "                               whole-chain network chainnet predicts as chainnet predict\n"
    "                               does (the same upstream files, and ROOT/ss8/NAME.ss8)\n"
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

// The value of --hidden: one or two layer sizes, separated by a comma.
std::vector<int> hidden_option(secstruct::CommandLine& line) {
    // Cuts the text at each comma: for "100,50" the first pass takes "100" and moves the start to
    // 4, and the second finds no comma and takes "50". An empty piece, as after a trailing comma,
    // is also handed to line.whole.
    const std::string text = line.value();
    std::vector<int> units;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        units.push_back(
            static_cast<int>(line.whole(text.substr(start, comma - start), 1, kMaxUnits)));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // Checked after the loop, so the message can quote the full text. The loop always adds at
    // least one size, so only the upper limit needs a test.
    if (units.size() > 2) {
        line.error("option --hidden takes one or two layer sizes, not \"" + text + "\"");
    }
    return units;
}

// The options of quorel-upstream alone: --hidden and --rate (train).
bool own_option(secstruct::CommandLine& line, bool train, ProgramOptions& options) {
    TrainOptions& training = options.training;
    // Both options depend on `train`; under predict they fall through to the final branch like any
    // option this function does not know.
    if (train && line.is("--hidden")) {
        training.hidden = hidden_option(line);
    } else if (train && line.is("--rate")) {
        training.rate = line.number(line.value(), 0.0, 1.0, false, false);
        // A step of size 0 would leave the weights at their initial values, so it is refused here.
        if (training.rate == 0.0) {
            line.error("option --rate needs a number above 0");
        }
    } else {
        // False means that the option was not taken here and that `options` is unchanged.
        return false;
    }
    return true;
}

std::vector<Chain> training_chains(const std::vector<std::string>& names,
                                   const std::string& root, const std::string& program) {
    // A protein without an observed file gives no chain, so the result can be shorter than
    // `names`.
    return secstruct::read_chains(names, [&](const std::string& name) {
        return read_training_chain(root, name, program);
    });
}

// Chains can be present yet hold no residues, which is why run_train tests this sum and not the
// number of chains.
int64_t residue_count(const std::vector<Chain>& chains) {
    int64_t n = 0;
    for (const Chain& chain : chains) {
        n += static_cast<int64_t>(chain.residues.size());
    }
    return n;
}

}  // namespace

// The name passed as second argument must match the one written in kUsage.
std::string upstream_usage(const std::string& program) {
    return secstruct::usage_named(kUsage, "quorel-upstream", program);
}

// Runs the same parser and commands as main, but under a name and environment chosen by the
// caller; the name also goes into the usage text.
int upstream_program(const std::string& program, const secstruct::Arguments& args,
                     const secstruct::Environment& environment) {
    return secstruct::run_predictor(program, args, environment, upstream_usage(program),
                                    parse_command_line, run_train, run_predict);
}

ProgramOptions parse_command_line(const std::string& program, const secstruct::Arguments& args) {
    // kMaxWindow is also the limit parse_model enforces, and --hidden shares kMaxUnits with it in
    // the same way, so raising a limit affects both training and reading.
    return secstruct::read_predictor_options(program, args, kMaxWindow, own_option);
}

// Progress goes to `out`. The model is saved only after train returns, so a run that stops during
// training saves none.
void run_train(const ProgramOptions& options, const std::string& root, std::ostream& out) {
    const secstruct::ProteinLists lists = secstruct::read_protein_lists(options);
    std::vector<Chain> training = training_chains(lists.training, root, options.program);
    std::vector<Chain> validation;
    if (!options.validation_list.empty()) {
        validation = training_chains(lists.validation, root, options.program);
        // Early stopping needs a validation error, and a list with names in it can still yield no
        // residues when observed files are missing or empty.
        if (residue_count(validation) == 0) {
            stop_run("no validation residues: every validation protein was skipped or empty\n");
        }
    } else {
        // Uses the training seed, so one --seed value governs the split as well as the initial
        // weights and the residue order.
        secstruct::hold_out_validation(training, validation, options.validation_fraction,
                                       options.training.seed);
    }
    // Printed after the split, so the counts are those that train receives.
    out << "training: " << training.size() << " proteins, " << residue_count(training)
        << " residues; validation: " << validation.size() << " proteins, "
        << residue_count(validation) << " residues\n";
    const Model model = train(training, validation, options.training, out);
    secstruct::save_model(options, model_text(model), model.trained, out);
}

void run_predict(const ProgramOptions& options, const std::string& root, std::ostream& out) {
    const Model model = read_model(options.model);
    const std::vector<std::string> names = secstruct::read_protein_list(options.list);
    const std::string output_root = secstruct::output_root(options.output, root);
    secstruct::require_output_root(output_root);
    std::vector<secstruct::FileText> files;
    int64_t residues = 0;
    for (const std::string& name : names) {
        const Chain chain = read_profile_chain(root, name);
        files.push_back({output_root + "uprout/" + name + ".uprout",
                         upstream_file_text(chain, predict_chain(model, chain))});
        residues += static_cast<int64_t>(chain.residues.size());
    }
    secstruct::make_output_folders(output_root, {"uprout"});
    const std::string folder = output_root + "uprout";
    secstruct::save_files(files, "written");
    out << "predicted " << names.size() << " proteins, " << residues << " residues: "
        << folder << "/\n";
}

}  // namespace upstream
