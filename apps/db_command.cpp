// secstruct db: the search database of the profiles, from the sequence package.
#include <thread>

#include "apps/commands.h"
#include "common/stop.h"
#include "fasta/databases.h"

namespace secstruct::apps {

const char* const kDbUsage =
    "Usage: secstruct db [--identity 0.5|0.9|1.0] [-j N]\n"
    "\n"
    "Makes the search database of the profiles (psiblast -db) from the Swiss-Prot sequences\n"
    "of the Debian package metastudent-data (release 2014_01): the union of its three\n"
    "databases, identical sequences merged, clustered at the identity level (mmseqs\n"
    "easy-linclust, coverage 0.8), made into a BLAST database. It goes into the cache folder\n"
    "$XDG_CACHE_HOME/secstruct (else ~/.cache/secstruct), in a folder named after the\n"
    "package's version and the level; nothing is done when it is there already. Prints the\n"
    "database's path (for --db) on standard output, progress and its size on standard error.\n"
    "quorel-predict --fasta and secstruct profiles use the database at 0.5 without --db, and\n"
    "make it on first use. A minute or two on two cores; needs ncbi-blast+ and mmseqs2.\n"
    "\n"
    "  --identity L  0.5 (default), 0.9, or 1.0 (identical sequences merged, no clustering)\n"
    "  -j N          threads of the clustering (default: the usable cores)\n"
    "\n"
    "Environment: SECSTRUCT_SEQUENCE_SOURCE, a folder holding BPO/, MFO/ and CCO/goasp.fasta\n"
    "in place of the package's /usr/share/metastudent-data/dataset_201401.\n";

int db_command(const Arguments& args, const Environment& environment, std::ostream& out,
               std::ostream& err) {
    int identity = fasta::kDefaultIdentity;
    fasta::DatabaseSettings settings = fasta::database_settings(environment);
    settings.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    CommandLine line("secstruct db", args, kUsageStyle);
    while (line.next()) {
        if (line.is("--identity")) {
            const std::string value = line.value();
            if (value == "0.5" || value == "0.50") {
                identity = 50;
            } else if (value == "0.9" || value == "0.90") {
                identity = 90;
            } else if (value == "1" || value == "1.0") {
                identity = 100;
            } else {
                line.error("option --identity is 0.5, 0.9 or 1.0, not " + line.quoted(value));
            }
        } else if (line.is("-j")) {
            settings.threads = jobs_value(line);
        } else {
            line.error("unexpected argument " + line.quoted(line.arg()));
        }
    }
    const auto source = fasta::find_sequence_source(settings.source, settings.search_path);
    if (!source) {
        secstruct::stop_run("the Swiss-Prot sequences are not installed: " + settings.source +
                            " does not hold BPO/, MFO/ and CCO/goasp.fasta (install the Debian "
                            "package " + fasta::kSequencePackage + ": apt-get install " +
                            fasta::kSequencePackage + ")\n");
    }
    const std::string cache = fasta::cache_folder(settings);
    const fasta::DatabaseInfo info = fasta::build_sequence_database(
        *source, identity, cache, fasta::find_build_tools(settings.search_path), settings.threads,
        "secstruct db", err);
    out << info.path << "\n";
    return 0;
}

}  // namespace secstruct::apps
