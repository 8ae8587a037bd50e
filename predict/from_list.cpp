#include "predict/from_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "common/protein_list.h"
#include "common/safe_save.h"
#include "common/stop.h"
#include "predict/class_probabilities.h"
#include "predict/result_pictures.h"
#include "predict/result_tables.h"
#include "quorel/loader.h"
#include "quorel/measures.h"
#include "quorel/trained_model.h"

namespace predict {

using secstruct::FileText;
using secstruct::remove_dead_leftovers;
using secstruct::save_files;
using secstruct::stop_run;
using quorel::FilinRow;
using quorel::LoadOptions;
using quorel::LoadedProtein;
using quorel::Sinout;
using quorel::TrainerState;
using quorel::class_of_value;
using quorel::setio;

namespace {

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
        if (!(words >> position >> letter >> dash >> v[0] >> v[1] >> v[2])) {
            return {};
        }
        values.push_back(v);
    }
    return values.size() == residues ? checked_upstream_values(std::move(values))
                                     : std::vector<std::array<double, 3>>{};
}

}  // namespace

std::vector<std::array<double, 3>> checked_upstream_values(
    std::vector<std::array<double, 3>> values) {
    for (const std::array<double, 3>& v : values) {
        if (!(std::fabs(v[0]) <= 180.0 && std::fabs(v[1]) <= 180.0 && v[2] >= 0.0 && v[2] <= 1.0)) {
            return {};
        }
    }
    return values;
}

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

quorel::ModelSource model_source(const PredictOptions& options,
                                const secstruct::Environment& environment) {
    quorel::ModelSource source;
    source.weights_dir = options.weights_dir;
    source.config = options.config;
    source.gain = options.gain;
    source.decay_scale = options.decay_scale;
    source.ignore_manifest = options.ignore_manifest;
    source.environment = environment;
    return source;
}

ProteinPrediction prediction_of(const std::string& name, const std::string& letters,
                                std::span<const quorel::RowPrediction> rows,
                                std::span<const FilinRow> inputs, bool has_structure) {
    ProteinPrediction p;
    p.name = name;
    p.has_structure = has_structure;
    p.letters = letters;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        p.main += class_of_value(rows[i].main_vote);
        p.filter += class_of_value(rows[i].filter_vote);
        if (has_structure) {
            p.observed += class_of_value(inputs[i].class_code);
        }
        p.filter_outputs.push_back(rows[i].filter);
    }
    return p;
}

std::vector<ProteinPrediction> predict_proteins(const quorel::TrainedNetworks& model,
                                                const std::vector<std::string>& names,
                                                const RunSettings& settings,
                                                const std::string& program) {
    // The loader reads the proteins' files into the trainer's feature store.
    auto state = std::make_unique<TrainerState>();
    state->settings.data_root = settings.data_root;
    Sinout& sinout = state->data.sinout;
    sinout.n_proteins = static_cast<int32_t>(names.size());
    sinout.n_train = sinout.n_proteins;
    sinout.n_trainval = sinout.n_proteins;
    sinout.protein_names = names;
    for (int32_t k = 1; k <= sinout.n_proteins; ++k) {
        sinout.protein_order.push_back(k);
    }
    LoadOptions load;
    load.structure_optional = true;
    load.warnings = false;
    load.program = program;
    std::vector<LoadedProtein> loaded;
    setio(*state, load, loaded);
    std::vector<int32_t> lengths;
    for (std::size_t k = 0; k < loaded.size(); ++k) {
        if (!loaded[k].ended_by.empty()) {
            stop_run(loaded[k].ended_by + " (protein " + names[k] + ")\n");
        }
        if (loaded[k].residues == 0) {
            stop_run("read error: protein " + names[k] + " has no residues: its files under " +
                     state->settings.data_root + " hold no residue line\n");
        }
        lengths.push_back(loaded[k].residues);
    }
    const std::vector<quorel::RowPrediction> rows =
        quorel::predict_rows(model, state->data.filin.rows, lengths, settings.threads);

    std::vector<ProteinPrediction> predictions;
    for (std::size_t k = 0; k < loaded.size(); ++k) {
        const auto first = static_cast<std::size_t>(loaded[k].first_row - 1);
        ProteinPrediction p = prediction_of(
            names[k], loaded[k].letters, std::span(rows).subspan(first),
            std::span(state->data.filin.rows).subspan(first), loaded[k].has_structure);
        p.upstream = upstream_values(state->settings.data_root + "uprout/" + p.name + ".uprout",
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
    files.push_back({output_path(options, kSummaryJson), summary_json(predictions)});
    // The output folder is made when missing (one level), as the other commands make theirs.
    make_output_folder(options.output_dir);
    std::vector<std::string> targets;
    for (const FileText& file : files) {
        targets.push_back(file.path);
    }
    remove_dead_leftovers(targets);
    save_files(files, "written");
    out << summary_text(predictions) << std::flush;
}

int run_predict(const PredictOptions& options, const RunSettings& settings, std::ostream& out,
                std::ostream& err) {
    const quorel::TrainedNetworks model =
        quorel::load_trained_model(model_source(options, settings.environment));

    std::vector<std::string> names = read_protein_list(options.list, options);
    std::vector<std::string> skipped;
    if (options.skip_missing) {
        std::vector<std::string> present;
        for (const std::string& name : names) {
            std::string missing;
            for (const std::string& file : {settings.data_root + "new_prf/" + name + ".mat",
                                            settings.data_root + "uprout/" + name + ".uprout"}) {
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
    std::vector<ProteinPrediction> predictions =
        predict_proteins(model, names, settings, options.program);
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
