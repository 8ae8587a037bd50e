#include "fasta/fasta_predict.h"

#include <unistd.h>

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

// The filter's three-state string of a prediction file (its "# predicted" line).
std::string predicted_string(const std::string& path) {
    std::ifstream file(path);
    const std::string key = "# predicted ";
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, key.size(), key) == 0) {
            return line.substr(key.size());
        }
    }
    stop_run("read error: file " + path + " holds no \"" + key + "\" line\n");
}

// --pairs: for every predicted protein, its H-bond matrix file NAME.hbm, predicted from its
// profile in the work folder and the filter's string of its prediction file, and NAME.sheetpair,
// what sheetpair prints for that file. One matrix is in memory at a time; the files replace
// their names together at the end.
void write_pairs(const hbm::Model& model, const std::string& work_root,
                 const quorel::PredictOptions& options, const std::vector<std::string>& names,
                 std::ostream& out) {
    const std::string folder = with_slash(options.output_dir.empty() ? "." : options.output_dir);
    std::vector<std::unique_ptr<secstruct::PendingFile>> pending;
    for (const std::string& name : names) {
        hbm::Chain chain = hbm::read_profile(work_root, name);
        chain.ss = predicted_string(quorel::prediction_file_path(options, name));
        const std::string matrix_path = folder + name + ".hbm";
        const std::string text = hbm::hbm_text(model, chain);
        std::ostringstream report;
        SpanPairMainPre::report(matrix_path, text, report);
        const secstruct::FileText files[] = {{matrix_path, text},
                                             {folder + name + ".sheetpair", report.str()}};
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
    out << "strand pairs: " << names.size()
        << " matrix files NAME.hbm and sheetpair reports NAME.sheetpair in " << folder << "\n";
}

}  // namespace

