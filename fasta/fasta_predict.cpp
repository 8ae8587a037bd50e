#include "fasta/fasta_predict.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "common/model_folder.h"
#include "common/progress_line.h"
#include "common/safe_save.h"
#include "common/stop.h"
#include "common/stop_signals.h"
#include "fasta/databases.h"
#include "fasta/external_tools.h"
#include "hbm/chains.h"
#include "hbm/model.h"
#include "hbm/predict.h"
#include "sheetpair/SpanPairMainPre.h"
#include "upstream/chains.h"
#include "upstream/network.h"

namespace fasta {

using secstruct::stop_run;

namespace {

std::string with_slash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// --pairs: for every predicted protein, its H-bond matrix file NAME.hbm, predicted from its
// profile and the filter's three-state string, and NAME.sheetpair, what sheetpair prints for
// that file, made from the matrix as the file holds it. One matrix is in memory at a time; the
// files replace their names together at the end.
void write_pairs(const hbm::Model& model, const quorel::PredictOptions& options,
                 const std::vector<hbm::Chain>& chains, std::ostream& out) {
    const std::string folder = with_slash(options.output_dir.empty() ? "." : options.output_dir);
    std::vector<std::unique_ptr<secstruct::PendingFile>> pending;
    for (const hbm::Chain& chain : chains) {
        const std::string matrix_path = folder + chain.name + ".hbm";
        const hbm::PairMatrix matrix = hbm::predict_matrix(model, chain);
        std::string text;
        hbm::write_hbm(chain, matrix, [&text](const std::string& part) { text += part; });
        BondMatrixRecord record;
        record.name = chain.name;
        record.seq = chain.letters;
        record.ss = chain.ss;
        record.values = hbm::as_written(matrix).values;
        std::ostringstream report;
        SpanPairMainPre::report(matrix_path, record, report);
        const secstruct::FileText files[] = {{matrix_path, text},
                                             {folder + chain.name + ".sheetpair", report.str()}};
        for (const secstruct::FileText& file : files) {
            pending.push_back(std::make_unique<secstruct::PendingFile>(file.path, "written"));
            pending.back()->replace(file.text);
            pending.back()->finish();
        }
    }
    std::vector<secstruct::PendingFile*> group;
    for (const auto& file : pending) {
        group.push_back(file.get());
    }
    secstruct::publish_group(group);
    out << "strand pairs: " << chains.size()
        << " matrix files NAME.hbm and sheetpair reports NAME.sheetpair in " << folder << "\n";
}

// The models, read before any search so that a fault shows at once: the trainer's into `state`,
// the upstream model and, with --pairs, the H-bond matrix model. `models` is the shipped
// models' folder, looked up once ("" when not looked up: the trainer's and the upstream model are
// named, and the database given).
struct Models {
    upstream::Model upstream;
    std::optional<hbm::Model> hbm;
};

Models load_models(quorel::TrainerState& state, quorel::PredictOptions& options,
                   const std::string& models) {
    if (options.weights_dir.empty()) {
        options.weights_dir = models + "quorel";
    }
    if (options.upstream_model.empty()) {
        options.upstream_model = models + "upstream.model";
    }
    quorel::load_model(state, options);
    Models read;
    read.upstream = upstream::read_model(options.upstream_model);
    if (options.pairs) {
        read.hbm = hbm::read_model(
            !options.hbm_model.empty() ? options.hbm_model
            : models.empty()
                ? with_slash(secstruct::shipped_models_folder(state.environment)) + "hbm.model"
                : models + "hbm.model");
    }
    return read;
}

// Every record's inputs: the profiles of the whole input from one search (jobs at a time),
// each record's upstream file made as its profile comes. SIGINT or SIGTERM: no new search starts
// (a terminal's Ctrl-C also ends the running ones), and the run ends with nothing written.
std::vector<ProteinInputs> make_all_inputs(const std::vector<FastaRecord>& records,
                                           const InputSettings& settings, int jobs,
                                           std::ostream& err) {
    std::vector<ProteinInputs> inputs(records.size());
    std::mutex progress_mutex;
    std::size_t done = 0;
    secstruct::ProgressLine progress(err, secstruct::stderr_is_terminal());
    std::optional<secstruct::StopSignals> signals(std::in_place);
    SearchRun run;
    run.work = settings.root + "search/";
    run.jobs = jobs;
    run.stop = signals->flag();
    settings.search->search(records, run, [&](std::size_t k, ProfileRecord&& profile) {
        inputs[k] = make_protein_inputs(records[k], std::move(profile), settings);
        const std::lock_guard<std::mutex> hold(progress_mutex);
        ++done;
        progress.update(settings.program + ": profiles " + std::to_string(done) + " of " +
                        std::to_string(records.size()));
    });
    progress.finish();
    if (*run.stop != 0) {
        const int signal = *run.stop;
        stop_run("stopped by " + secstruct::signal_name(signal) + ": nothing written\n",
                 secstruct::signal_status(signal));
    }
    return inputs;
}

}  // namespace

ProteinInputs make_protein_inputs(const FastaRecord& record, ProfileRecord&& profile,
                                  const InputSettings& settings) {
    ProteinInputs inputs;
    try {
        if (!profile.failure.empty()) {
            stop_run(profile.failure);
        }
        inputs.profile = profile.source;
        const std::string matrix = secstruct::profile_path(settings.root, record.name);
        if (!write_text_file(matrix, profile.matrix)) {
            stop_run("write error: file " + matrix + " could not be written\n");
        }
        profile.matrix = std::string();
        inputs.profile_read = secstruct::read_profile_file(settings.root, record.name);
        const std::string path = settings.root + "uprout/" + record.name + ".uprout";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const upstream::Chain chain = upstream::chain_of_profile(inputs.profile_read);
        file << upstream::upstream_file_text(
            chain, upstream::predict_chain(*settings.upstream_model, chain));
        file.close();
        if (!file) {
            stop_run("write error: file " + path + " could not be written\n");
        }
    } catch (const secstruct::Stop& stop) {
        inputs.failure = stop.message;
        while (!inputs.failure.empty() && inputs.failure.back() == '\n') {
            inputs.failure.pop_back();
        }
    }
    return inputs;
}

int run_fasta_predict(quorel::TrainerState& state, const quorel::PredictOptions& given,
                      const DatabaseSettings& database_settings, std::ostream& out,
                      std::ostream& err) {
    quorel::PredictOptions options = given;
    std::vector<std::string> warnings;
    const std::vector<FastaRecord> records = read_fasta(options.fasta, warnings);
    for (const std::string& warning : warnings) {
        err << options.program << ": warning: " << warning << "\n";
    }
    err << std::flush;

    std::string models;
    if (options.weights_dir.empty() || options.upstream_model.empty() ||
        options.database.empty()) {
        models = with_slash(secstruct::shipped_models_folder(state.environment));
    }
    const Models read = load_models(state, options, models);

    InputSettings settings;
    settings.program = options.program;
    settings.upstream_model = &read.upstream;
    if (find_program("psiblast", database_settings.search_path).empty()) {
        stop_run("psiblast was not found on PATH: it makes the profiles of --fasta; install the "
                 "Debian package ncbi-blast+ (apt-get install ncbi-blast+)\n");
    }
    const std::unique_ptr<ProfileSearch> search =
        open_profile_search(options.search == "mmseqs" ? SearchKind::mmseqs : SearchKind::psiblast,
                            options.database, database_settings,
                            models + "example-sequences.fasta", options.program, err);
    settings.search = search.get();
    const std::string database_description = search->description();

    // The output folder; the work folder inside it.
    if (!options.output_dir.empty()) {
        std::error_code error;
        std::filesystem::create_directory(options.output_dir, error);
        if (error) {
            stop_run("write error: output folder " + options.output_dir + " could not be made: " +
                     error.message() + "\n");
        }
    }
    // The work folder inside the output folder; removed on every way out unless kept.
    const WorkFolder work(options.output_dir, "quorel-work-", {"query", "blast", "new_prf", "uprout"},
                          options.keep);
    settings.root = work.path();

    const std::vector<ProteinInputs> inputs = make_all_inputs(records, settings, options.jobs, err);

    std::map<std::string, quorel::ProteinOrigin> origins;
    std::vector<std::string> names;
    std::vector<const secstruct::Profile*> profiles;
    std::vector<std::string> failed;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const FastaRecord& record = records[k];
        if (!inputs[k].failure.empty()) {
            failed.push_back(record.original_name + " (line " + std::to_string(record.line) +
                             "): " + inputs[k].failure);
            continue;
        }
        if (inputs[k].profile == "no-hits") {
            err << options.program << ": warning: record " << record.original_name
                << ": no hits in the database; its profile holds the substitution matrix's "
                   "scores of its own letters (profile no-hits in predictions.tsv)\n";
        }
        quorel::ProteinOrigin origin;
        origin.original_name = record.original_name;
        origin.profile = inputs[k].profile;
        origin.database = database_description;
        origin.wrap = record.wrap;
        origins[record.name] = origin;
        names.push_back(record.name);
        profiles.push_back(&inputs[k].profile_read);
    }
    if (names.empty()) {
        stop_run("no record could be predicted: " + failed.front() +
                 (failed.size() > 1 ? " (and " + std::to_string(failed.size() - 1) + " more)"
                                    : std::string()) +
                 "\n");
    }
    // The record names are safe file names, each its own (read_fasta): no list to check. A kept
    // work folder is a data root with its protein list, for quorel-predict LIST.
    if (options.keep) {
        std::string list;
        for (const std::string& name : names) {
            list += name + "\n";
        }
        if (!write_text_file(work.path() + "proteins.list", list)) {
            stop_run("write error: file " + work.path() + "proteins.list could not be written\n");
        }
    }
    state.data_root = work.path();
    const std::vector<quorel::ProteinPrediction> predictions =
        quorel::predict_proteins(state, names, options.program);
    quorel::write_predictions(options, predictions, origins, out);
    if (read.hbm) {
        std::vector<hbm::Chain> pair_chains;
        for (std::size_t k = 0; k < predictions.size(); ++k) {
            pair_chains.push_back(hbm::chain_of_profile(*profiles[k]));
            pair_chains.back().ss = predictions[k].filter;
        }
        write_pairs(*read.hbm, options, pair_chains, out);
    }
    if (options.keep) {
        err << options.program << ": the work folder is kept: " << work.path() << "\n";
    }
    if (failed.empty()) {
        return 0;
    }
    err << options.program << ": " << failed.size()
        << (failed.size() == 1 ? " record was" : " records were")
        << " not predicted (the others are written):\n";
    for (const std::string& failure : failed) {
        err << "  " << failure << "\n";
    }
    err << std::flush;
    return kPartialStatus;
}

}  // namespace fasta
