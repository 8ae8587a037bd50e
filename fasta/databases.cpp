/*
 * Finds, builds and caches the sequence databases that searches run on. default_database prefers a
 * finished build of the installed sequences, then makes one if the tools are there, and otherwise
 * falls back to a database of the example sequences. The builders share one pattern: make the
 * cache folder, lock "databases.lock" in it, look again for a finished folder, work in a fresh
 * "building-" folder, and rename that to its final name. A folder under a final name is therefore
 * complete, and a Stop thrown on the way removes the unfinished one.
 */
#include "fasta/databases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "common/checksum.h"
#include "common/stop.h"
#include "fasta/external_tools.h"

namespace fasta {

using secstruct::stop_run;

namespace {

// Marks a finished database: finish_build writes it just before the rename, and read_info and
// find_mmseqs_database report no database when it cannot be opened. made_database does without it.
const char* const kInfoFile = "database.tsv";

// Reads the whole file as bytes. A file that cannot be opened gives "", the same as an empty one.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Padded with zeros to 16 digits, so that names built from it have a fixed length: 255 gives
// "00000000000000ff".
std::string hex16(unsigned long long value) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "%016llx", value);
    return tag;
}

// The version of the installed package (dpkg-query), "" when it cannot be told.
std::string package_version(const std::string& scratch, const std::string& search_path) {
    const std::string dpkg = find_program("dpkg-query", search_path);
    if (dpkg.empty()) {
        return "";
    }
    const std::string out = scratch + "/dpkg-query.out";
    const std::string log = scratch + "/dpkg-query.log";
    const int status =
        run_tool({dpkg, "-W", "-f=${Version}", kSequencePackage}, out, log);
    // A failed query counts as no version, and find_sequence_source then makes up a "local-" one.
    // Blanks and line ends are cut from the end because the text becomes part of a folder name.
    std::string version = status == 0 ? file_text(out) : "";
    std::error_code error;
    std::filesystem::remove(out, error);
    std::filesystem::remove(log, error);
    while (!version.empty() && std::isspace(static_cast<unsigned char>(version.back()))) {
        version.pop_back();
    }
    return version;
}

// Removes the folder on every way out unless released.
class BuildingFolder {
  public:
    explicit BuildingFolder(std::string path) : path_(std::move(path)) {}
    // This also runs while a Stop unwinds the stack, so file errors go into `error` instead of
    // being thrown; a second exception at that point would end the program.
    ~BuildingFolder() {
        if (!path_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(path_, error);
        }
    }
    BuildingFolder(const BuildingFolder&) = delete;
    BuildingFolder& operator=(const BuildingFolder&) = delete;
    const std::string& path() const { return path_; }
    // An empty path disarms the destructor. Call it only once the folder has been renamed, since
    // nothing else removes a building folder before the next build's cleanup.
    void release() { path_.clear(); }

  private:
    std::string path_;
};

