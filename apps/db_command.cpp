// secstruct db: the search database of the profiles, from the sequence package.
#include <thread>

#include "apps/commands.h"
#include "common/stop.h"
#include "fasta/databases.h"

namespace secstruct::apps {

// Builds the search databases and prints the path of one of them. The options are read first; then
// the sequence source, the cache folder and the tools are looked up and the BLAST database is
// built. Its path feeds the MMseqs2 build, unless --search psiblast ends the command before that.
// The builders are handed err, so that out carries just the path.
const char* const kDbUsage =
    "Usage: secstruct db [--identity 0.5|0.9|1.0] [--search psiblast|mmseqs] [-j N]\n"
    "\n"
    "Makes the search databases of the profiles from the Swiss-Prot sequences of the Debian\n"
    "package metastudent-data (release 2014_01): the union of its three databases, identical\n"
    "sequences merged, clustered at the identity level (mmseqs easy-linclust, coverage 0.8),\n"
    "made into a BLAST database (psiblast -db), and the same sequences into an indexed MMseqs2\n"
    "database (mmseqs createdb, createindex; --search mmseqs). They go into the cache folder\n"
    "$XDG_CACHE_HOME/secstruct (else ~/.cache/secstruct), in folders named after the\n"
    "package's version and the level; nothing is done for one that is there already. Prints\n"
    "the BLAST database's path (with --search mmseqs the MMseqs2 one's; for --db) on standard\n"
    "output, progress, the disk and memory the index needs on standard error.\n"
    "quorel-predict --fasta and secstruct profiles use the databases at 0.5 without --db, and\n"
    "make them on first use. A few minutes on two cores; needs ncbi-blast+ and mmseqs2. At 0.5\n"
    "the MMseqs2 database and index take about 1.4 GB of disk, and a search maps them into\n"
    "memory.\n"
    "\n"
    "  --identity L  0.5 (default), 0.9, or 1.0 (identical sequences merged, no clustering)\n"
    "  --search S    psiblast: the BLAST database alone; mmseqs: both, the MMseqs2 one's path\n"
    "                printed (default: both, the BLAST one's path printed)\n"
    "  -j N          threads of the clustering and indexing (default: the usable cores)\n"
    "\n"
    "Environment: SECSTRUCT_SEQUENCE_SOURCE, a folder holding BPO/, MFO/ and CCO/goasp.fasta\n"
    "in place of the package's /usr/share/metastudent-data/dataset_201401.\n";

int db_command(const Arguments& args, const Environment& environment, std::ostream& out,
               std::ostream& err) {
    int identity = fasta::kDefaultIdentity;
    std::string search;  // "": both made
    fasta::DatabaseSettings settings = fasta::database_settings(environment);
    // hardware_concurrency() may return 0 when the count cannot be found, so the floor of 1 keeps
    // the thread number usable. It is set before the options are read, so that -j replaces it.
    settings.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    CommandLine line("secstruct db", args, kUsageStyle);
    while (line.next()) {
        if (line.is("--identity")) {
            const std::string value = line.value();
            // The value is compared as text, not parsed as a number: 0.5 and 0.50 become 50, while
            // .5 or 0.500 is refused.
            if (value == "0.5" || value == "0.50") {
                identity = 50;
            } else if (value == "0.9" || value == "0.90") {
                identity = 90;
            } else if (value == "1" || value == "1.0") {
                identity = 100;
            } else {
                line.error("option --identity is 0.5, 0.9 or 1.0, not " + line.quoted(value));
            }
        } else if (line.is("--search")) {
            search = line.value();
            // An empty value is refused as well, so an empty search after the loop means that the
            // option was not given.
            if (search != "psiblast" && search != "mmseqs") {
                line.error("option --search is psiblast or mmseqs, not " + line.quoted(search));
            }
        } else if (line.is("-j")) {
            settings.threads = jobs_value(line);
        } else {
            line.error("unexpected argument " + line.quoted(line.arg()));
        }
    }
    // Looked up after the whole command line is read and before the tools are searched for, so a
    // missing package is reported before any build starts. The stop below has to end the run,
    // because source is dereferenced further down.
    const auto source = fasta::find_sequence_source(settings.source, settings.search_path);
    if (!source) {
        secstruct::stop_run("the Swiss-Prot sequences are not installed: " + settings.source +
                            " does not hold BPO/, MFO/ and CCO/goasp.fasta (install the Debian "
                            "package " + fasta::kSequencePackage + ": apt-get install " +
                            fasta::kSequencePackage + ")\n");
    }
    const std::string cache = fasta::cache_folder(settings);
    const fasta::BuildTools tools = fasta::find_build_tools(settings.search_path);
    const fasta::DatabaseInfo info = fasta::build_sequence_database(
        *source, identity, cache, tools, settings.threads, "secstruct db", err);
    if (search == "psiblast") {
        out << info.path << "\n";
        return 0;
    }
    // Has to follow the BLAST build, whose path and description are its input; identity reaches it
    // through them alone.
    const fasta::MmseqsDatabase mmseqs = fasta::build_mmseqs_database(
        info.path, info.description(), cache, tools, settings.threads, "secstruct db", err);
    // Both databases exist here. Without --search the BLAST path is printed, with mmseqs the other
    // one.
    out << (search == "mmseqs" ? mmseqs.path : info.path) << "\n";
    return 0;
}

}  // namespace secstruct::apps
