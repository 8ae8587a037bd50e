#include "predict/from_sequences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <chrono>
#include <set>
#include <sstream>

#include "common/checksum.h"
#include "common/model_folder.h"
#include "common/program_info.h"
#include "common/safe_save.h"
#include "common/stop.h"
#include "common/stop_signals.h"
#include "fasta/databases.h"
#include "fasta/external_tools.h"
#include "fasta/search_jobs.h"
#include "hbm/chains.h"
#include "hbm/model.h"
#include "hbm/predict.h"
#include "predict/class_probabilities.h"
#include "predict/result_pictures.h"
#include "predict/result_tables.h"
#include "sheetpair/SpanPairMainPre.h"
#include "sheetpair/StrandPairing.h"
#include "quorel/loader.h"
#include "quorel/weightfiles.h"
#include "upstream/chains.h"
#include "upstream/network.h"

namespace predict {

using secstruct::stop_run;
using fasta::DatabaseSettings;
using fasta::FastaRecord;
using fasta::ProfileRecord;
using fasta::ProfileSearch;
using fasta::SearchKind;
using fasta::SearchRun;
using fasta::WorkFolder;
using fasta::database_names_note;
using fasta::database_problem;
using fasta::find_program;
using fasta::open_profile_search;
using fasta::read_fasta;
using fasta::write_text_file;

namespace {

std::string with_slash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// The strand pairs of a pairing, for the picture.
std::vector<StrandArc> strand_arcs(const StrandPairing& pairing) {
    std::vector<StrandArc> arcs;
    for (const AcceptedPair& pair : pairing.pairs) {
        StrandArc arc;
        arc.a_first = pair.a.first;
        arc.a_last = pair.a.last;
        arc.b_first = pair.b.first;
        arc.b_last = pair.b.last;
        arc.parallel = pair.parallel();
        arcs.push_back(arc);
    }
    return arcs;
}

// --pairs: for every predicted protein, its H-bond matrix file NAME.hbm, predicted from its
// profile and the filter's three-state string, and NAME.sheetpair, what sheetpair prints for
// that matrix, its messages naming the protein (not a file, so that the report is the same
// whatever the output folder); returns each protein's pairs for its picture. One matrix is in
// memory at a time; the files are pending, put in place with the run's other results.
std::map<std::string, std::vector<StrandArc>> make_pairs(
    const hbm::Model& model, const std::string& folder, const std::vector<hbm::Chain>& chains,
    std::vector<std::unique_ptr<secstruct::PendingFile>>& pending) {
    std::map<std::string, std::vector<StrandArc>> arcs;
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
        // The report, and the pairs it was printed from; none when it ends in a message (fewer
        // than two strands).
        std::ostringstream report;
        StrandPairing pairing;
        SpanPairMainPre::report(chain.name, record, report, &pairing);
        arcs[chain.name] = strand_arcs(pairing);
        const secstruct::FileText files[] = {{matrix_path, text},
                                             {folder + chain.name + ".sheetpair", report.str()}};
        for (const secstruct::FileText& file : files) {
            pending.push_back(std::make_unique<secstruct::PendingFile>(file.path, "written"));
            pending.back()->replace(file.text);
            pending.back()->finish();
        }
    }
    return arcs;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file of a run's results in an output folder, by its name.
bool is_result_name(const std::string& name) {
    return name == kPredictionsTable || name == kPredictionsFasta ||
           name == kPredictionsJson || ends_with(name, ".pred") ||
           ends_with(name, ".hbm") || ends_with(name, ".sheetpair");
}

// The pictures and the page of a run's results: NAME.svg beside NAME.pred, index.html beside a
// table (a picture or page of the user's own is no result).
bool is_result_picture(const std::string& name, const std::set<std::string>& results) {
    if (name == kIndexPage) {
        return results.count(kPredictionsTable) + results.count(kPredictionsJson) +
                   results.count(kPredictionsFasta) >
               0;
    }
    return ends_with(name, ".svg") &&
           results.count(name.substr(0, name.size() - 4) + ".pred") > 0;
}

// The results of an earlier run in `folder`: files (or links) named as results are, and the
// pictures and page that go with them, sorted.
std::vector<std::string> results_in(const std::string& folder) {
    std::vector<std::string> found;
    std::vector<std::string> others;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code status_error;
        const auto status = entries->symlink_status(status_error);
        const std::string name = entries->path().filename().string();
        if (!status_error && !std::filesystem::is_directory(status)) {
            (is_result_name(name) ? found : others).push_back(name);
        }
    }
    const std::set<std::string> results(found.begin(), found.end());
    for (const std::string& name : others) {
        if (is_result_picture(name, results)) {
            found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A file's identity, for "is this input that output?".
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// Refuses the run when an input file is one that the run writes or removes in the output
// folder (`paths`, each as the run names it): the input, or the link given as the input.
void refuse_inputs_among(const std::vector<std::string>& inputs,
                         const std::vector<std::string>& paths, const std::string& folder) {
    std::map<FileId, std::string> input_ids;
    for (const std::string& input : inputs) {
        struct stat info {};
        if (input == "-") {
            continue;  // standard input
        }
        if (!input.empty() && ::stat(input.c_str(), &info) == 0) {
            input_ids[{info.st_dev, info.st_ino}] = input;
        }
        if (!input.empty() && ::lstat(input.c_str(), &info) == 0) {
            input_ids[{info.st_dev, info.st_ino}] = input;
        }
    }
    for (const std::string& path : paths) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            continue;
        }
        const auto found = input_ids.find({info.st_dev, info.st_ino});
        if (found != input_ids.end()) {
            stop_run("Run refused: the input " + found->second + " is " + path +
                     ", which this run writes in its output folder " + folder +
                     "; give another output folder (-o)\n");
        }
    }
}

// A record the pipeline cannot make inputs for ("" when it can).
std::string record_problem(const FastaRecord& record) {
    if (record.sequence.size() < kMinimumResidues) {
        return "too short: " + std::to_string(record.sequence.size()) +
               (record.sequence.size() == 1 ? " residue" : " residues") + ", at least " +
               std::to_string(kMinimumResidues) + " needed";
    }
    std::size_t bases = 0;
    std::size_t other = 0;
    for (const char letter : record.sequence) {
        if (letter == 'A' || letter == 'C' || letter == 'G' || letter == 'T') {
            ++bases;
        } else if (letter != 'N' && letter != 'X') {  // U is read as X
            ++other;
        }
    }
    if (record.sequence.size() >= kNucleotideCheckResidues && other == 0 &&
        bases * 2 >= record.sequence.size()) {
        return "looks like a nucleotide sequence (only the letters A, C, G, T, U and N): not "
               "predicted";
    }
    return "";
}

// The models, read before any search so that a fault shows at once: the trainer's into `state`,
// the upstream model and, with --pairs, the H-bond matrix model. `models` is the shipped
// models' folder, looked up once ("" when not looked up: the trainer's and the upstream model are
// named, and the database given).
struct Models {
    quorel::TrainedModel quorel;
    UpstreamStage upstream;
    std::optional<hbm::Model> hbm;
};

Models load_models(const secstruct::Environment& environment, PredictOptions& options,
                   const std::string& models) {
    const bool weights_given = !options.weights_dir.empty();
    if (!weights_given) {
        options.weights_dir = models + "quorel";
    }
    std::error_code error;
    if (!std::filesystem::is_directory(options.weights_dir, error)) {
        stop_run("read error: models folder not found: " + options.weights_dir +
                 (weights_given                 ? std::string(" (-w)")
                  : environment.quorel_models ? std::string(" (QUOREL_MODELS)")
                                              : std::string()) +
                 "\n");
    }
    // The upstream model named, of either predictor; else the models folder's chainnet.model
    // when it is there, else its upstream.model.
    UpstreamKind upstream_kind = kind_of_model_file(options.upstream_model);
    if (options.upstream_model.empty()) {
        const ShippedUpstream shipped = shipped_upstream_model(models);
        options.upstream_model = shipped.path;
        upstream_kind = shipped.kind;
    }
    Models read;
    read.quorel = quorel::load_trained_model(model_source(options, environment));
    read.upstream = UpstreamStage::load(options.upstream_model, upstream_kind);
    if (options.pairs) {
        read.hbm = hbm::read_model(options.hbm_model);
    }
    return read;
}

// Every record's inputs (`search[k]` false: record k is left out): the profiles of the others
// from one search (jobs at a time), each record's upstream prediction made as its profile comes.
// SIGINT or SIGTERM: no new search starts, the running ones are ended ("stopping N searches…"),
// and the run ends with nothing written.
std::vector<ProteinInputs> make_all_inputs(const std::vector<FastaRecord>& records,
                                           const std::vector<bool>& search,
                                           const InputSettings& settings,
                                           const std::string& search_work, int jobs,
                                           std::ostream& err) {
    std::vector<ProteinInputs> inputs(records.size());
    std::vector<FastaRecord> queries;
    std::vector<std::size_t> place;  // queries[i] is records[place[i]]
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (search[k]) {
            queries.push_back(records[k]);
            place.push_back(k);
        }
    }
    fasta::SearchJobs run;
    run.search = settings.search;
    run.work = search_work;
    run.jobs = jobs;
    run.tell_stopping = true;
    run.program = settings.program;
    run.progress = [&](std::size_t done) {
        return settings.program + ": profiles " + std::to_string(done) + " of " +
               std::to_string(queries.size());
    };
    const int signal = fasta::run_search_jobs(
        queries, run,
        [&](std::size_t i, ProfileRecord&& profile) {
            const std::size_t k = place[i];
            inputs[k] = make_protein_inputs(records[k], std::move(profile), settings);
        },
        err);
    if (signal != 0) {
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
        const std::string matrix = secstruct::profile_path(settings.kept, record.name);
        if (!settings.kept.empty() && !write_text_file(matrix, profile.matrix)) {
            stop_run("write error: file " + matrix + " could not be written\n");
        }
        // A kept profile without hits is marked as secstruct profiles marks it (chainnet reads
        // the marker).
        const std::string marker = settings.kept + "new_prf/" + record.name + ".no-hits";
        if (!settings.kept.empty() && !profile.hits && !write_text_file(marker, "")) {
            stop_run("write error: file " + marker + " could not be written\n");
        }
        inputs.profile_read = secstruct::profile_of_text(profile.matrix, record.name, matrix);
        const upstream::Chain chain = upstream::chain_of_profile(inputs.profile_read);
        UpstreamPrediction predicted =
            settings.upstream->predict(chain, profile.matrix, !profile.hits);
        profile.matrix = std::string();
        const std::vector<upstream::UpstreamValues>& values = predicted.values;
        inputs.states = std::move(predicted.states);
        if (!settings.kept.empty()) {
            const std::string path = settings.kept + "uprout/" + record.name + ".uprout";
            if (!write_text_file(path, upstream::upstream_file_text(chain, values))) {
                stop_run("write error: file " + path + " could not be written\n");
            }
        }
        // The networks and the tables take the upstream values as an upstream file holds them.
        const std::vector<upstream::UpstreamValues> written = upstream::as_written(values);
        for (std::size_t i = 0; i < chain.residues.size(); ++i) {
            quorel::ResidueInputs residue;
            residue.letter = chain.residues[i].letter;
            residue.profile = chain.residues[i].profile;
            residue.phi = written[i].phi;
            residue.psi = written[i].psi;
            residue.area = written[i].area;
            inputs.residues.push_back(residue);
            inputs.upstream.push_back({written[i].phi, written[i].psi, written[i].relative_area});
        }
        inputs.upstream = checked_upstream_values(std::move(inputs.upstream));
    } catch (const secstruct::Stop& stop) {
        inputs.failure = stop.message;
        while (!inputs.failure.empty() && inputs.failure.back() == '\n') {
            inputs.failure.pop_back();
        }
    }
    return inputs;
}

namespace {

// SHA-256 of a file's bytes ("unreadable" when it cannot be read).
std::string file_checksum(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? secstruct::sha256_hex(text.str()) : "unreadable";
}

// The line that says what made a run's results: the program's version and the checksums of the
// models (the trainer's by its manifest, which holds the weight files' checksums).
std::string made_by_line(const PredictOptions& options, const char* upstream_name,
                         const std::string& hbm_model) {
    const std::string manifest = with_slash(options.weights_dir) + quorel::kManifestName;
    std::error_code error;
    std::string line = "# made by secstruct " + std::string(secstruct::version()) + "; models: " +
                       (std::filesystem::exists(manifest, error)
                            ? quorel::kManifestName + std::string(" ") + file_checksum(manifest)
                            : std::string("weights ") + options.weights_dir +
                                  " (no manifest)") +
                       ", " + upstream_name + " " + file_checksum(options.upstream_model);
    if (!hbm_model.empty()) {
        line += ", hbm.model " + file_checksum(hbm_model);
    }
    return line + " (SHA-256)\n";
}

// A prediction file's text with the made-by line after its first line.
std::string with_made_by(const std::string& text, const std::string& made_by) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text + "\n" + made_by
                                    : text.substr(0, end + 1) + made_by + text.substr(end + 1);
}

}  // namespace