// Under the cache's lock no one else builds: a building folder is the leftover of a killed run.
void remove_stale_builds(const std::string& cache) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(cache, error)) {
        // rfind with position 0 matches at the start of the name only, so finished databases and
        // the lock file are left alone. Calling this without the lock would delete the folder of a
        // build in progress.
        if (entry.path().filename().string().rfind("building-", 0) == 0) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

std::string new_building_folder(const std::string& cache) {
    // mkdtemp overwrites the six X in the string's own buffer. The folder is made inside the
    // cache, so that a rename to another name in the cache stays within one file system, as rename
    // requires.
    std::string building = cache + "/building-XXXXXX";
    if (::mkdtemp(building.data()) == nullptr) {
        stop_run("write error: a folder in " + cache + " could not be made: " +
                 std::strerror(errno) + "\n");
    }
    return building;
}

// Under the cache's lock, before `folder` is built anew: removes the stale builds and whatever
// stands at `folder` (a folder without its description is no database: an older or damaged
// copy), then makes the new building folder, whose path it returns.
std::string start_build(const std::string& cache, const std::string& folder) {
    remove_stale_builds(cache);
    std::error_code error;
    if (std::filesystem::exists(folder, error)) {
        std::filesystem::remove_all(folder, error);
    }
    return new_building_folder(cache);
}

void make_cache(const std::string& cache) {
    std::error_code error;
    // A folder that exists already is no error here. Callers do this before they take the lock,
    // because the lock file lies in this folder.
    std::filesystem::create_directories(cache, error);
    if (error) {
        stop_run("write error: cache folder " + cache + " could not be made: " + error.message() +
                 "\n");
    }
}

void put_in_place(const std::string& building, const std::string& folder) {
    // One rename shows readers either no folder or the whole one. It fails when a folder with
    // content stands at the target, which is why start_build clears that name first.
    if (::rename(building.c_str(), folder.c_str()) != 0) {
        stop_run("write error: folder " + folder + " could not be put in place: " +
                 std::strerror(errno) + "\n");
    }
}

// Writes the description `info_text` into the building folder, then puts the folder in place as
// `folder`.
void finish_build(BuildingFolder& building, const std::string& folder,
                  const std::string& info_text) {
    // The order matters: the description must be inside before the rename, or a reader could meet
    // a folder without one, and the release must follow the rename, so that a failed rename still
    // removes the building folder.
    const std::string info = building.path() + "/" + kInfoFile;
    if (!write_text_file(info, info_text)) {
        stop_run("write error: file " + info + " could not be written\n");
    }
    put_in_place(building.path(), folder);
    building.release();
}

// In the working folder `folder` ("": the run's): the tools' names of files there are given
// relative to it, since BLAST programs split their -db, -in and -out names at blanks.
void run_or_stop(const std::vector<std::string>& argv, const std::string& out,
                 const std::string& log, const std::string& what, const std::string& folder = "") {
    // Any status but 0 ends the run. The message joins the tool's bare name, its status, `what`
    // was being done and the last line of its log, so the log must still exist at this point.
    const int status = run_tool_in(folder, argv, out, log);
    if (status != 0) {
        stop_run(std::filesystem::path(argv[0]).filename().string() + " " +
                 tool_status_text(status) + " " + what + ": " + last_line_of(log) + "\n");
    }
}

// The accession of a title: up to the first '|' or blank.
std::string accession_of(const std::string& title) {
    // Without a separator the whole title is taken, as end is then npos. "P1|X some protein" gives
    // "P1"; a title that starts with '|' gives "", for which the caller makes up a name.
    const std::size_t end = title.find_first_of("| \t");
    return title.substr(0, end);
}

struct Counts {
    long long sequences = 0;
    long long residues = 0;
};

Counts count_fasta(const std::string& path) {
    std::ifstream in(path);
    Counts counts;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '>') {
            ++counts.sequences;
        } else {
            // Sequence lines are added up one by one, so a sequence wrapped over several lines
            // counts in full and a blank line adds nothing. A file that cannot be opened gives
            // zero for both counts.
            counts.residues += static_cast<long long>(line.size());
        }
    }
    return counts;
}

std::string with_thousands(long long value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three. For 1234567 that is at 1 (six left) and at 4 (three left), giving "1,234,567".
        if (at > 0 && (digits.size() - at) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[at];
    }
    return grouped;
}

}  // namespace

DatabaseSettings database_settings(const secstruct::Environment& environment) {
    DatabaseSettings settings;
    const std::optional<std::string>& xdg = environment.xdg_cache_home;
    const std::optional<std::string>& home = environment.home;
    // A relative XDG_CACHE_HOME is passed over, as the XDG rules ask, and HOME is tried next. With
    // neither usable the cache stays empty, which is an error only when cache_folder is asked for
    // it.
    if (xdg && !xdg->empty() && xdg->front() == '/') {
        settings.cache = *xdg + "/secstruct";
    } else if (home && !home->empty()) {
        settings.cache = *home + "/.cache/secstruct";
    }
    const std::optional<std::string>& source = environment.secstruct_sequence_source;
    // A variable that is set but empty counts as not set, so the package's folder is used.
    settings.source = (source && !source->empty()) ? *source : kSequencePackageFolder;
    settings.search_path = environment.path.value_or("");
    return settings;
}

std::string cache_folder(const DatabaseSettings& settings) {
    if (settings.cache.empty()) {
        stop_run("write error: no cache folder for the default database: neither "
                 "XDG_CACHE_HOME nor HOME is set (or name a database with --db)\n");
    }
    return settings.cache;
}

