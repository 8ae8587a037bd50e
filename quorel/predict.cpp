#include "quorel/predict.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "common/command_line.h"
#include "common/freeformat.h"
#include "common/protein_list.h"
#include "common/safe_save.h"
#include "common/stop.h"
#include "quorel/loader.h"
#include "quorel/measures.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/reports.h"
#include "quorel/weightfiles.h"

namespace quorel {

using secstruct::FileText;
using secstruct::FreeLine;
using secstruct::FreeReader;
using secstruct::ReadLock;
using secstruct::open_input;
using secstruct::open_input_or_stop;
using secstruct::remove_dead_leftovers;
using secstruct::save_files;
using secstruct::stop_run;

namespace {

const char* const kUsage =
    "Usage: quorel-predict [options] LIST\n"
    "       quorel-predict --fasta FILE [options]\n"
    "\n"
    "Predicts the secondary structure (H, E, C) of every residue of the proteins named in\n"
    "LIST (one name a line) with the weights of a training run of quorel, and writes one\n"
    "prediction file NAME.pred per protein, predictions.tsv (every residue) and\n"
    "predictions.fasta (the three-state strings), and a summary of the accuracy measures over\n"
    "the residues whose class is known. With --fasta, the proteins are the sequences of a\n"
    "FASTA file: each gets its profile from psiblast and its upstream file from the upstream\n"
    "model, and the shipped models are used unless -w or --upstream-model name others.\n"
    "\n"
    "Options:\n"
    "  -w, --weights DIR    directory of the weight files fort.77, fort.78, fort.79, fort.87,\n"
    "                       fort.88 (default: the current directory)\n"
    "  -c, --config FILE    the training run's quorel.in, read for gain (line 6) and\n"
    "                       decay_scale (line 7) (default: the model manifest quorel.model,\n"
    "                       else quorel.in, in the weights directory)\n"
    "      --gain X         gain of the training run (instead of the configuration's)\n"
    "      --decay-scale X  decay_scale of the training run (instead of the configuration's)\n"
    "  -o, --output DIR     directory for the prediction files (default: the current\n"
    "                       directory; it must exist)\n"
    "      --skip-missing   leave out the proteins whose profile or upstream file is\n"
    "                       missing, name them at the end, and predict the others\n"
    "      --ignore-manifest  read the weight files as they are, without checking them\n"
    "                       against the model manifest quorel.model\n"
    "      --fasta FILE     predict the sequences of FILE (instead of LIST)\n"
    "      --db DB          psiblast database for --fasta (default: one made on first use\n"
    "                       from the example sequences; weak profiles, see docs/predict.md)\n"
    "      --upstream-model M  upstream model for --fasta (default: the shipped one)\n"
    "      --keep           keep the work folder of --fasta (profiles, upstream files)\n"
    "  -j, --jobs N         psiblast runs at a time for --fasta (default 1)\n"
    "      --pairs          with --fasta, also write NAME.hbm, the H-bond matrix predicted\n"
    "                       from the predicted structure, and NAME.sheetpair, the strand\n"
    "                       pairs that sheetpair reports for it\n"
    "      --hbm-model M    H-bond matrix model for --pairs (default: the shipped one)\n"
    "  -h, --help           show this text\n"
    "      --version        show the program's version\n"
    "\n"
    "Environment:\n"
    "  QUOREL_DATA_ROOT     directory holding dssp_data/, new_prf/ and uprout/ (default: the\n"
    "                       current directory). A protein without a structure file\n"
    "                       dssp_data/NAME is predicted from its profile and upstream files,\n"
    "                       its residue letters taken from the profile file; it has no\n"
    "                       accuracy.\n"
    "  FORT77 ... FORT88    other names of the weight files, as for quorel (a relative name\n"
    "                       lies in the weights directory)\n"
    "  QUOREL_MODELS        folder of the shipped models (default: ../share/secstruct/models\n"
    "                       beside the program, else the source tree's models/)\n"
    "  QUOREL_THREADS       threads of the main network's passes (default 1; the same\n"
    "                       predictions for any count)\n"
    "\n"
    "Exit status: 0 on success, 1 on any failure (no prediction file is then written), 2 when\n"
    "--skip-missing left proteins out or --fasta could not predict some sequences (the others\n"
    "are written).\n";

// Gain and decay_scale: from the options, else from the configuration named by --config, else
// from the model manifest, else from quorel.in in the weights directory.
void read_network_settings(TrainerState& state, const PredictOptions& options,
                           const ModelManifest* manifest) {
    // A settings source is opened when at least one of the two options is absent. With --gain
    // alone, the source supplies both values and the option then replaces gain further down; with
    // both options given, no quorel.in is needed at all.
    if (!options.gain || !options.decay_scale) {
        // A configuration named on the command line wins over the manifest, so the manifest is
        // used only when options.config is empty.
        if (options.config.empty() && manifest != nullptr) {
            state.learn.gain = manifest->gain;
            state.dcays.decay_scale = manifest->decay_scale;
        } else {
            const std::string path =
                options.config.empty() ? run_path(state, "quorel.in") : options.config;
            std::ifstream file;
            if (!open_input(file, path)) {
                stop_run("read error: file " + path +
                         " cannot be opened for reading: the network settings gain and "
                         "decay_scale come from the model manifest quorel.model, the training "
                         "run's quorel.in (--config FILE) or --gain and --decay-scale\n");
            }
            FreeReader in(file, path);
            int32_t ignored_count = 0;
            double ignored_rate = 0.0;
            double gain = 0.0;
            double decay_scale = 0.0;
            // The values are found by position, so the five before gain have to be read and
            // dropped in exactly this order and with these types. Gain and decay_scale wait in
            // locals until both have been read, so the state never holds a new gain beside an old
            // decay_scale.
            in.read_or_stop(ignored_count);  // max_epochs
            in.read_or_stop(ignored_count);  // n_requested
            in.read_or_stop(ignored_count);  // not used
            in.read_or_stop(ignored_rate);   // learn_rate
            in.read_or_stop(ignored_rate);   // momentum
            in.read_or_stop(gain);
            in.read_or_stop(decay_scale);
            state.learn.gain = gain;
            state.dcays.decay_scale = decay_scale;
        }
    }
    // The options are applied last so that they override whichever source was read above.
    if (options.gain) {
        state.learn.gain = *options.gain;
    }
    if (options.decay_scale) {
        state.dcays.decay_scale = *options.decay_scale;
    }
}

// The bias units and the decay tables, which the weight files do not hold.
void set_up_networks(TrainerState& state) {
    // The bias constants count units from 1 while the arrays start at 0, hence the - 1.
    state.inout.bias_input() = 1.0;
    state.neurons.hidden1[kHiddenBias - 1] = 1.0;
    state.neurons.hidden2[kHiddenBias - 1] = 1.0;
    state.neurons.filt_hidden[kFiltHiddenBias - 1] = 1.0;
    // Takes decay_scale from state.dcays, so read_network_settings must have run before; changing
    // decay_scale later would call for building the tables again.
    build_decay_tables(state.dcays);
}

std::string decimals(double value, int digits = 4) {
    if (std::isnan(value)) {
        return "-";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

std::string prediction_text(const ProteinPrediction& p, const ProteinOrigin& origin) {
    std::string text;
    char line[256];
    text += "# quorel-predict: " + p.name + ", " + std::to_string(p.letters.size()) +
            " residues, observed classes " +
            (p.has_structure ? "from the structure file" : "unknown (no structure file)") +
            (origin.database.empty()
                 ? std::string()
                 : "; profile " + origin.profile + ", database " + origin.database) +
            "\n";
    std::snprintf(line, sizeof line, "%-2s%6s %3s %5s %7s %10s %10s %10s %9s\n", "#", "pos", "aa",
                  "main", "filter", "filter_E", "filter_C", "filter_H", "observed");
    text += line;
    for (std::size_t i = 0; i < p.letters.size(); ++i) {
        const auto& out = p.filter_outputs[i];
        std::snprintf(line, sizeof line, "%8zu %3c %5c %7c %10.6f %10.6f %10.6f %9c\n", i + 1,
                      p.letters[i], p.main[i], p.filter[i], out[0], out[1], out[2],
                      p.observed.empty() ? '-' : p.observed[i]);
        text += line;
    }
    text += "# predicted " + p.filter + "\n";
    if (!p.observed.empty()) {
        text += "# observed  " + p.observed + "\n";
        Confusion main_table;
        Confusion filter_table;
        Sov sov;
        for (std::size_t i = 0; i < p.observed.size(); ++i) {
            main_table.add(p.observed[i], p.main[i]);
            filter_table.add(p.observed[i], p.filter[i]);
        }
        sov.add_chain(p.observed, p.filter);
        text += "# Q3 main " + decimals(q3(main_table)) + "  Q3 filter " +
                decimals(q3(filter_table)) + "  SOV filter " + decimals(sov.overall()) + "\n";
    }
    return text;
}

// Joins folder and name with exactly one slash: "out" and "out/" both give "out/predictions.tsv".
// An empty folder adds no slash, since that would turn the name into a path at the root.
std::string output_path(const PredictOptions& options, const std::string& name) {
    std::string path = options.output_dir;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + name;
}

ProteinOrigin origin_of(const std::string& name,
                        const std::map<std::string, ProteinOrigin>& origins) {
    const auto found = origins.find(name);
    if (found != origins.end()) {
        return found->second;
    }
    ProteinOrigin origin;
    origin.original_name = name;
    origin.profile = "file";
    return origin;
}

// A table field: tabs and line ends would break the table's columns.
std::string field(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// Every residue of every protein, one line each, with a header line (for pandas or R).
std::string residue_table_text(const std::vector<ProteinPrediction>& results,
                               const std::map<std::string, ProteinOrigin>& origins) {
    std::string text =
        "name\toriginal_name\tposition\tletter\tmain\tfilter\tfilter_E\tfilter_C\tfilter_H\t"
        "observed\tprofile\n";
    char values[128];
    for (const ProteinPrediction& p : results) {
        const ProteinOrigin origin = origin_of(p.name, origins);
        const std::string head = field(p.name) + "\t" + field(origin.original_name) + "\t";
        for (std::size_t i = 0; i < p.letters.size(); ++i) {
            const auto& out = p.filter_outputs[i];
            std::snprintf(values, sizeof values, "%zu\t%c\t%c\t%c\t%.6f\t%.6f\t%.6f\t%c\t", i + 1,
                          p.letters[i], p.main[i], p.filter[i], out[0], out[1], out[2],
                          p.observed.empty() ? '-' : p.observed[i]);
            text += head + values + field(origin.profile) + "\n";
        }
    }
    return text;
}

// The filter network's classes of each protein: ">name", then the string in lines of the
// protein's line length.
std::string strings_text(const std::vector<ProteinPrediction>& results,
                         const std::map<std::string, ProteinOrigin>& origins) {
    std::string text;
    for (const ProteinPrediction& p : results) {
        const ProteinOrigin origin = origin_of(p.name, origins);
        text += ">" + origin.original_name + "\n";
        const std::size_t width = origin.wrap == 0 ? p.filter.size() : origin.wrap;
        for (std::size_t at = 0; at < p.filter.size(); at += width) {
            text += p.filter.substr(at, width) + "\n";
        }
    }
    return text;
}

std::string count_line(const std::string& label, int64_t value) {
    return FreeLine().text(label).integer(value).str() + "\n";
}

std::string real_line(const std::string& label, double value) {
    return FreeLine().text(label).real(value).str() + "\n";
}

std::string summary_text(const std::vector<ProteinPrediction>& results) {
    Confusion main_table;
    Confusion filter_table;
    Sov sov;
    int64_t residues = 0;
    int64_t known_proteins = 0;
    for (const ProteinPrediction& p : results) {
        residues += static_cast<int64_t>(p.letters.size());
        if (p.observed.empty()) {
            continue;
        }
        ++known_proteins;
        for (std::size_t i = 0; i < p.observed.size(); ++i) {
            main_table.add(p.observed[i], p.main[i]);
            filter_table.add(p.observed[i], p.filter[i]);
        }
        sov.add_chain(p.observed, p.filter);
    }
    std::string text;
    text += count_line("proteins                      ", static_cast<int64_t>(results.size()));
    text += count_line("residues                      ", residues);
    text += count_line("proteins with a structure file", known_proteins);
    text += count_line("residues of known class       ", filter_table.total());
    if (filter_table.total() == 0) {
        text += FreeLine().text("no residue of known class: no accuracy").str() + "\n";
        return text;
    }
    text += real_line("Q3 main                       ", q3(main_table));
    text += real_line("Q3 filter                     ", q3(filter_table));
    text += real_line("SOV filter                    ", sov.overall());
    text += FreeLine().text("filter network, per class:").str() + "\n";
    char line[256];
    std::snprintf(line, sizeof line, " %5s %9s %10s %7s %7s %7s %7s\n", "class", "observed",
                  "predicted", "found", "right", "MCC", "SOV");
    text += line;
    for (const char letter : {'H', 'E', 'C'}) {
        const int k = class_index(letter);
        const ClassMeasures m = class_measures(filter_table, k);
        std::snprintf(line, sizeof line, " %5c %9lld %10lld %7s %7s %7s %7s\n", letter,
                      static_cast<long long>(m.observed), static_cast<long long>(m.predicted),
                      decimals(m.found).c_str(), decimals(m.precise).c_str(),
                      decimals(m.mcc).c_str(), decimals(sov.of_class(k)).c_str());
        text += line;
    }
    return text;
}

}  // namespace

std::string predict_usage() {
    return kUsage;
}

PredictOptions parse_predict_command_line(const std::vector<std::string>& args) {
    PredictOptions options;
    secstruct::CommandLine line("quorel-predict", args);
    bool list_given = false;
    while (line.next()) {
        if (!line.is_option()) {
            if (list_given) {
                line.error("one protein list expected, found \"" + options.list + "\" and \"" +
                           line.arg() + "\"");
            }
            options.list = line.arg();
            list_given = true;
        } else if (line.is_help()) {
            options.help = true;
            return options;
        } else if (line.is("-w", "--weights")) {
            options.weights_dir = line.value();
        } else if (line.is("-c", "--config")) {
            options.config = line.value();
        } else if (line.is("--gain")) {
            options.gain = line.finite(line.value());
        } else if (line.is("--decay-scale")) {
            options.decay_scale = line.finite(line.value());
        } else if (line.is("-o", "--output")) {
            options.output_dir = line.value();
        } else if (line.is("--fasta")) {
            options.fasta = line.value();
            if (options.fasta.empty()) {
                line.error("option --fasta needs a file name");
            }
        } else if (line.is("--db")) {
            options.database = line.value();
        } else if (line.is("--upstream-model")) {
            options.upstream_model = line.value();
        } else if (line.is("--hbm-model")) {
            options.hbm_model = line.value();
        } else if (line.is("-j", "--jobs")) {
            options.jobs = static_cast<int>(line.whole(line.value(), 1, 256));
        } else if (line.is("--skip-missing") || line.is("--ignore-manifest") ||
                   line.is("--keep") || line.is("--pairs")) {
            line.flag();
            (line.is("--skip-missing")      ? options.skip_missing
             : line.is("--ignore-manifest") ? options.ignore_manifest
             : line.is("--keep")            ? options.keep
                                            : options.pairs) = true;
        } else {
            line.error("unknown option " + line.name());
        }
    }
    if (!options.fasta.empty()) {
        if (list_given) {
            line.error("--fasta " + options.fasta + " and the protein list \"" + options.list +
                       "\" cannot both be given");
        }
        if (options.skip_missing) {
            line.error("--skip-missing is for protein lists, not --fasta");
        }
        if (!options.hbm_model.empty() && !options.pairs) {
            line.error("--hbm-model goes with --pairs");
        }
        return options;
    }
    if (!options.database.empty() || !options.upstream_model.empty() || options.keep ||
        options.jobs != 1 || options.pairs || !options.hbm_model.empty()) {
        line.error("--db, --upstream-model, --keep, -j, --pairs and --hbm-model go with --fasta FILE");
    }
    if (!list_given) {
        line.error("no protein list given");
    }
    if (options.list.empty()) {
        line.error("the protein list's name is empty");
    }
    return options;
}

std::string prediction_file_path(const PredictOptions& options, const std::string& name) {
    std::string path = options.output_dir;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + std::filesystem::path(name).lexically_normal().string() + ".pred";
}

std::string protein_name_problem(const PredictOptions& options, const std::string& name) {
    const std::filesystem::path path(name);
    if (path.is_absolute()) {
        return "is an absolute path";
    }
    for (const std::filesystem::path& part : path) {
        if (part == "..") {
            return "holds a \"..\" component";
        }
    }
    const std::filesystem::path normal = path.lexically_normal();
    if (!normal.has_filename() || normal == ".") {
        return "names no file";
    }
    // A folder of the name must not lead elsewhere through a symbolic link.
    std::filesystem::path folder = options.output_dir.empty() ? "." : options.output_dir;
    for (auto part = normal.begin(); part != normal.end(); ++part) {
        if (std::next(part) == normal.end()) {
            break;
        }
        folder /= *part;
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, error))) {
            return "leads through the symbolic link " + folder.string();
        }
    }
    return "";
}

// The checks run in the callback, while the line number of each name is still known, so a message
// can point to the line at fault.
std::vector<std::string> read_protein_list(const std::string& path, const PredictOptions& options) {
    std::map<std::string, std::string> seen;  // prediction file -> the name that gave it
    return secstruct::read_name_lines(path, [&](const std::string& name, int line) {
        const std::string where = "read error: file " + path + ", line " + std::to_string(line) +
                                  ": protein " + name;
        // Tested before the path is built, so only names that stay inside the output folder enter
        // the map.
        const std::string problem = protein_name_problem(options, name);
        if (!problem.empty()) {
            stop_run(where + " " + problem +
                     ": its prediction file would lie outside the output folder\n");
        }
        const std::string file_path = prediction_file_path(options, name);
        // emplace leaves an existing entry alone, so on a clash `at` still holds the earlier name.
        // For "a" followed by "./a" both paths end in a.pred, and the message adds "(as a)"; for a
        // plain repeat that addition is left out.
        const auto [at, added] = seen.emplace(file_path, name);
        if (!added) {
            stop_run(where + " is listed twice" +
                     (at->second == name ? "" : " (as " + at->second + ")") + "\n");
        }
    });
}

// The order matters: the folder is set, then the manifest read, then the settings, then the tables
// that depend on them, then the weights of both networks.
void load_model(TrainerState& state, const PredictOptions& options) {
    // run_path is given only the state and a file name, so the folder has to be in the state
    // before the first call.
    state.run_dir = options.weights_dir;
    // The model is read whole, and never while a training run holds its folder.
    const ReadLock lock(options.weights_dir, "the model");
    std::optional<ModelManifest> manifest;
    if (!options.ignore_manifest) {
        manifest = read_manifest(run_path(state, kManifestName));
    }
    // Null when the manifest is ignored or none was obtained. The pointer refers to the local
    // optional, so it may be used only until this function returns.
    const ModelManifest* checked = manifest ? &*manifest : nullptr;
    read_network_settings(state, options, checked);
    set_up_networks(state);
    readwei(state, checked);
    readweif(state, checked);
}

std::vector<ProteinPrediction> predict_proteins(TrainerState& state,
                                                const std::vector<std::string>& names) {
    Sinout& sinout = state.sinout;
    sinout.n_proteins = static_cast<int32_t>(names.size());
    sinout.n_train = sinout.n_proteins;
    sinout.n_trainval = sinout.n_proteins;
    sinout.protein_names = names;
    sinout.protein_order.clear();
    for (int32_t k = 1; k <= sinout.n_proteins; ++k) {
        sinout.protein_order.push_back(k);
    }
    LoadOptions load;
    load.structure_optional = true;
    load.warnings = false;
    load.program = "quorel-predict";
    std::vector<LoadedProtein> loaded;
    setio(state, load, loaded);
    for (std::size_t k = 0; k < loaded.size(); ++k) {
        if (!loaded[k].ended_by.empty()) {
            stop_run(loaded[k].ended_by + " (protein " + names[k] + ")\n");
        }
        if (loaded[k].residues == 0) {
            stop_run("read error: protein " + names[k] + " has no residues: its files under " +
                     state.data_root + " hold no residue line\n");
        }
    }

    // The main network over every residue; its outputs stay in net_out for the filter's
    // windows. Then the filter network, one residue at a time so that each residue's three
    // outputs can be kept.
    const int32_t n = sinout.n_residues;
    initphi(state);
    predict_pass(state, 1, n);
    const std::vector<double> main_votes = state.filout.votes;
    initphi(state);
    std::vector<std::array<double, kOutputs>> filter_out(static_cast<std::size_t>(n));
    for (int32_t r = 1; r <= n; ++r) {
        predict_pass_filter(state, r, r);
        filter_out[static_cast<std::size_t>(r - 1)] = state.neurons.filt_out;
    }

    std::vector<ProteinPrediction> predictions;
    for (std::size_t k = 0; k < loaded.size(); ++k) {
        ProteinPrediction p;
        p.name = names[k];
        p.has_structure = loaded[k].has_structure;
        p.letters = std::move(loaded[k].letters);
        for (int32_t i = 0; i < loaded[k].residues; ++i) {
            const auto row = static_cast<std::size_t>(loaded[k].first_row - 1 + i);
            p.main += class_of_value(main_votes[row]);
            p.filter += class_of_value(state.filout.votes[row]);
            if (p.has_structure) {
                p.observed += class_of_value(state.filin.rows[row].class_code);
            }
            p.filter_outputs.push_back(filter_out[row]);
        }
        predictions.push_back(std::move(p));
    }
    return predictions;
}

void write_predictions(const PredictOptions& options,
                       const std::vector<ProteinPrediction>& predictions,
                       const std::map<std::string, ProteinOrigin>& origins, std::ostream& out) {
    std::vector<FileText> files;
    for (const ProteinPrediction& p : predictions) {
        files.push_back({prediction_file_path(options, p.name),
                         prediction_text(p, origin_of(p.name, origins))});
    }
    files.push_back(
        {output_path(options, kPredictionsTable), residue_table_text(predictions, origins)});
    files.push_back({output_path(options, kPredictionsFasta), strings_text(predictions, origins)});
    std::vector<std::string> targets;
    for (const FileText& file : files) {
        targets.push_back(file.path);
    }
    remove_dead_leftovers(targets);
    save_files(files, "written");
    out << summary_text(predictions) << std::flush;
}

int run_predict(TrainerState& state, const PredictOptions& options, std::ostream& out,
                std::ostream& err) {
    load_model(state, options);

    std::vector<std::string> names = read_protein_list(options.list, options);
    std::vector<std::string> skipped;
    if (options.skip_missing) {
        std::vector<std::string> present;
        for (const std::string& name : names) {
            std::string missing;
            for (const std::string& file : {state.data_root + "new_prf/" + name + ".mat",
                                            state.data_root + "uprout/" + name + ".uprout"}) {
                std::error_code error;
                if (missing.empty() && !std::filesystem::exists(file, error) && !error) {
                    missing = file;
                }
            }
            if (missing.empty()) {
                present.push_back(name);
            } else {
                skipped.push_back(name + " (" + missing + ")");
            }
        }
        if (present.empty()) {
            stop_run("read error: the files of every protein of " + options.list +
                     " are missing, e.g. " + skipped.front() + "\n");
        }
        names = std::move(present);
    }
    write_predictions(options, predict_proteins(state, names), {}, out);
    if (skipped.empty()) {
        return 0;
    }
    std::string list;
    for (const std::string& name : skipped) {
        list += (list.empty() ? "" : ", ") + name;
    }
    err << "quorel-predict: skipped " << skipped.size()
        << (skipped.size() == 1 ? " protein" : " proteins") << " whose files are missing: " << list
        << "\n"
        << std::flush;
    return kSkippedStatus;
}

}  // namespace quorel