int run_fasta_predict(const PredictOptions& given, const RunSettings& settings,
                      const DatabaseSettings& database_settings, std::ostream& out,
                      std::ostream& err) {
    const auto start = std::chrono::steady_clock::now();
    PredictOptions options = given;
    std::vector<std::string> warnings;
    const std::vector<FastaRecord> records = read_fasta(options.fasta, warnings);
    for (const std::string& warning : warnings) {
        err << options.program << ": warning: " << warning << "\n";
    }
    // UniProt-style names: one line for all of them.
    const std::string note = database_names_note(records);
    if (!note.empty()) {
        err << options.program << ": " << note << "\n";
    }
    err << std::flush;

    // Checks before any work: the models, psiblast, the database given.
    std::string models;
    if (options.weights_dir.empty() || options.upstream_model.empty() ||
        options.database.empty() || (options.pairs && options.hbm_model.empty())) {
        const std::string shipped = secstruct::shipped_models_folder(settings.environment);
        std::error_code error;
        if (!std::filesystem::is_directory(shipped, error)) {
            stop_run("read error: models folder not found: " + shipped +
                     (settings.environment.quorel_models ? " (QUOREL_MODELS)" : "") + "\n");
        }
        models = with_slash(shipped);
    }
    if (options.pairs && options.hbm_model.empty()) {
        options.hbm_model = models + "hbm.model";
    }
    const Models read = load_models(settings.environment, options, models);

    InputSettings input_settings;
    input_settings.program = options.program;
    input_settings.upstream = &read.upstream;
    if (find_program("psiblast", database_settings.search_path).empty()) {
        stop_run("psiblast was not found on PATH: it makes the profiles of " +
                 (options.program == "quorel-predict" ? std::string("--fasta")
                                                      : options.program) +
                 "; install the Debian package ncbi-blast+ (apt-get install ncbi-blast+)\n");
    }
    const SearchKind search_kind =
        options.search == "mmseqs" ? SearchKind::mmseqs : SearchKind::psiblast;
    if (search_kind == SearchKind::mmseqs &&
        find_program("mmseqs", database_settings.search_path).empty()) {
        stop_run("mmseqs was not found on PATH: it searches with --search mmseqs; install the "
                 "Debian package mmseqs2 (apt-get install mmseqs2)\n");
    }
    if (!options.database.empty()) {
        const std::string problem = database_problem(search_kind, options.database);
        if (!problem.empty()) {
            stop_run(problem);
        }
    }

    // The output folder: this run's alone while it runs, and one run's whole result after it.
    const std::string folder = with_slash(options.output_dir.empty() ? "." : options.output_dir);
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
    const secstruct::RunLock lock(folder);
    std::vector<std::string> targets;  // what this run writes, in order
    const bool json = options.format == "json";
    for (const FastaRecord& record : records) {
        targets.push_back(folder + record.name + ".pred");
        targets.push_back(folder + picture_name(record.name));
    }
    targets.push_back(folder + (json ? kPredictionsJson : kPredictionsTable));
    targets.push_back(folder + kPredictionsFasta);
    targets.push_back(folder + kIndexPage);
    if (options.pairs) {
        for (const FastaRecord& record : records) {
            targets.push_back(folder + record.name + ".hbm");
            targets.push_back(folder + record.name + ".sheetpair");
        }
    }
    std::vector<std::string> earlier = results_in(folder);
    // A file of the folder that this run would write counts too (a page or picture of the
    // user's own under a name the run writes): never replaced without --force.
    for (const std::string& target : targets) {
        const std::string name = target.substr(folder.size());
        std::error_code error;
        if (std::find(earlier.begin(), earlier.end(), name) == earlier.end() &&
            std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
            earlier.push_back(name);
        }
    }
    std::sort(earlier.begin(), earlier.end());
    std::vector<std::string> touched = targets;
    for (const std::string& name : earlier) {
        touched.push_back(folder + name);
    }
    std::vector<std::string> inputs{options.fasta, options.upstream_model, options.hbm_model};
    for (const int number : quorel::kWeightFileNumbers) {
        inputs.push_back(with_slash(options.weights_dir) +
                         quorel::weight_file_name(settings.environment, number));
    }
    inputs.push_back(with_slash(options.weights_dir) + quorel::kManifestName);
    refuse_inputs_among(inputs, touched, folder);
    if (!earlier.empty() && !options.force) {
        stop_run("Run refused: the folder " + folder + " holds the results of another run (" +
                 earlier.front() +
                 (earlier.size() > 1 ? " and " + std::to_string(earlier.size() - 1) + " more"
                                     : std::string()) +
                 "); give --force to replace them as a whole, or another output folder (-o)\n");
    }

    // Records the pipeline cannot take are named now, and left out.
    std::vector<bool> search(records.size(), true);
    std::vector<std::string> problems(records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        problems[k] = record_problem(records[k]);
        if (!problems[k].empty()) {
            search[k] = false;
            err << options.program << ": warning: record " << records[k].original_name
                << " (line " << records[k].line << "): " << problems[k] << "\n";
        }
    }

    if (std::find(search.begin(), search.end(), true) == search.end()) {
        stop_run("no record could be predicted: " + records.front().original_name + " (line " +
                 std::to_string(records.front().line) + "): " + problems.front() +
                 (records.size() > 1 ? " (and " + std::to_string(records.size() - 1) + " more)"
                                     : std::string()) +
                 "\n");
    }

    const std::unique_ptr<ProfileSearch> profile_search =
        open_profile_search(search_kind, options.database, database_settings,
                            models + "example-sequences.fasta", options.program, err);
    input_settings.search = profile_search.get();
    const std::string database_description = profile_search->description();

    // The files of the search's tools: in a private folder of TMPDIR, removed on every way out;
    // with --keep, in a work folder inside the output folder, kept with the profiles and
    // upstream files made (never read back).
    std::optional<WorkFolder> kept;
    std::optional<WorkFolder> scratch;
    if (options.keep) {
        kept.emplace(options.output_dir, "quorel-work-",
                     std::vector<std::string>{"query", "blast", "new_prf", "uprout"}, true);
        input_settings.kept = kept->path();
    } else {
        // A work folder that a killed run left in the output folder (runs before the private
        // folder made one there) goes, as a --keep run removes it when it makes its own.
        fasta::remove_stale_work_folders(folder, "quorel-work-");
        scratch.emplace(settings.environment.tmpdir && !settings.environment.tmpdir->empty()
                            ? *settings.environment.tmpdir
                            : std::string("/tmp"),
                        "secstruct-predict-");
    }
    const std::string search_work = (kept ? kept->path() : scratch->path()) + "search/";

    const std::vector<ProteinInputs> inputs_made =
        make_all_inputs(records, search, input_settings, search_work, options.jobs, err);

    std::map<std::string, ProteinOrigin> origins;
    std::vector<std::string> names;
    std::vector<const ProteinInputs*> made;
    std::vector<std::string> failed;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const FastaRecord& record = records[k];
        const std::string& failure = search[k] ? inputs_made[k].failure : problems[k];
        if (!failure.empty()) {
            failed.push_back(record.original_name + " (line " + std::to_string(record.line) +
                             "): " + failure);
            continue;
        }
        if (inputs_made[k].profile == "no-hits") {
            err << options.program << ": warning: record " << record.original_name
                << ": no hits in the database; its profile holds the substitution matrix's "
                   "scores of its own letters (profile no-hits in predictions.tsv)\n";
        }
        ProteinOrigin origin;
        origin.original_name = record.original_name;
        origin.profile = inputs_made[k].profile;
        origin.database = database_description;
        origin.wrap = record.wrap;
        origin.description = record.description;
        origins[record.name] = origin;
        names.push_back(record.name);
        made.push_back(&inputs_made[k]);
    }
    if (names.empty()) {
        stop_run("no record could be predicted: " + failed.front() +
                 (failed.size() > 1 ? " (and " + std::to_string(failed.size() - 1) + " more)"
                                    : std::string()) +
                 "\n");
    }
    // The record names are safe file names, each its own (read_fasta): no list to check. A kept
    // work folder is a data root with its protein list, for quorel-predict LIST.
    if (kept) {
        std::string list;
        for (const std::string& name : names) {
            list += name + "\n";
        }
        if (!write_text_file(kept->path() + "proteins.list", list)) {
            stop_run("write error: file " + kept->path() + "proteins.list could not be written\n");
        }
    }
    // Every protein's rows, then both networks over all of them at once.
    std::vector<quorel::FilinRow> rows;
    std::vector<int32_t> lengths;
    std::vector<std::string> letters(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        for (const quorel::ResidueInputs& residue : made[k]->residues) {
            letters[k] += residue.letter;
        }
        err << quorel::residue_letter_warning(options.program, names[k], letters[k]);
        const std::vector<quorel::FilinRow> protein = quorel::protein_rows(made[k]->residues);
        rows.insert(rows.end(), protein.begin(), protein.end());
        lengths.push_back(static_cast<int32_t>(protein.size()));
    }
    const std::vector<quorel::RowPrediction> outputs =
        quorel::predict_rows(read.quorel, rows, lengths, settings.threads);
    std::vector<ProteinPrediction> predictions;
    for (std::size_t k = 0, first = 0; k < names.size(); first += letters[k].size(), ++k) {
        predictions.push_back(prediction_of(names[k], letters[k],
                                            std::span(outputs).subspan(first),
                                            std::span(rows).subspan(first), false));
        predictions.back().upstream = made[k]->upstream;
        predictions.back().states = made[k]->states;
    }
    add_probabilities(predictions, read_calibration(with_slash(options.weights_dir) +
                                                                     kCalibrationFile));
    std::int64_t no_hits = 0;
    for (const auto& [name, origin] : origins) {
        no_hits += origin.profile == "no-hits" ? 1 : 0;
    }

    // Every result is made in full as a pending file, then all are put in place as one group,
    // the files of the earlier run that this one does not replace removed with it.
    const std::string made_by =
        made_by_line(options, read.upstream.model_name(), read.hbm ? options.hbm_model : "");
    std::vector<secstruct::FileText> texts;
    for (const ProteinPrediction& p : predictions) {
        texts.push_back({folder + p.name + ".pred",
                         with_made_by(prediction_text(p, origin_of(p.name, origins)),
                                      made_by)});
    }
    if (json) {
        texts.push_back({folder + kPredictionsJson,
                         predictions_json(predictions, origins, made_by)});
    } else {
        texts.push_back({folder + kPredictionsTable,
                         made_by + residue_table_text(predictions, origins)});
    }
    texts.push_back({folder + kPredictionsFasta, strings_text(predictions, origins)});
    texts.push_back({folder + kIndexPage, index_html(predictions, origins)});
    secstruct::remove_dead_leftovers(touched);
    std::vector<std::unique_ptr<secstruct::PendingFile>> pending;
    std::map<std::string, std::vector<StrandArc>> arcs;
    if (read.hbm) {
        std::vector<hbm::Chain> pair_chains;
        for (std::size_t k = 0; k < predictions.size(); ++k) {
            pair_chains.push_back(hbm::chain_of_profile(made[k]->profile_read));
            pair_chains.back().ss = predictions[k].filter;
        }
        arcs = make_pairs(*read.hbm, folder, pair_chains, pending);
    }
    for (const ProteinPrediction& p : predictions) {
        const auto found = arcs.find(p.name);
        texts.push_back({folder + picture_name(p.name),
                         protein_svg(p, origin_of(p.name, origins),
                                             found == arcs.end() ? nullptr : &found->second)});
    }
    for (const secstruct::FileText& file : texts) {
        pending.push_back(std::make_unique<secstruct::PendingFile>(file.path, "written"));
        pending.back()->replace(file.text);
        pending.back()->finish();
    }
    std::vector<secstruct::PendingFile*> group;
    std::set<std::string> published;
    for (const auto& file : pending) {
        group.push_back(file.get());
        published.insert(file->target());
    }
    std::vector<std::string> stale;
    for (const std::string& name : earlier) {
        if (published.count(folder + name) == 0) {
            stale.push_back(folder + name);
        }
    }
    secstruct::publish_group_replacing(group, stale);
    RunFacts facts;
    facts.no_hits = no_hits;
    facts.not_predicted = static_cast<std::int64_t>(failed.size());
    facts.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    facts.folder = folder;
    facts.table = json ? kPredictionsJson : kPredictionsTable;
    out << run_summary_text(predictions, facts);
    if (read.hbm) {
        out << "strand pairs: " << predictions.size()
            << " matrix files NAME.hbm and sheetpair reports NAME.sheetpair in " << folder << "\n";
    }
    if (!stale.empty()) {
        out << "replaced the results of an earlier run: " << stale.size()
            << (stale.size() == 1 ? " file" : " files") << " of it removed\n";
    }
    out << std::flush;
    if (kept) {
        err << options.program << ": the work folder is kept: " << kept->path() << "\n";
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

}  // namespace predict