std::optional<SequenceSource> find_sequence_source(const std::string& folder,
                                                   const std::string& search_path) {
    std::string listing;
    for (const char* set : kSequenceSets) {
        for (const char* suffix : {".phr", ".pin", ".psq"}) {
            const std::string path = folder + "/" + set + "/goasp.fasta" + suffix;
            // All three files of every set must be regular files; the first one that is not means
            // there is no source at all. A partial set is never used.
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                return std::nullopt;
            }
            // The listing is a cheap fingerprint: paths, sizes and modification times, without
            // reading the contents. A change in any of them leads to another "local-" version and
            // so to another database folder.
            listing += path + "\t" + std::to_string(info.st_size) + "\t" +
                       std::to_string(info.st_mtime) + "\n";
        }
    }
    SequenceSource source;
    source.folder = folder;
    std::error_code error;
    // Compares the folders themselves and not their spelling, so a link to the package's folder
    // counts as the package. For any other folder the package version would say nothing about the
    // files, so it is not asked for.
    const bool packaged =
        std::filesystem::equivalent(folder, kSequencePackageFolder, error) && !error;
    if (packaged) {
        // mkdtemp writes the real name into this array. If it fails, the version stays empty and
        // the fingerprint below takes its place, so that the source can still be used.
        char scratch[] = "/tmp/secstruct-version-XXXXXX";
        if (::mkdtemp(scratch) != nullptr) {
            source.version = package_version(scratch, search_path);
            std::filesystem::remove_all(scratch, error);
        }
    }
    if (source.version.empty()) {
        source.version = "local-" + hex16(secstruct::fnv1a_64(listing));
    }
    return source;
}

std::string DatabaseInfo::description() const {
    std::string text = release + " (" + version + ")";
    text += identity == 100 ? std::string(", identical sequences merged")
                            : " at " + std::to_string(identity) + "% identity";
    text += ", " + std::to_string(sequences) + " sequences, " + std::to_string(residues) +
            " residues: " + path;
    return text;
}

// The name depends only on version and identity, so the lookup and the builder arrive at the same
// folder. Characters outside letters, digits, '.', '-' and '+' become '_', which also keeps a '/'
// from starting a subfolder: version "2:1.0~a" at 50 gives "swissprot-2_1.0_a-id50".
std::string database_folder_name(const std::string& version, int identity) {
    std::string name = "swissprot-" + version + "-id" + std::to_string(identity);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') {
            c = '_';
        }
    }
    return name;
}

namespace {

std::optional<DatabaseInfo> read_info(const std::string& folder) {
    std::ifstream in(folder + "/" + kInfoFile);
    if (!in) {
        return std::nullopt;
    }
    DatabaseInfo info;
    info.folder = folder;
    // Both paths are derived from the folder given, not read from the file. Keys without a branch
    // below, such as "source" and "build_seconds", are skipped, as are lines without a tab.
    info.path = folder + "/sequences";
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, tab);
        const std::string value = line.substr(tab + 1);
        if (key == "release") {
            info.release = value;
        } else if (key == "version") {
            info.version = value;
        } else if (key == "identity") {
            info.identity = std::atoi(value.c_str());
        } else if (key == "sequences") {
            info.sequences = std::atoll(value.c_str());
        } else if (key == "residues") {
            info.residues = std::atoll(value.c_str());
        }
    }
    // A missing or unreadable count is 0 here, as atoll gives 0 for text that is no number. Such a
    // folder counts as no database, and the next build removes and replaces it.
    if (info.sequences <= 0) {
        return std::nullopt;
    }
    return info;
}

}  // namespace

// Looks without taking the lock. That works because finish_build renames a folder to this name
// only when its description is written.
std::optional<DatabaseInfo> find_made_database(const SequenceSource& source, int identity,
                                               const std::string& cache) {
    return read_info(cache + "/" + database_folder_name(source.version, identity));
}

BuildTools find_build_tools(const std::string& search_path) {
    BuildTools tools;
    tools.blastdbcmd = find_program("blastdbcmd", search_path);
    tools.makeblastdb = find_program("makeblastdb", search_path);
    tools.mmseqs = find_program("mmseqs", search_path);
    return tools;
}

