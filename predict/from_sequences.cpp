#include "predict/from_sequences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "hbm/predictor.h"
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

// The strand pairs of a protein, for the picture.
std::vector<StrandArc> strand_arcs(const std::vector<AcceptedPair>& pairs) {
    std::vector<StrandArc> arcs;
    for (const AcceptedPair& pair : pairs) {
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
// whatever the output folder); returns each protein's pairs, for its picture and the tables (none
// when the report ends in a message). One matrix is in memory at a time; the files are pending,
// put in place with the run's other results.
std::map<std::string, std::vector<AcceptedPair>> make_pairs(
    const hbm::MatrixPredictor& model, const std::string& folder,
    const std::vector<hbm::Chain>& chains,
    std::vector<std::unique_ptr<secstruct::PendingFile>>& pending) {
    std::map<std::string, std::vector<AcceptedPair>> pairs;
    for (const hbm::Chain& chain : chains) {
        const std::string matrix_path = folder + chain.name + ".hbm";
        const hbm::PairMatrix matrix = model.predict(chain);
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
        pairs[chain.name] = std::move(pairing.pairs);
        const secstruct::FileText files[] = {{matrix_path, text},
                                             {folder + chain.name + ".sheetpair", report.str()}};
        for (const secstruct::FileText& file : files) {
            pending.push_back(std::make_unique<secstruct::PendingFile>(file.path, "written"));
            pending.back()->replace(file.text);
            pending.back()->finish();
        }
    }
    return pairs;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file of a run's results in an output folder, by its name.
bool is_result_name(const std::string& name) {
    return name == kPredictionsTable || name == kPredictionsFasta ||
           name == kPredictionsJson || name == kPairsTable || ends_with(name, ".pred") ||
           ends_with(name, ".hbm") || ends_with(name, ".sheetpair");
}

// The pictures and the page of a run's results: NAME.svg beside NAME.pred, index.html beside a
// table (a picture or page of the user's own is no result).
bool is_result_picture(const std::string& name, const std::set<std::string>& results) {
    if (name == kIndexPage) {
        return results.count(kPredictionsTable) + results.count(kPredictionsJson) +
                   results.count(kPredictionsFasta) + results.count(kPairsTable) >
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
    quorel::TrainedNetworks quorel;
    UpstreamStage upstream;
    std::optional<hbm::MatrixPredictor> hbm;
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
        read.hbm = hbm::MatrixPredictor::read(options.hbm_model);
    }
    return read;
}

// The end of a run stopped by `signal` (SIGINT, SIGTERM), which says what it has written: the
// results of `written` records in `folder`, which the same command goes on from.
[[noreturn]] void stop_by_signal(int signal, std::size_t written, const std::string& folder) {
    stop_run("stopped by " + secstruct::signal_name(signal) +
                 (written == 0 ? std::string(": nothing written\n")
                               : ": the results of " + std::to_string(written) +
                                     (written == 1 ? " sequence are" : " sequences are") +
                                     " written in " + folder +
                                     "; the same command goes on with the rest\n"),
             secstruct::signal_status(signal));
}

// The inputs of every record of `queries` (a chunk of the run): their profiles from one search
// (jobs at a time), each record's upstream prediction made as its profile comes; the progress
// line `line` shows `progress`. SIGINT or SIGTERM: no new search starts, the running ones are
// ended ("stopping N searches…"), and the run ends, saying that the results of `written`
// records are in `folder` (nothing written when none).
std::vector<ProteinInputs> make_all_inputs(const std::vector<FastaRecord>& queries,
                                           const InputSettings& settings,
                                           const std::string& search_work, int jobs,
                                           const std::function<std::string(std::size_t)>& progress,
                                           secstruct::ProgressLine& line, std::size_t written,
                                           const std::string& folder, std::ostream& err) {
    std::vector<ProteinInputs> inputs(queries.size());
    fasta::SearchJobs run;
    run.search = settings.search;
    run.work = search_work;
    run.jobs = jobs;
    run.tell_stopping = true;
    run.program = settings.program;
    run.progress = progress;
    run.progress_line = &line;
    const int signal = fasta::run_search_jobs(
        queries, run,
        [&](std::size_t i, ProfileRecord&& profile) {
            inputs[i] = make_protein_inputs(queries[i], std::move(profile), settings);
        },
        err);
    if (signal != 0) {
        line.finish();
        stop_by_signal(signal, written, folder);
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
            inputs.pair_upstream.push_back(
                {static_cast<float>(written[i].sin_phi), static_cast<float>(written[i].cos_phi),
                 static_cast<float>(written[i].sin_psi), static_cast<float>(written[i].cos_psi),
                 static_cast<float>(written[i].relative_area)});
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

// The file of an output folder that describes the run whose results are not yet complete there
// (written whole before its first results, removed when they are complete), so that the same
// command started again goes on from the records already written.
constexpr const char* kRunFileName = ".secstruct-run";

// What makes a run's results what they are, one "key value" line each: the made-by line (the
// program's version and the models' checksums), the search, its database as given, --pairs,
// --format and the input's records (a checksum of their names, lines and sequences).
std::string run_description(const PredictOptions& options, const std::string& made_by,
                            const std::vector<FastaRecord>& records) {
    std::string input;
    for (const FastaRecord& record : records) {
        input += record.original_name + "\n" + record.description + "\n" +
                 std::to_string(record.wrap) + "\n" + record.sequence + "\n";
    }
    std::string made = made_by.substr(made_by.rfind("# ", 0) == 0 ? 2 : 0);
    while (!made.empty() && made.back() == '\n') {
        made.pop_back();
    }
    return "secstruct predict run (its results are not yet complete in this folder)\n"
           "models " + made + "\n" +
           "search " + options.search + "\n" +
           "database " + (options.database.empty() ? "(the default)" : options.database) + "\n" +
           "pairs " + (options.pairs ? "yes" : "no") + "\n" +
           "format " + options.format + "\n" +
           "input " + secstruct::sha256_hex(input) + " (SHA-256 of the records)\n";
}

// The first setting in which an earlier run's description differs from this run's, e.g.
// "search: psiblast there, mmseqs here".
std::string differing_setting(const std::string& earlier, const std::string& now) {
    std::istringstream there(earlier);
    std::istringstream here(now);
    std::string a;
    std::string b;
    while (true) {
        const bool more_a = static_cast<bool>(std::getline(there, a));
        const bool more_b = static_cast<bool>(std::getline(here, b));
        if (!more_a && !more_b) {
            return "its description";
        }
        if (!more_a || !more_b || a != b) {
            const std::string key = b.substr(0, b.find(' '));
            if (more_a && more_b && a.substr(0, a.find(' ')) == key) {
                return key + ": " + a.substr(key.size() + 1) + " there, " +
                       b.substr(key.size() + 1) + " here";
            }
            return "its description";
        }
    }
}

// A regular file's bytes, or nothing when it is not one (a link is not read).
std::optional<std::string> regular_file_text(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        return std::nullopt;
    }
    return text.str();
}

// A record that an earlier run of the same command predicted whole: its NAME.pred made by the
// same programs and models from the same database (`database`), for the same sequence, read
// back byte for byte, and its picture (and with --pairs its matrix and report) beside it; with
// --pairs, its report is what sheetpair prints for its matrix file, byte for byte, and its pairs
// are those of that report.
struct DonePrediction {
    ProteinPrediction prediction;
    ProteinOrigin origin;
    std::vector<AcceptedPair> pairs;
};
std::optional<DonePrediction> done_prediction(const std::string& folder, const FastaRecord& record,
                                              const std::string& made_by,
                                              const std::string& database, bool pairs) {
    std::vector<std::string> beside{picture_name(record.name)};
    if (pairs) {
        beside.push_back(record.name + ".hbm");
        beside.push_back(record.name + ".sheetpair");
    }
    for (const std::string& name : beside) {
        struct stat info {};
        if (::lstat((folder + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
    }
    const std::optional<std::string> text = regular_file_text(folder + record.name + ".pred");
    const std::size_t first = text ? text->find('\n') : std::string::npos;
    if (first == std::string::npos || text->compare(first + 1, made_by.size(), made_by) != 0) {
        return std::nullopt;
    }
    DonePrediction done;
    if (!read_prediction_text(text->substr(0, first + 1) + text->substr(first + 1 + made_by.size()),
                              record.name, done.prediction, done.origin) ||
        done.origin.database != database || done.prediction.letters != record.sequence) {
        return std::nullopt;
    }
    if (pairs) {
        const std::optional<std::string> matrix = regular_file_text(folder + record.name + ".hbm");
        const std::optional<std::string> report =
            regular_file_text(folder + record.name + ".sheetpair");
        if (!matrix || !report) {
            return std::nullopt;
        }
        std::ostringstream again;
        StrandPairing pairing;
        SpanPairMainPre::report(record.name, *matrix, again, &pairing);
        if (again.str() != *report) {
            return std::nullopt;
        }
        done.pairs = std::move(pairing.pairs);
    }
    done.origin.original_name = record.original_name;
    done.origin.wrap = record.wrap;
    done.origin.description = record.description;
    return done;
}

// A time left, roughly: "40 s", "12 min", "3 h 05 min".
std::string duration_text(double seconds) {
    char text[64];
    if (seconds < 90) {
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    } else if (seconds < 90 * 60) {
        std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    } else {
        const long minutes = std::lround(seconds / 60);
        std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
    }
    return text;
}

}  // namespace

int run_fasta_predict(const PredictOptions& given, const RunSettings& settings,
                      const DatabaseSettings& database_settings, std::ostream& out,
                      std::ostream& err) {
    const auto start = std::chrono::steady_clock::now();
    PredictOptions options = given;
    const std::vector<FastaRecord> records =
        fasta::read_fasta_saying(options.fasta, options.program, err);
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
    make_output_folder(options.output_dir);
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
    if (options.pairs && !json) {
        targets.push_back(folder + kPairsTable);
    }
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
    const std::string made_by =
        made_by_line(options, read.upstream.model_name(), read.hbm ? options.hbm_model : "");
    const std::string run_file = folder + kRunFileName;
    const std::string run_text = run_description(options, made_by, records);
    touched.push_back(run_file);
    refuse_inputs_among(inputs, touched, folder);
    // The same command again goes on from what an earlier run of it wrote whole; another run's
    // results, finished or not, are refused without --force, and replaced with it.
    const std::optional<std::string> earlier_run = regular_file_text(run_file);
    const bool resume = !options.force && earlier_run && *earlier_run == run_text;
    if (!options.force && earlier_run && !resume) {
        stop_run("Run refused: the folder " + folder +
                 " holds the unfinished results of a run with other settings (" +
                 differing_setting(*earlier_run, run_text) + "; see its file " + kRunFileName +
                 "); give --force to start over, or another output folder (-o)\n");
    }
    if (!earlier.empty() && !options.force && !resume) {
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

    // The records an earlier run of the same command wrote whole.
    std::vector<bool> done(records.size(), false);
    std::size_t done_count = 0;
    const std::size_t to_predict =
        static_cast<std::size_t>(std::count(search.begin(), search.end(), true));
    if (resume) {
        for (std::size_t k = 0; k < records.size(); ++k) {
            done[k] = search[k] && done_prediction(folder, records[k], made_by,
                                                   database_description, options.pairs);
            done_count += done[k] ? 1 : 0;
        }
        err << options.program << ": " << done_count << " of " << to_predict
            << (to_predict == 1 ? " sequence" : " sequences") << " already predicted in "
            << folder << " (an earlier run of the same command); going on with the rest\n"
            << std::flush;
    }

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
    secstruct::remove_dead_leftovers(touched);

    // The records go a chunk at a time: searched, predicted, each one's files put in place as
    // a group (its NAME.pred last, so that a NAME.pred in place means the record is whole), its
    // rows appended to the tables of all proteins, which are pending until the end. What is
    // kept of every record is its summary for the page and the counts.
    const std::size_t chunk =
        options.chunk != 0 ? options.chunk
        : search_kind == SearchKind::mmseqs
            ? std::max<std::size_t>(profile_search->batch_size(), 1)
            : 16 * static_cast<std::size_t>(std::max(options.jobs, 1));
    const Calibration calibration =
        read_calibration(with_slash(options.weights_dir) + kCalibrationFile);
    // Made with the first rows (a run killed before leaves no temporary of them).
    std::optional<secstruct::PendingFile> table;
    std::optional<secstruct::PendingFile> strings;
    std::optional<secstruct::PendingFile> pair_table;  // --pairs without json: pairs.tsv
    std::vector<ProteinSummary> summaries;
    PredictedCounts counts;
    std::int64_t no_hits = 0;
    std::vector<std::string> failed;
    std::vector<std::string> names_made;  // the records predicted by this run, for --keep
    std::set<std::string> published;      // every file this run puts in place
    std::size_t written = done_count;     // records whose results are in the folder
    bool started = resume;                // the run's description is in the folder
    secstruct::ProgressLine progress(err, secstruct::stderr_is_terminal());
    const std::size_t to_search = to_predict - done_count;
    std::size_t searched = 0;
    const auto search_start = std::chrono::steady_clock::now();
    const auto progress_text = [&](std::size_t in_chunk) {
        const std::size_t n = searched + in_chunk;
        std::string text = options.program + ": profiles " + std::to_string(n) + " of " +
                           std::to_string(to_search);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                             search_start)
                                   .count();
        if (n > 0 && seconds >= 1.0) {
            const double per_second = static_cast<double>(n) / seconds;
            char rate[64];
            std::snprintf(rate, sizeof rate, ", %.0f a minute", per_second * 60);
            text += rate;
            if (n < to_search) {
                text += ", about " +
                        duration_text(static_cast<double>(to_search - n) / per_second) + " left";
            }
        }
        return text;
    };
    for (std::size_t first = 0; first < records.size(); first += chunk) {
        const std::size_t end = std::min(records.size(), first + chunk);
        std::vector<FastaRecord> queries;
        for (std::size_t k = first; k < end; ++k) {
            if (search[k] && !done[k]) {
                queries.push_back(records[k]);
            }
        }
        const std::vector<ProteinInputs> inputs_made =
            queries.empty() ? std::vector<ProteinInputs>()
                            : make_all_inputs(queries, input_settings, search_work, options.jobs,
                                              progress_text, progress, written, folder, err);
        searched += queries.size();
        // SIGINT and SIGTERM while the chunk is predicted and written stop the run after it.
        std::optional<secstruct::StopSignals> signals(std::in_place);

        // The chunk's new predictions: every protein's rows, then both networks over all of
        // them at once.
        std::map<std::string, ProteinOrigin> origins;
        std::vector<const ProteinInputs*> made;
        std::vector<quorel::FilinRow> rows;
        std::vector<int32_t> lengths;
        std::vector<std::string> letters;
        std::vector<std::string> names;
        for (std::size_t k = first, q = 0; k < end; ++k) {
            const FastaRecord& record = records[k];
            if (!search[k] || done[k]) {
                if (!search[k]) {
                    failed.push_back(record.original_name + " (line " +
                                     std::to_string(record.line) + "): " + problems[k]);
                }
                continue;
            }
            const ProteinInputs& input = inputs_made[q++];
            if (!input.failure.empty()) {
                failed.push_back(record.original_name + " (line " + std::to_string(record.line) +
                                 "): " + input.failure);
                continue;
            }
            if (input.profile == "no-hits") {
                err << options.program << ": warning: record " << record.original_name
                    << ": no hits in the database; its profile holds the substitution matrix's "
                       "scores of its own letters (profile no-hits in predictions.tsv)\n";
            }
            ProteinOrigin origin;
            origin.original_name = record.original_name;
            origin.profile = input.profile;
            origin.database = database_description;
            origin.wrap = record.wrap;
            origin.description = record.description;
            origins[record.name] = origin;
            names.push_back(record.name);
            made.push_back(&input);
            letters.emplace_back();
            for (const quorel::ResidueInputs& residue : input.residues) {
                letters.back() += residue.letter;
            }
            err << quorel::residue_letter_warning(options.program, record.name, letters.back());
            const std::vector<quorel::FilinRow> protein = quorel::protein_rows(input.residues);
            rows.insert(rows.end(), protein.begin(), protein.end());
            lengths.push_back(static_cast<int32_t>(protein.size()));
        }
        std::vector<ProteinPrediction> predictions;
        if (!names.empty()) {
            const std::vector<quorel::RowPrediction> outputs =
                quorel::predict_rows(read.quorel, rows, lengths, settings.threads);
            for (std::size_t k = 0, at = 0; k < names.size(); at += letters[k].size(), ++k) {
                predictions.push_back(prediction_of(names[k], letters[k],
                                                    std::span(outputs).subspan(at),
                                                    std::span(rows).subspan(at), false));
                predictions.back().upstream = made[k]->upstream;
                predictions.back().states = made[k]->states;
            }
            add_probabilities(predictions, calibration);
        }
        rows = std::vector<quorel::FilinRow>();

        // The new records' files, made in full as pending files and put in place as a group.
        std::vector<std::unique_ptr<secstruct::PendingFile>> pending;
        std::map<std::string, std::vector<AcceptedPair>> pairs;
        if (read.hbm) {
            std::vector<hbm::Chain> pair_chains;
            for (std::size_t k = 0; k < predictions.size(); ++k) {
                pair_chains.push_back(hbm::chain_of_profile(made[k]->profile_read));
                pair_chains.back().ss = predictions[k].filter;
                if (read.hbm->reads_upstream()) {
                    pair_chains.back().upstream = made[k]->pair_upstream;
                }
            }
            pairs = make_pairs(*read.hbm, folder, pair_chains, pending);
        }
        std::vector<secstruct::FileText> texts;
        for (const ProteinPrediction& p : predictions) {
            const auto found = pairs.find(p.name);
            const std::vector<StrandArc> arcs =
                found == pairs.end() ? std::vector<StrandArc>() : strand_arcs(found->second);
            texts.push_back({folder + picture_name(p.name),
                             protein_svg(p, origin_of(p.name, origins),
                                         found == pairs.end() ? nullptr : &arcs)});
        }
        for (const ProteinPrediction& p : predictions) {
            texts.push_back({folder + p.name + ".pred",
                             with_made_by(prediction_text(p, origin_of(p.name, origins)),
                                          made_by)});
        }
        for (const secstruct::FileText& file : texts) {
            pending.push_back(std::make_unique<secstruct::PendingFile>(file.path, "written"));
            pending.back()->replace(file.text);
            pending.back()->finish();
        }
        texts.clear();
        if (!pending.empty()) {
            if (!started) {
                // The first results of a run: an earlier set (given --force) goes as a whole,
                // then the run's description is put in place before any of its results.
                std::vector<std::string> earlier_files;
                for (const std::string& name : earlier) {
                    earlier_files.push_back(folder + name);
                }
                if (earlier_run) {
                    earlier_files.push_back(run_file);
                }
                secstruct::publish_group_replacing({}, earlier_files);
                secstruct::save_files({{run_file, run_text}}, "written");
                started = true;
            }
            std::vector<secstruct::PendingFile*> group;
            for (const auto& file : pending) {
                group.push_back(file.get());
                published.insert(file->target());
            }
            secstruct::publish_group(group);
            pending.clear();
        }
        written += predictions.size();
        for (const ProteinPrediction& p : predictions) {
            names_made.push_back(p.name);
        }

        // The chunk's rows of the tables of all proteins, in the records' order: the records
        // written by an earlier run of the same command read back from their NAME.pred.
        std::vector<ProteinPrediction> in_order;
        for (std::size_t k = first, q = 0; k < end; ++k) {
            if (done[k]) {
                std::optional<DonePrediction> earlier_done = done_prediction(
                    folder, records[k], made_by, database_description, options.pairs);
                if (!earlier_done) {
                    stop_run("read error: file " + folder + records[k].name +
                             ".pred changed while the run went on from it\n");
                }
                origins[records[k].name] = earlier_done->origin;
                pairs[records[k].name] = std::move(earlier_done->pairs);
                in_order.push_back(std::move(earlier_done->prediction));
            } else if (q < predictions.size() && predictions[q].name == records[k].name) {
                in_order.push_back(std::move(predictions[q++]));
            }
        }
        predictions.clear();
        std::string table_rows;
        std::string pair_rows;
        for (const ProteinPrediction& p : in_order) {
            const ProteinOrigin origin = origin_of(p.name, origins);
            const auto found = pairs.find(p.name);
            const std::vector<AcceptedPair>* protein_pairs =
                found == pairs.end() ? nullptr : &found->second;
            if (json) {
                table_rows +=
                    (summaries.empty() ? "" : ",") + protein_json_text(p, origin, protein_pairs);
            } else if (protein_pairs != nullptr) {
                pair_rows += pair_table_rows(p.name, *protein_pairs);
            }
            summaries.push_back(summary_of(p, origin));
            counts.add(p);
            no_hits += origin.profile == "no-hits" ? 1 : 0;
            published.insert(folder + p.name + ".pred");
            published.insert(folder + picture_name(p.name));
            if (options.pairs) {
                published.insert(folder + p.name + ".hbm");
                published.insert(folder + p.name + ".sheetpair");
            }
        }
        if (!table && !in_order.empty()) {
            table.emplace(folder + (json ? kPredictionsJson : kPredictionsTable), "written");
            strings.emplace(folder + kPredictionsFasta, "written");
            table->append(json ? predictions_json_head(made_by, read.upstream.eight_states())
                               : made_by + residue_table_header(read.upstream.eight_states()));
            if (read.hbm && !json) {
                pair_table.emplace(folder + kPairsTable, "written");
                pair_table->append(made_by + pair_table_header());
            }
        }
        if (table) {
            table->append(json ? table_rows : residue_table_text(in_order, origins, false));
            strings->append(strings_text(in_order, origins));
        }
        if (pair_table) {
            pair_table->append(pair_rows);
        }
        if (*signals->flag() != 0) {
            const int signal = *signals->flag();
            signals.reset();
            progress.finish();
            stop_by_signal(signal, written, folder);
        }
    }
    progress.finish();
    if (summaries.empty()) {
        stop_run("no record could be predicted: " + failed.front() +
                 (failed.size() > 1 ? " (and " + std::to_string(failed.size() - 1) + " more)"
                                    : std::string()) +
                 "\n");
    }
    // The record names are safe file names, each its own (read_fasta): no list to check. A kept
    // work folder is a data root with its protein list, for quorel-predict LIST.
    if (kept) {
        std::string list;
        for (const std::string& name : names_made) {
            list += name + "\n";
        }
        if (!write_text_file(kept->path() + "proteins.list", list)) {
            stop_run("write error: file " + kept->path() + "proteins.list could not be written\n");
        }
    }

    // The tables and the page of all proteins are put in place as one group, the files of an
    // earlier run that this one does not replace removed with it, and the run's description
    // last: the results are complete.
    if (json) {
        table->append(kPredictionsJsonTail);
    }
    table->finish();
    strings->finish();
    secstruct::PendingFile page(folder + kIndexPage, "written");
    page.replace(index_html(summaries));
    page.finish();
    std::vector<secstruct::PendingFile*> group{&*table, &*strings, &page};
    if (pair_table) {
        pair_table->finish();
        group.push_back(&*pair_table);
    }
    for (const secstruct::PendingFile* file : group) {
        published.insert(file->target());
    }
    std::vector<std::string> stale;
    for (const std::string& name : earlier) {
        if (published.count(folder + name) == 0) {
            stale.push_back(folder + name);
        }
    }
    // Given --force, the earlier set went before the first results.
    std::vector<std::string> removed_now = options.force ? std::vector<std::string>() : stale;
    removed_now.push_back(run_file);
    secstruct::publish_group_replacing(group, removed_now);
    RunFacts facts;
    facts.no_hits = no_hits;
    facts.not_predicted = static_cast<std::int64_t>(failed.size());
    facts.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    facts.folder = folder;
    facts.table = json ? kPredictionsJson : kPredictionsTable;
    out << run_summary_text(counts, facts);
    if (read.hbm) {
        out << "strand pairs: " << counts.proteins
            << " matrix files NAME.hbm and sheetpair reports NAME.sheetpair in " << folder
            << (json ? std::string(", the pairs in ") + kPredictionsJson
                     : std::string(", the pairs in ") + kPairsTable)
            << "\n";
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