ProteinInputs make_protein_inputs(const FastaRecord& record, const InputSettings& settings) {
    ProteinInputs inputs;
    try {
        ProfileJob job;
        job.psiblast = settings.psiblast;
        job.database = settings.database;
        job.name = record.name;
        job.sequence = record.sequence;
        job.root = settings.root;
        inputs.profile = make_profile(job);
        const upstream::Chain chain = upstream::read_profile_chain(settings.root, record.name);
        std::string letters;
        for (const upstream::Residue& residue : chain.residues) {
            letters += residue.letter;
        }
        if (letters != record.sequence) {
            stop_run("psiblast's profile " + settings.root + "new_prf/" + record.name +
                     ".mat does not hold the record's sequence (" +
                     std::to_string(letters.size()) + " residues for " +
                     std::to_string(record.sequence.size()) + ")\n");
        }
        const std::string path = settings.root + "uprout/" + record.name + ".uprout";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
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
        err << "quorel-predict: warning: " << warning << "\n";
    }
    err << std::flush;

    // The models, read before any search so that a fault shows at once.
    std::string models;
    if (options.weights_dir.empty() || options.upstream_model.empty() ||
        options.database.empty()) {
        models = with_slash(secstruct::shipped_models_folder());
    }
    if (options.weights_dir.empty()) {
        options.weights_dir = models + "quorel";
    }
    if (options.upstream_model.empty()) {
        options.upstream_model = models + "upstream.model";
    }
    {
        auto check = std::make_unique<quorel::TrainerState>();
        quorel::load_model(*check, options);
    }
    const upstream::Model upstream_model = upstream::read_model(options.upstream_model);
    std::optional<hbm::Model> hbm_model;
    if (options.pairs) {
        hbm_model = hbm::read_model(
            options.hbm_model.empty() ? with_slash(secstruct::shipped_models_folder()) + "hbm.model"
                                      : options.hbm_model);
    }

    InputSettings settings;
    settings.upstream_model = &upstream_model;
    settings.psiblast = find_program("psiblast");
    if (settings.psiblast.empty()) {
        stop_run("psiblast was not found on PATH: it makes the profiles of --fasta; install the "
                 "Debian package ncbi-blast+ (apt-get install ncbi-blast+)\n");
    }
    std::string database_description;
    if (options.database.empty()) {
        const DefaultDatabase database = default_database(
            database_settings, models + "example-sequences.fasta", "quorel-predict", err);
        settings.database = database.path;
        database_description = database.description;
    } else {
        settings.database = options.database;
        database_description = options.database + " (--db)";
    }
    err << "quorel-predict: profiles from psiblast against " << database_description << "\n"
        << std::flush;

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

    // Every record's inputs, options.jobs at a time.
    std::vector<ProteinInputs> inputs(records.size());
    std::atomic<std::size_t> next{0};
    std::mutex progress_mutex;
    std::size_t done = 0;
    const bool progress = ::isatty(STDERR_FILENO) != 0;
    // SIGINT or SIGTERM: no new search starts (a terminal's Ctrl-C also ends the running ones),
    // and the run ends with nothing written and its work folder removed.
    std::optional<secstruct::StopSignals> signals(std::in_place);
    const volatile std::sig_atomic_t* stop = signals->flag();
    auto worker = [&]() {
        for (std::size_t k = next++; k < records.size() && *stop == 0; k = next++) {
            inputs[k] = make_protein_inputs(records[k], settings);
            const std::lock_guard<std::mutex> hold(progress_mutex);
            ++done;
            if (progress) {
                err << "\rquorel-predict: profiles " << done << " of " << records.size()
                    << (done == records.size() ? "\n" : "") << std::flush;
            }
        }
    };
    {
        std::vector<std::thread> threads;
        const std::size_t count =
            std::min(records.size(), static_cast<std::size_t>(std::max(options.jobs, 1)));
        for (std::size_t t = 0; t < count; ++t) {
            threads.emplace_back(worker);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    if (*stop != 0) {
        const int signal = *stop;
        stop_run("stopped by " + secstruct::signal_name(signal) + ": nothing written\n",
                 secstruct::signal_status(signal));
    }
    signals.reset();

    std::map<std::string, quorel::ProteinOrigin> origins;
    std::string list;
    std::vector<std::string> names;
    std::vector<std::string> failed;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const FastaRecord& record = records[k];
        if (!inputs[k].failure.empty()) {
            failed.push_back(record.original_name + " (line " + std::to_string(record.line) +
                             "): " + inputs[k].failure);
            continue;
        }
        if (inputs[k].profile == ProfileSource::no_hits) {
            err << "quorel-predict: warning: record " << record.original_name
                << ": no hits in the database; its profile holds the substitution matrix's "
                   "scores of its own letters (profile no-hits in predictions.tsv)\n";
        }
        quorel::ProteinOrigin origin;
        origin.original_name = record.original_name;
        origin.profile = profile_source_name(inputs[k].profile);
        origin.database = database_description;
        origin.wrap = record.wrap;
        origins[record.name] = origin;
        list += record.name + "\n";
        names.push_back(record.name);
    }
    if (list.empty()) {
        stop_run("no record could be predicted: " + failed.front() +
                 (failed.size() > 1 ? " (and " + std::to_string(failed.size() - 1) + " more)"
                                    : std::string()) +
                 "\n");
    }
    options.list = work.path() + "proteins.list";
    {
        std::ofstream file(options.list, std::ios::binary | std::ios::trunc);
        file << list;
        file.close();
        if (!file) {
            stop_run("write error: file " + options.list + " could not be written\n");
        }
    }
    state.data_root = work.path();
    quorel::run_predict(state, options, out, err, origins);
    if (hbm_model) {
        write_pairs(*hbm_model, work.path(), options, names, out);
    }
    if (options.keep) {
        err << "quorel-predict: the work folder is kept: " << work.path() << "\n";
    }
    if (failed.empty()) {
        return 0;
    }
    err << "quorel-predict: " << failed.size()
        << (failed.size() == 1 ? " record was" : " records were")
        << " not predicted (the others are written):\n";
    for (const std::string& failure : failed) {
        err << "  " << failure << "\n";
    }
    err << std::flush;
    return kPartialStatus;
}

}  // namespace fasta