std::string missing_tools_text(const BuildTools& tools, int identity) {
    std::vector<std::string> missing;
    if (tools.blastdbcmd.empty()) {
        missing.push_back("blastdbcmd (Debian package ncbi-blast+)");
    }
    if (tools.makeblastdb.empty()) {
        missing.push_back("makeblastdb (Debian package ncbi-blast+)");
    }
    // Identity 100 only merges identical sequences, which build_sequence_database does itself, so
    // mmseqs is needed for the clustered levels alone. An empty result means that nothing is
    // missing.
    if (tools.mmseqs.empty() && identity != 100) {
        missing.push_back("mmseqs (Debian package mmseqs2)");
    }
    std::string text;
    for (const std::string& tool : missing) {
        text += (text.empty() ? "" : ", ") + tool;
    }
    return text;
}

DatabaseInfo build_sequence_database(const SequenceSource& source, int identity,
                                     const std::string& cache, const BuildTools& tools,
                                     int threads, const std::string& program,
                                     std::ostream& progress) {
    // Identity is a whole percentage here, while the message gives it as a fraction: 70 is refused
    // as "0.700000".
    if (identity != 50 && identity != 90 && identity != 100) {
        stop_run("the identity level of a database is 0.5, 0.9 or 1.0, not " +
                 std::to_string(identity / 100.0) + "\n");
    }
    const std::string missing = missing_tools_text(tools, identity);
    if (!missing.empty()) {
        stop_run("making the sequence database needs " + missing + " on PATH\n");
    }
    const auto start = std::chrono::steady_clock::now();
    make_cache(cache);
    const std::string folder = cache + "/" + database_folder_name(source.version, identity);
    const FolderLock lock(cache + "/databases.lock");
    // Looked up again under the lock: another run may have finished the same database between the
    // caller's own lookup and this point. Without it, start_build would delete that finished
    // folder and the work would be done twice.
    if (const auto made = read_info(folder)) {
        progress << program << ": there already: " << made->description() << "\n" << std::flush;
        return *made;
    }
    // From here on `building` owns the folder, so each stop_run below removes it, with the dumps
    // and logs in it, as the exception leaves this function.
    BuildingFolder building(start_build(cache, folder));
    std::error_code error;
    const std::string dir = building.path();

    // The union of the three databases, identical sequences merged.
    std::unordered_map<std::string, std::string> accession_of_sequence;
    int step = 0;
    for (const char* set : kSequenceSets) {
        ++step;
        progress << program << ": reading the " << set << " sequences of " << source.folder
                 << " (" << step << " of 3)\n"
                 << std::flush;
        const std::string dump = dir + "/" + set + ".txt";
        const std::string log = dir + "/blastdbcmd.log";
        // The format puts the sequence before the title, so the first blank on a line separates
        // the two even when the title has blanks of its own. The tool runs in the set's folder,
        // which lets the database be named without a path.
        run_or_stop({tools.blastdbcmd, "-db", "goasp.fasta", "-entry", "all", "-outfmt", "%s %t"},
                    dump, log, "reading " + source.folder + "/" + set,
                    source.folder + "/" + set);
        std::ifstream in(dump);
        long long line_number = 0;
        for (std::string line; std::getline(in, line);) {
            ++line_number;
            const std::size_t blank = line.find(' ');
            std::string sequence = line.substr(0, blank);
            if (sequence.empty()) {
                continue;
            }
            // Upper case throughout, so that two copies that differ only in letter case fall on
            // the same key and are merged.
            for (char& c : sequence) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            std::string accession =
                blank == std::string::npos ? "" : accession_of(line.substr(blank + 1));
            if (accession.empty()) {
                accession = std::string(set) + "_" + std::to_string(line_number);
            }
            auto [at, inserted] = accession_of_sequence.try_emplace(std::move(sequence), accession);
            // For a sequence seen before, the smallest accession wins: "P2" and then "P1" leaves
            // "P1", as does the reverse order. `accession` was passed by copy, not moved, so it
            // can still be compared here.
            if (!inserted && accession < at->second) {
                at->second = accession;
            }
        }
        if (in.bad()) {
            stop_run("read error: file " + dump + " could not be read\n");
        }
        // Removed as soon as it is read, so that no more than one set's dump takes up disk space
        // at a time.
        std::filesystem::remove(dump, error);
    }
    progress << program << ": " << with_thousands(static_cast<long long>(
                                       accession_of_sequence.size()))
             << " distinct sequences; writing them\n"
             << std::flush;
    // Points at the keys inside the map instead of copying the sequences. The pointers hold only
    // while those entries exist, so the map must not be cleared before the file is written.
    std::vector<std::pair<std::string, const std::string*>> order;
    order.reserve(accession_of_sequence.size());
    for (const auto& [sequence, accession] : accession_of_sequence) {
        order.emplace_back(accession, &sequence);
    }
    // An unordered map has no fixed order, so sorting makes the file the same for the same input.
    // Ties are settled by sequence, and equal accessions end up next to each other, which the
    // numbering below relies on.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    const std::string merged = dir + "/merged.fasta";
    {
        std::ofstream out(merged, std::ios::binary | std::ios::trunc);
        std::string last;
        int repeat = 0;
        for (const auto& [accession, sequence] : order) {
            // Two sequences under one accession (an entry that differs between the sets): the
            // second gets a suffix, so that every name is unique.
            repeat = accession == last ? repeat + 1 : 0;
            last = accession;
            // Three sequences under Q1 are written as Q1, Q1_1 and Q1_2, because `repeat` goes 0,
            // 1, 2 and falls back to 0 at the next accession.
            out << '>' << accession << (repeat > 0 ? "_" + std::to_string(repeat) : "") << '\n'
                << *sequence << '\n';
        }
        // Closed before the test, since the last buffered bytes are written only now and a full
        // disk may show up only here.
        out.close();
        if (!out) {
            stop_run("write error: file " + merged + " could not be written\n");
        }
    }
    // The pointers go before the keys they point at. Both are dropped here because the file now
    // holds everything and the tools below need memory of their own.
    order.clear();
    accession_of_sequence.clear();

    std::string representatives = merged;
    if (identity != 100) {
        progress << program << ": clustering at " << identity
                 << "% identity (mmseqs easy-linclust, coverage 0.8)\n"
                 << std::flush;
        char level[16];
        // mmseqs takes the level as a fraction: 50 becomes "0.50" and 90 becomes "0.90".
        std::snprintf(level, sizeof level, "%.2f", identity / 100.0);
        // Runs inside the building folder with bare names. The prefix "clusters" decides the names
        // of the results, among them clusters_rep_seq.fasta, which is read next, so the two must
        // change together. A thread count below 1 is raised to 1.
        run_or_stop({tools.mmseqs, "easy-linclust",
                     std::filesystem::path(merged).filename().string(), "clusters", "mmseqs-tmp",
                     "--min-seq-id", level, "-c", "0.8", "--threads",
                     std::to_string(std::max(threads, 1)), "-v", "1"},
                    dir + "/mmseqs.log", dir + "/mmseqs.log", "clustering the sequences", dir);
        representatives = dir + "/clusters_rep_seq.fasta";
    }
    progress << program << ": making the BLAST database\n" << std::flush;
    run_or_stop({tools.makeblastdb, "-in",
                 std::filesystem::path(representatives).filename().string(), "-dbtype", "prot",
                 "-out", "sequences", "-title",
                 std::string(kSequenceRelease) + " " + source.version + " id" +
                     std::to_string(identity)},
                dir + "/makeblastdb.log", dir + "/makeblastdb.log", "making the BLAST database",
                dir);
    // Counts what went into the database, after any clustering. It has to come before the cleanup,
    // which deletes the very file being counted.
    const Counts counts = count_fasta(representatives);
    // Names that do not exist are no error for remove_all, so one list serves every level: at 100
    // there are no cluster files. The logs of mmseqs and makeblastdb are not listed and stay in
    // the folder.
    for (const char* leftover : {"merged.fasta", "clusters_rep_seq.fasta", "clusters_all_seqs.fasta",
                                 "clusters_cluster.tsv", "mmseqs-tmp", "blastdbcmd.log"}) {
        std::filesystem::remove_all(dir + "/" + leftover, error);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DatabaseInfo info;
    info.folder = folder;
    // The final path, not the building one, since the caller uses it after the rename.
    info.path = folder + "/sequences";
    info.release = kSequenceRelease;
    // Only the text shown to users gets the package's name in front. The folder name was made from
    // the plain source.version, and lookups depend on that.
    info.version = source.version.rfind("local-", 0) == 0
                       ? source.version
                       : std::string(kSequencePackage) + " " + source.version;
    info.identity = identity;
    info.sequences = counts.sequences;
    info.residues = counts.residues;
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%.0f", seconds);
    // read_info looks for these same keys, one per line with a tab before the value; a key renamed
    // here must be renamed there, or existing databases lose that value.
    const std::string text = "release\t" + info.release + "\nversion\t" + info.version +
                             "\nsource\t" + source.folder + "\nidentity\t" +
                             std::to_string(identity) + "\nsequences\t" +
                             std::to_string(counts.sequences) + "\nresidues\t" +
                             std::to_string(counts.residues) + "\nbuild_seconds\t" + time_text +
                             "\n";
    finish_build(building, folder, text);
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        bytes += entry.is_regular_file(error) ? entry.file_size(error) : 0;
    }
    progress << program << ": made " << folder << ": " << with_thousands(counts.sequences)
             << " sequences, " << with_thousands(counts.residues) << " residues, "
             << (bytes + (1 << 19)) / (1 << 20) << " MB, in " << time_text << " s\n"
             << std::flush;
    return info;
}

