#include "hbm/program.h"

#include <memory>

#include "common/safe_save.h"
#include "common/stop.h"
#include "hbm/chains.h"
#include "hbm/model.h"
#include "hbm/predict.h"
#include "hbm/predictor.h"
#include "common/checksum.h"

namespace hbm {

using secstruct::stop_run;

namespace {

const char* const kUsage =
    "Usage: sheetpair-hbm train [options] -m MODEL LIST\n"
    "       sheetpair-hbm predict -m MODEL [-o DIR] [--ss FILE] LIST\n"
    "       sheetpair-hbm --help | --version\n"
    "\n"
    "Predicts, for every pair of strand residues of a protein, the probability that they are\n"
    "bridge partners, and writes the predicted H-bond matrix files that sheetpair reads.\n"
    "\n"
    "train: learns from the proteins of LIST (one name a line) that have an observed file\n"
    "observed/NAME.bridges under the data root (a protein without one is skipped with a\n"
    "warning) and their profile files new_prf/NAME.mat, and writes the model file MODEL.\n"
    "  -m, --model FILE             the model file to write (required)\n"
    "      --seed N                 seed of the drawn pairs, their order and the drawn\n"
    "                               validation proteins (default 1)\n"
    "      --epochs N               most epochs (default 60)\n"
    "      --patience N             stop after N epochs without a lower validation loss\n"
    "                               (default 6)\n"
    "      --validation-list FILE   the proteins held out for early stopping (none of them\n"
    "                               may be in LIST)\n"
    "      --validation-fraction F  without a validation list: the share of the proteins of\n"
    "                               LIST held out, drawn from the seed (default 0.1; 0 trains\n"
    "                               all epochs on all proteins)\n"
    "      --features SET           full (default) or separation (the separation of the two\n"
    "                               residues only: a baseline)\n"
    "      --window N               residues in each residue's profile window, odd (default 5)\n"
    "      --negative-share F       share of the pairs that are not partners used, each\n"
    "                               weighted 1/F (default 0.25)\n"
    "      --batch N                pairs per training step (default 64)\n"
    "      --rate X                 step size (default 0.003)\n"
    "      --l2 X                   penalty on the squared weights (default 0.003)\n"
    "      --ss FILE                learn from the three-state strings of this file (as in\n"
    "                               predict) instead of the observed ones; the partners stay\n"
    "                               the observed ones, and pairs of residues that are not\n"
    "                               strand residues of the string are left out\n"
    "      --kind KIND              regression (default: the logistic regression over pair\n"
    "                               features, the options above) or network (the pair\n"
    "                               network: a convolutional network over the map of all\n"
    "                               strand-residue pairs, which also reads each protein's\n"
    "                               upstream file uprout/NAME.uprout; its defaults: --epochs\n"
    "                               30, --patience 4, --batch 8 maps, --rate 0.001;\n"
    "                               --features, --window, --negative-share and --l2 do not\n"
    "                               apply)\n"
    "  network only:\n"
    "      --threads N              threads (default 1; the model depends on it)\n"
    "      --checkpoint FILE        written after every epoch; a rerun resumes from it\n"
    "      --stop-after N           end the run after epoch N, keeping the checkpoint\n"
    "      --crop N                 most strand residues of a training map (default 64)\n"
    "      --channels N             channels of the map's blocks (default 32)\n"
    "      --blocks N               residual blocks over the map (default 4)\n"
    "\n"
    "predict: writes DIR/NAME.hbm for every protein of LIST from its profile file\n"
    "new_prf/NAME.mat under the data root and its three-state secondary structure, all files\n"
    "or none.\n"
    "  -m, --model FILE             the model file to use (required)\n"
    "  -o, --output DIR             folder of the matrix files (default: the current folder;\n"
    "                               made when missing)\n"
    "      --ss FILE                the secondary structure from a FASTA-style file of\n"
    "                               three-state strings (\">NAME\" lines, then H, E, C letters),\n"
    "                               as quorel-predict writes it; without it, from the\n"
    "                               structure files dssp_data/NAME under the data root\n"
    "      --threads N              threads of a pair network model (default 1); such a\n"
    "                               model also reads uprout/NAME.uprout under the data root\n"
    "\n"
    "  -h, --help                   show this text\n"
    "      --version                show the program's version\n"
    "\n"
    "Environment:\n"
    "  QUOREL_DATA_ROOT  folder holding new_prf/, dssp_data/ and observed/ (default: the\n"
    "                    current folder)\n"
    "\n"
    "Exit status: 0 on success, 1 on any failure (nothing is then written).\n";

// The string of a protein from a --ss file, which must hold one of the chain's length.
std::string given_string(const std::map<std::string, std::string>& given, const std::string& file,
                         const Chain& chain) {
    const auto found = given.find(chain.name);
    if (found == given.end()) {
        stop_run("read error: file " + file + " holds no record of protein " + chain.name + "\n");
    }
    // Everything computed per residue pairs the string with the profile by position, so a string
    // of another length is refused here, where the message can still name the file.
    if (found->second.size() != chain.letters.size()) {
        stop_run("read error: file " + file + ": the string of protein " + chain.name + " has " +
                 std::to_string(found->second.size()) + " letters, its profile file " +
                 std::to_string(chain.letters.size()) + " residues\n");
    }
    return found->second;
}

// The training chains; with a --ss file their strings come from it (the partners stay the
// observed ones).
std::vector<Chain> training_chains(const std::vector<std::string>& names, const std::string& root,
                                   const std::map<std::string, std::string>& given,
                                   const std::string& file, const std::string& program) {
    return secstruct::read_chains(names, [&](const std::string& name) {
        // An empty result stands for a skipped protein and is passed on unchanged. Whether the
        // string is replaced depends on the file name, so without a --ss file the map is not
        // searched.
        std::optional<Chain> chain = read_training_chain(root, name, program);
        if (chain && !file.empty()) {
            chain->ss = given_string(given, file, *chain);
        }
        return chain;
    });
}

// The options of sheetpair-hbm alone: --ss (both commands), --features, --negative-share,
// --rate and --l2 (train).
bool own_option(secstruct::CommandLine& line, bool train, ProgramOptions& options) {
    TrainOptions& t = options.training;
    if (line.is("--ss")) {
        options.ss_file = line.value();
    } else if (train && line.is("--features")) {
        const std::string set = line.value();
        if (!feature_set_of("pairs-" + set, t.features)) {
            line.error("option --features needs full or separation, not \"" + set + "\"");
        }
    } else if (train && line.is("--negative-share")) {
        t.negative_share = line.number(line.value(), 0.0, 1.0, true, false);
    } else if (train && line.is("--rate")) {
        t.rate = line.number(line.value(), 0.0, 1.0, true, false);
    } else if (train && line.is("--l2")) {
        t.l2 = line.number(line.value(), 0.0, 1.0, false, false);
    } else if (train && line.is("--kind")) {
        const std::string kind = line.value();
        if (kind != "regression" && kind != "network") {
            line.error("option --kind needs regression or network, not \"" + kind + "\"");
        }
    } else if (train && !options.network &&
               (line.is("--checkpoint") || line.is("--stop-after") || line.is("--crop") ||
                line.is("--channels") || line.is("--blocks"))) {
        line.error("option " + line.name() + " goes with --kind network");
    } else if (line.is("--threads")) {
        options.threads = static_cast<int>(line.whole(line.value(), 1, 256));
    } else if (train && line.is("--checkpoint")) {
        options.pairs.checkpoint = line.value();
    } else if (train && line.is("--stop-after")) {
        options.pairs.stop_after = static_cast<int>(line.whole(line.value(), 1, 100000));
    } else if (train && line.is("--crop")) {
        options.pairs.crop = static_cast<int>(line.whole(line.value(), 2, 4096));
    } else if (train && line.is("--channels")) {
        options.pairs.shape.channels = static_cast<int>(line.whole(line.value(), 1, kMaxPairChannels));
    } else if (train && line.is("--blocks")) {
        options.pairs.shape.blocks = static_cast<int>(line.whole(line.value(), 1, kMaxPairBlocks));
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::string hbm_usage(const std::string& program) {
    return secstruct::usage_named(kUsage, "sheetpair-hbm", program);
}

// Offers the same parser and commands as main(), but takes the program name and the environment
// from its caller and returns the exit status.
int hbm_program(const std::string& program, const secstruct::Arguments& args,
                const secstruct::Environment& environment) {
    return secstruct::run_predictor(program, args, environment, hbm_usage(program),
                                    parse_command_line, run_train, run_predict);
}

ProgramOptions parse_command_line(const std::string& program, const secstruct::Arguments& args) {
    ProgramOptions options;
    // --kind network changes the defaults of the shared options, so it is looked for first.
    for (std::size_t k = 0; k < args.size() && args[k] != "--"; ++k) {
        if (args[k] == "--kind=network" || (args[k] == "--kind" && k + 1 < args.size() &&
                                            args[k + 1] == "network")) {
            options.network = true;
        }
    }
    if (options.network) {
        options.training.max_epochs = options.pairs.max_epochs;
        options.training.patience = options.pairs.patience;
        options.training.batch = options.pairs.batch;
        options.training.rate = options.pairs.rate;
    }
    secstruct::read_predictor_command_line(
        program, args, kMaxWindow, options, options.training,
        [&options](secstruct::CommandLine& line, bool train) {
            return own_option(line, train, options);
        });
    return options;
}

namespace {

#ifdef SECSTRUCT_PAIRNET
// The pair network's chains: each with its upstream values, made into the network's inputs
// (the chain itself then let go, so the inputs of many chains fit in memory).
std::vector<PairChain> pair_chains(std::vector<Chain>& chains, const std::string& root) {
    std::vector<PairChain> out;
    out.reserve(chains.size());
    for (Chain& chain : chains) {
        read_upstream_values(root, chain);
        out.push_back(pair_chain(chain, true));
        chain = Chain();
    }
    chains.clear();
    return out;
}
#endif

void train_network([[maybe_unused]] const ProgramOptions& options,
                   [[maybe_unused]] const std::string& root,
                   [[maybe_unused]] std::vector<Chain>& training,
                   [[maybe_unused]] std::vector<Chain>& validation,
                   [[maybe_unused]] std::ostream& out) {
#ifdef SECSTRUCT_PAIRNET
    PairTrainOptions t = options.pairs;
    t.seed = options.training.seed;
    t.max_epochs = options.training.max_epochs;
    t.patience = options.training.patience;
    t.batch = options.training.batch;
    t.rate = options.training.rate;
    t.threads = options.threads;
    // What a checkpoint must have been made with: every setting that changes the model and the
    // chains' names in order.
    std::string names;
    for (const Chain& chain : training) {
        names += chain.name + "\n";
    }
    names += "|\n";
    for (const Chain& chain : validation) {
        names += chain.name + "\n";
    }
    char settings[400];
    std::snprintf(settings, sizeof settings,
                  "seed %llu batch %d rate %a crop %d threads %d encoder_blocks %d "
                  "encoder_channels %d blocks %d channels %d ss %s chains %zu+%zu names %s",
                  static_cast<unsigned long long>(t.seed), t.batch, t.rate, t.crop, t.threads,
                  t.shape.encoder_blocks, t.shape.encoder_channels, t.shape.blocks,
                  t.shape.channels, options.ss_file.empty() ? "observed" : "given",
                  training.size(), validation.size(), secstruct::sha256_hex(names).substr(0, 16).c_str());
    const std::vector<PairChain> train_maps = pair_chains(training, root);
    const std::vector<PairChain> validation_maps = pair_chains(validation, root);
    const PairTrainResult result = train_pairs(train_maps, validation_maps, t, settings, out);
    if (!result.finished) {
        return;
    }
    secstruct::save_model(options, pair_model_text(result.model), result.model.trained, out);
#else
    stop_run("this build has no pair network (it was built without libtorch, Debian's "
             "libtorch-dev): train --kind network is not possible\n");
#endif
}

}  // namespace

void run_train(const ProgramOptions& options, const std::string& root, std::ostream& out) {
    const secstruct::ProteinLists lists = secstruct::read_protein_lists(options);
    std::map<std::string, std::string> given_ss;
    if (!options.ss_file.empty()) {
        given_ss = read_ss_fasta(options.ss_file);
    }
    std::vector<Chain> training = training_chains(lists.training, root, given_ss, options.ss_file,
                                                  options.program);
    std::vector<Chain> validation;
    if (!options.validation_list.empty()) {
        validation = training_chains(lists.validation, root, given_ss, options.ss_file, options.program);
        if (validation.empty()) {
            stop_run("no validation chains: every validation protein was skipped\n");
        }
    } else {
        secstruct::hold_out_validation(training, validation, options.validation_fraction,
                                       options.training.seed);
    }
    out << "training: " << training.size() << " proteins; validation: " << validation.size()
        << " proteins\n";
    if (options.network) {
        train_network(options, root, training, validation, out);
        return;
    }
    const Model model = train(training, validation, options.training, out);
    secstruct::save_model(options, model_text(model), model.trained, out);
}

void run_predict(const ProgramOptions& options, const std::string& root, std::ostream& out) {
    const MatrixPredictor predictor = MatrixPredictor::read(options.model, options.threads);
    const std::vector<std::string> names = secstruct::read_protein_list(options.list);
    std::map<std::string, std::string> given_ss;
    if (!options.ss_file.empty()) {
        given_ss = read_ss_fasta(options.ss_file);
    }
    // Every input is read and checked before anything is written.
    for (const std::string& name : names) {
        if (name.find_first_of(" \t\r\v\f") != std::string::npos) {
            stop_run("read error: file " + options.list + ": protein \"" + name +
                     "\" holds a blank, but the matrix file gives the name as one token\n");
        }
    }
    std::vector<Chain> chains;
    for (const std::string& name : names) {
        Chain chain = read_profile(root, name);
        if (options.ss_file.empty()) {
            chain.ss = read_structure_ss(root, chain);
        } else {
            chain.ss = given_string(given_ss, options.ss_file, chain);
        }
        if (predictor.reads_upstream()) {
            read_upstream_values(root, chain);
        }
        chains.push_back(std::move(chain));
    }
    std::string folder = options.output.empty() ? "." : options.output;
    secstruct::make_folder(folder);
    if (folder.back() != '/') {
        folder += '/';
    }
    // Each file goes to its pending file as soon as its matrix is made (one matrix in memory at
    // a time); the files replace their names together at the end.
    std::vector<std::unique_ptr<secstruct::PendingFile>> pending;
    int64_t pairs = 0;
    for (const Chain& chain : chains) {
        pending.push_back(std::make_unique<secstruct::PendingFile>(folder + chain.name + ".hbm"));
        secstruct::PendingFile& file = *pending.back();
        const PairMatrix matrix = predictor.predict(chain);
        std::string buffer;
        write_hbm(chain, matrix, [&file, &buffer](const std::string& part) {
            buffer += part;
            if (buffer.size() >= (1u << 20)) {
                file.append(buffer);
                buffer.clear();
            }
        });
        file.append(buffer);
        file.finish();
        pairs += static_cast<int64_t>(matrix.size) * static_cast<int64_t>(matrix.size);
    }
    std::vector<secstruct::PendingFile*> group;
    for (const auto& file : pending) {
        group.push_back(file.get());
    }
    secstruct::publish_group(group);
    out << "predicted " << chains.size() << " proteins, " << pairs << " matrix entries: " << folder
        << "\n";
}

}  // namespace hbm
