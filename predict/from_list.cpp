#include "predict/from_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "common/freeformat.h"
#include "common/protein_list.h"
#include "common/safe_save.h"
#include "common/stop.h"
#include "predict/class_probabilities.h"
#include "quorel/loader.h"
#include "quorel/measures.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/reports.h"
#include "predict/result_pictures.h"
#include "predict/result_tables.h"
#include "quorel/weightfiles.h"

namespace predict {

using secstruct::FileText;
using secstruct::FreeReader;
using secstruct::ReadLock;
using secstruct::open_input;
using secstruct::remove_dead_leftovers;
using secstruct::save_files;
using secstruct::stop_run;
using quorel::LoadOptions;
using quorel::LoadedProtein;
using quorel::ModelManifest;
using quorel::Sinout;
using quorel::TrainerState;
using quorel::build_decay_tables;
using quorel::class_of_value;
using quorel::initphi;
using quorel::kFiltHiddenBias;
using quorel::kHiddenBias;
using quorel::kManifestName;
using quorel::predict_pass;
using quorel::predict_pass_filter;
using quorel::read_manifest;
using quorel::readwei;
using quorel::readweif;
using quorel::run_path;
using quorel::setio;

namespace {

// Gain and decay_scale: from the options, else from the configuration named by --config, else
// from the model manifest, else from quorel.in in the weights directory.
void read_network_settings(TrainerState& state, const PredictOptions& options,
                           const ModelManifest* manifest) {
    if (!options.gain || !options.decay_scale) {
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
    if (options.gain) {
        state.learn.gain = *options.gain;
    }
    if (options.decay_scale) {
        state.dcays.decay_scale = *options.decay_scale;
    }
}

// The bias units and the decay tables, which the weight files do not hold.
void set_up_networks(TrainerState& state) {
    state.inout.bias_input() = 1.0;
    state.neurons.hidden1[kHiddenBias - 1] = 1.0;
    state.neurons.hidden2[kHiddenBias - 1] = 1.0;
    state.neurons.filt_hidden[kFiltHiddenBias - 1] = 1.0;
    build_decay_tables(state.dcays);
}

std::string output_path(const PredictOptions& options, const std::string& name) {
    std::string path = options.output_dir;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + name;
}

// The upstream predictor's phi, psi and relative accessibility per residue, from the upstream
// file that the protein was read with, when the upstream model wrote it (its header line
// names the columns "pos aa - phi psi relative_area ..."); none for upstream files of other
// layouts, or when a line does not read so or the count differs from `residues`.
std::vector<std::array<double, 3>> upstream_values(const std::string& path, std::size_t residues) {
    std::ifstream file(path);
    std::string line;
    std::vector<std::array<double, 3>> values;
    if (!std::getline(file, line) ||
        line.rfind("# quorel-upstream prediction: pos aa - phi psi relative_area", 0) != 0) {
        return {};
    }
    while (std::getline(file, line) && values.size() <= residues) {
        std::istringstream words(line);
        std::string position, letter, dash;
        std::array<double, 3> v{};
        if (!(words >> position >> letter >> dash >> v[0] >> v[1] >> v[2]) ||
            !(std::fabs(v[0]) <= 180.0 && std::fabs(v[1]) <= 180.0 && v[2] >= 0.0 &&
              v[2] <= 1.0)) {
            return {};
        }
        values.push_back(v);
    }
    return values.size() == residues ? values : std::vector<std::array<double, 3>>{};
}

}  // namespace

std::vector<std::string> read_protein_list(const std::string& path, const PredictOptions& options) {
    std::map<std::string, std::string> seen;  // prediction file -> the name that gave it
    return secstruct::read_name_lines(path, [&](const std::string& name, int line) {
        const std::string where = "read error: file " + path + ", line " + std::to_string(line) +
                                  ": protein " + name;
        const std::string problem = protein_name_problem(options, name);
        if (!problem.empty()) {
            stop_run(where + " " + problem +
                     ": its prediction file would lie outside the output folder\n");
        }
        const std::string file_path = prediction_file_path(options, name);
        const auto [at, added] = seen.emplace(file_path, name);
        if (!added) {
            stop_run(where + " is listed twice" +
                     (at->second == name ? "" : " (as " + at->second + ")") + "\n");
        }
    });
}

void load_model(TrainerState& state, const PredictOptions& options) {
    state.run_dir = options.weights_dir;
    // The model is read whole, and never while a training run holds its folder.
    const ReadLock lock(options.weights_dir, "the model");
    std::optional<ModelManifest> manifest;
    if (!options.ignore_manifest) {
        manifest = read_manifest(run_path(state, kManifestName));
    }
    const ModelManifest* checked = manifest ? &*manifest : nullptr;
    read_network_settings(state, options, checked);
    set_up_networks(state);
    readwei(state, checked);
    readweif(state, checked);
}

std::vector<ProteinPrediction> predict_proteins(TrainerState& state,
                                                const std::vector<std::string>& names,
                                                const std::string& program) {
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
    load.program = program;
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
    std::vector<std::array<double, quorel::kOutputs>> filter_out(static_cast<std::size_t>(n));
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
        p.upstream = upstream_values(state.data_root + "uprout/" + p.name + ".uprout",
                                     p.letters.size());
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
    if (options.format == "json") {
        files.push_back(
            {output_path(options, kPredictionsJson), predictions_json(predictions, origins)});
    } else {
        files.push_back(
            {output_path(options, kPredictionsTable), residue_table_text(predictions, origins)});
    }
    files.push_back({output_path(options, kPredictionsFasta), strings_text(predictions, origins)});
    // The pictures: a protein's name may hold folders; its picture lies beside its .pred file.
    for (const ProteinPrediction& p : predictions) {
        std::string path = prediction_file_path(options, p.name);
        path.replace(path.size() - 5, 5, ".svg");
        files.push_back({path, protein_svg(p, origin_of(p.name, origins), nullptr)});
    }
    files.push_back({output_path(options, kIndexPage), index_html(predictions, origins)});
    // The output folder is made when missing (one level), as the other commands make theirs.
    if (!options.output_dir.empty()) {
        std::error_code error;
        if (!std::filesystem::is_directory(options.output_dir, error)) {
            std::filesystem::create_directory(options.output_dir, error);
            if (error) {
                stop_run("write error: output folder " + options.output_dir +
                         " could not be made: " + error.message() + "\n");
            }
        }
    }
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
    std::vector<ProteinPrediction> predictions = predict_proteins(state, names, options.program);
    const std::string weights = options.weights_dir.empty() || options.weights_dir.back() == '/'
                                    ? options.weights_dir
                                    : options.weights_dir + "/";
    add_probabilities(predictions, read_calibration(weights + kCalibrationFile));
    write_predictions(options, predictions, {}, out);
    if (skipped.empty()) {
        return 0;
    }
    std::string list;
    for (const std::string& name : skipped) {
        list += (list.empty() ? "" : ", ") + name;
    }
    err << options.program << ": skipped " << skipped.size()
        << (skipped.size() == 1 ? " protein" : " proteins") << " whose files are missing: " << list
        << "\n"
        << std::flush;
    return kSkippedStatus;
}

}  // namespace predict