DefaultDatabase default_database(const DatabaseSettings& settings, const std::string& example_fasta,
                                 const std::string& program, std::ostream& err) {
    const std::string cache = cache_folder(settings);
    std::string reason;
    if (const auto source = find_sequence_source(settings.source, settings.search_path)) {
        std::optional<DatabaseInfo> info = find_made_database(*source, kDefaultIdentity, cache);
        if (!info) {
            const BuildTools tools = find_build_tools(settings.search_path);
            const std::string missing = missing_tools_text(tools, kDefaultIdentity);
            if (missing.empty()) {
                err << program << ": making the default search database from the Swiss-Prot "
                    << "sequences of " << source->folder << " (once per machine; a minute or "
                    << "two on two cores) into " << cache << "\n"
                    << std::flush;
                // Returns a database or throws a Stop. A build that fails therefore ends the run
                // and does not fall back to the example sequences.
                info = build_sequence_database(*source, kDefaultIdentity, cache, tools,
                                               settings.threads, program, err);
            } else {
                reason = "the Swiss-Prot database cannot be made without " + missing +
                         " (apt-get install ncbi-blast+ mmseqs2)";
            }
        }
        // When info is still empty here, `reason` has been set, and control goes on to the example
        // sequences, where the warning prints it.
        if (info) {
            return {info->path, info->description(), false};
        }
    } else {
        reason = "the Swiss-Prot sequences of the Debian package " + std::string(kSequencePackage) +
                 " are not installed (" + settings.source + "; apt-get install " +
                 kSequencePackage + " mmseqs2, or scripts/deps --fasta as root)";
    }
    const BuildTools tools = find_build_tools(settings.search_path);
    // The fallback needs only this one tool, so a machine without mmseqs or blastdbcmd can still
    // get this far and go on.
    if (tools.makeblastdb.empty()) {
        stop_run("makeblastdb was not found on PATH: it makes the default database; install "
                 "the Debian package ncbi-blast+ (apt-get install ncbi-blast+)\n");
    }
    std::size_t count = 0;
    {
        // Counts header lines for the description and the warning. A file that cannot be opened
        // counts 0 here, and made_database then ends the run with a read error.
        std::ifstream file(example_fasta);
        for (std::string line; std::getline(file, line);) {
            count += (!line.empty() && line[0] == '>') ? 1 : 0;
        }
    }
    DefaultDatabase database;
    database.path = made_database(example_fasta, tools.makeblastdb, cache);
    database.example = true;
    database.description = "the " + std::to_string(count) + " example sequences: " + database.path;
    err << program << ": warning: " << reason << "\n"
        << program << ": warning: profiles come from the default database, the " << count
        << " sequences of the example set: a small database gives weak profiles and poor "
           "predictions. Name a database made from a large sequence set with --db (see "
           "docs/predict.md, \"Databases\").\n"
        << std::flush;
    return database;
}

namespace {

const char* const kMmseqsSuffix = "-mmseqs";

std::string mmseqs_folder_of(const std::string& blast_path) {
    // The MMseqs2 copy stands beside the folder of its BLAST database: "/c/db/sequences" gives
    // "/c/db-mmseqs". The last part of the path is dropped, so the base name of the BLAST files
    // plays no role.
    return std::filesystem::path(blast_path).parent_path().string() + kMmseqsSuffix;
}

std::uintmax_t folder_bytes(const std::string& folder) {
    std::uintmax_t bytes = 0;
    std::error_code error;
    // Goes into subfolders as well. An error while opening the folder leaves the sum at 0 and is
    // not reported, as the number is only used for messages and the description.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        bytes += entry.is_regular_file(error) ? entry.file_size(error) : 0;
    }
    return bytes;
}

std::string megabytes(std::uintmax_t bytes) {
    // Half a unit is added before the whole-number division, which rounds to the nearest: 1572864
    // bytes, one and a half units of 1048576, give "2 MB".
    return with_thousands(static_cast<long long>((bytes + (1 << 19)) / (1 << 20))) + " MB";
}

}  // namespace

std::optional<MmseqsDatabase> find_mmseqs_database(const std::string& blast_path) {
    const std::string folder = mmseqs_folder_of(blast_path);
    std::ifstream in(folder + "/" + kInfoFile);
    if (!in) {
        return std::nullopt;
    }
    MmseqsDatabase database;
    database.path = folder + "/sequences";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("description\t", 0) == 0) {
            database.description = line.substr(std::strlen("description\t"));
        }
    }
    // A description file without a description line, or with an empty one, counts as no database,
    // so build_mmseqs_database makes it anew.
    if (database.description.empty()) {
        return std::nullopt;
    }
    return database;
}

MmseqsDatabase build_mmseqs_database(const std::string& blast_path,
                                     const std::string& blast_description, const std::string& cache,
                                     const BuildTools& tools, int threads,
                                     const std::string& program, std::ostream& progress) {
    if (tools.blastdbcmd.empty() || tools.mmseqs.empty()) {
        stop_run("making the MMseqs2 database needs " +
                 std::string(tools.blastdbcmd.empty() ? "blastdbcmd (Debian package ncbi-blast+)"
                                                      : "") +
                 (tools.blastdbcmd.empty() && tools.mmseqs.empty() ? ", " : "") +
                 (tools.mmseqs.empty() ? "mmseqs (Debian package mmseqs2)" : "") + " on PATH\n");
    }
    const auto start = std::chrono::steady_clock::now();
    make_cache(cache);
    const std::string folder = mmseqs_folder_of(blast_path);
    const FolderLock lock(cache + "/databases.lock");
    // Checked again now that the lock is held, for the same reason as in build_sequence_database:
    // start_build below removes whatever stands at the target.
    if (const auto made = find_mmseqs_database(blast_path)) {
        progress << program << ": there already: " << made->description << "\n" << std::flush;
        return *made;
    }
    BuildingFolder building(start_build(cache, folder));
    std::error_code error;
    const std::string dir = building.path();
    const std::string dump = dir + "/sequences.fasta";
    // No working folder is passed, so the tool runs in the run's own one and a relative blast_path
    // keeps its meaning. The sequences arrive as FASTA on the tool's output, which goes straight
    // into the dump.
    run_or_stop({tools.blastdbcmd, "-db", blast_path, "-entry", "all", "-outfmt", "%f"}, dump,
                dir + "/blastdbcmd.log", "reading " + blast_path);
    const Counts counts = count_fasta(dump);
    // Residues and not sequences decide whether an index is made, and the limit itself is
    // included. The choice also sets the messages and the wording of the stored description.
    const bool indexed = counts.residues >= kMmseqsIndexMinResidues;
    const std::string log = dir + "/mmseqs.log";
    if (indexed) {
        // The size is an estimate given before the work starts: a fixed part plus bytes per
        // residue, multiplied first and divided last so that whole-number division loses less than
        // one unit.
        progress << program << ": making the MMseqs2 database and its index of "
                 << with_thousands(counts.sequences)
                 << " sequences (mmseqs createdb, createindex): about "
                 << with_thousands(kMmseqsIndexFixedMB +
                                   counts.residues * kMmseqsIndexBytesPerResidue / (1 << 20))
                 << " MB of disk, and as much memory while a search runs\n"
                 << std::flush;
    } else {
        progress << program << ": making the MMseqs2 database of "
                 << with_thousands(counts.sequences)
                 << " sequences (mmseqs createdb; too small for an index to pay)\n"
                 << std::flush;
    }
    run_or_stop({tools.mmseqs, "createdb", dump, dir + "/sequences", "-v", "1"}, log, log,
                "making the MMseqs2 database");
    if (indexed) {
        // Works on the database that createdb has just made, so the two cannot change places. Its
        // temporary files go to "tmp" in the building folder, which the cleanup below removes.
        run_or_stop({tools.mmseqs, "createindex", dir + "/sequences", dir + "/tmp", "--threads",
                     std::to_string(std::max(threads, 1)), "-v", "1"},
                    log, log, "indexing the MMseqs2 database");
    }
    for (const char* leftover : {"sequences.fasta", "tmp", "blastdbcmd.log", "mmseqs.log"}) {
        std::filesystem::remove_all(dir + "/" + leftover, error);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%.0f", seconds);
    MmseqsDatabase database;
    database.path = folder + "/sequences";
    database.description = blast_description + (indexed ? "; as an indexed MMseqs2 database: "
                                                         : "; as an MMseqs2 database: ") +
                           database.path;
    // Measured after the leftovers are gone, so that it covers what stays, and before the rename,
    // because the figure goes into the description. The description file itself is not yet there
    // and is not counted.
    const std::uintmax_t bytes = folder_bytes(dir);
    const std::string text = "description\t" + database.description + "\nblast\t" + blast_path +
                             "\nsequences\t" + std::to_string(counts.sequences) + "\nresidues\t" +
                             std::to_string(counts.residues) + "\nbytes\t" +
                             std::to_string(bytes) + "\nbuild_seconds\t" + time_text + "\n";
    finish_build(building, folder, text);
    progress << program << ": made " << folder << ": " << megabytes(bytes) << " on disk"
             << (indexed ? " (a search maps about as much into memory)" : "") << ", in "
             << time_text << " s\n"
             << std::flush;
    return database;
}

std::string made_database(const std::string& fasta_file, const std::string& makeblastdb,
                          const std::string& cache) {
    std::ifstream in(fasta_file, std::ios::binary);
    if (!in) {
        stop_run("read error: file " + fasta_file +
                 " cannot be opened for reading (the sequences of the default database)\n");
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Named after the contents and not the path: the same sequences under another file name share
    // one database, while any edit of the file leads to a new folder.
    const std::string folder = cache + "/database-" + hex16(secstruct::fnv1a_64(text.str()));
    const std::string database = folder + "/sequences";
    make_cache(cache);
    const FolderLock lock(cache + "/databases.lock");
    std::error_code error;
    // The folder's presence is enough here, without a description file, because it gets this name
    // only after makeblastdb has succeeded.
    if (std::filesystem::is_directory(folder, error)) {
        return database;
    }
    // The lock is held, so anything named "building-" belongs to no living build. start_build is
    // not needed, as the check above found no folder at the target that would have to go.
    remove_stale_builds(cache);
    BuildingFolder building(new_building_folder(cache));
    const std::string copy = building.path() + "/sequences.fasta";
    // Writes the text that was hashed and does not copy the file again, so the database matches
    // its folder's name even if the source file changes in the meantime.
    if (!write_text_file(copy, text.str())) {
        stop_run("write error: file " + copy + " could not be written\n");
    }
    const std::string log = building.path() + "/makeblastdb.log";
    // In the building folder, by names without blanks: makeblastdb splits -in and -out at them.
    const int status = run_tool_in(building.path(),
                                   {makeblastdb, "-in", "sequences.fasta", "-dbtype", "prot",
                                    "-out", "sequences"},
                                   log, log);
    // The log lies in the building folder, so its last line is read into the message before the
    // Stop unwinds and removes both.
    if (status != 0) {
        stop_run("makeblastdb " + tool_status_text(status) + " making the default database from " +
                 fasta_file + ": " + last_line_of(log) + "\n");
    }
    put_in_place(building.path(), folder);
    // Only after the rename has worked; until then the destructor has to remove the folder.
    building.release();
    return database;
}

}  // namespace fasta
