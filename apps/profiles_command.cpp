// secstruct profiles: the profiles of many sequences into one folder, resumable.
#include "apps/commands.h"
#include "common/model_folder.h"
#include "common/stop.h"
#include "fasta/databases.h"
#include "fasta/external_tools.h"
#include "fasta/profile_search.h"
#include "fasta/profile_set.h"

namespace secstruct::apps {

// Makes a folder of profiles from one FASTA file. The command line fills a ProfileSetOptions, the
// search kind and an optional database name; open_profile_search turns the last two into a search
// object, and make_profile_set runs the records through it. The search has to be opened before the
// set is made, because the options carry a pointer to it and its description.
const char* const kProfilesUsage =
    "Usage: secstruct profiles FASTA -o DIR [--search psiblast|mmseqs] [--db DATABASE] [-j N]\n"
    "\n"
    "Writes DIR/NAME.mat, the profile of every record of the FASTA file (NAME: the record's\n"
    "name as a file name), made as quorel-predict --fasta makes it. psiblast: three iterations\n"
    "against the database. mmseqs: the records searched 500 at a time against the indexed\n"
    "MMseqs2 database (three iterations), each record's hits made into its PSSM by psiblast.\n"
    "A record without hits gets the substitution matrix's scores of its own letters and an\n"
    "empty marker DIR/NAME.no-hits. Records whose profile is there already are skipped, so a\n"
    "stopped run goes on where it stopped; each profile appears whole. DIR/profiles.database\n"
    "names the search and database, and a run with another into the same folder is refused.\n"
    "Exit status 0, 2 when some records failed (named; the others are written), 1 on a fault,\n"
    "130/143 when stopped by SIGINT/SIGTERM.\n"
    "\n"
    "  -o DIR         the folder of the profiles (made when missing)\n"
    "  --search S     psiblast (default) or mmseqs\n"
    "  --db DATABASE  the search's database: a BLAST database (psiblast) or an MMseqs2 one\n"
    "                 (mmseqs); default: the Swiss-Prot database of 'secstruct db', made on\n"
    "                 first use; without its package, the example sequences\n"
    "  -j N           searches at a time, or mmseqs's threads (default 1)\n";

int profiles_command(const Arguments& args, const Environment& environment, std::ostream&,
                     std::ostream& err) {
    fasta::ProfileSetOptions options;
    // Stays empty when --db is not given, and is passed on like that to open_profile_search.
    std::string database;
    fasta::SearchKind kind = fasta::SearchKind::psiblast;
    CommandLine line("secstruct profiles", args, kUsageStyle);
    while (line.next()) {
        if (line.is("-o", "--output")) {
            options.output = line.value();
        } else if (line.is("--db")) {
            database = line.value();
        } else if (line.is("--search")) {
            const std::string value = line.value();
            // Writes the parsed kind into its second argument; a false return means that the name
            // is unknown.
            if (!fasta::parse_search_kind(value, kind)) {
                line.error("option --search is psiblast or mmseqs, not " + line.quoted(value));
            }
        } else if (line.is("-j")) {
            options.jobs = jobs_value(line);
        } else if (line.is_option()) {
            // Tested before the plain arguments, so that a mistyped option is reported and not
            // taken for the FASTA file's name.
            line.error("unknown option " + line.quoted(line.arg()));
        } else if (options.fasta.empty()) {
            // The first plain argument is the FASTA file. Once fasta is filled, a second one falls
            // through to the error below.
            options.fasta = line.arg();
        } else {
            line.error("unexpected argument " + line.quoted(line.arg()));
        }
    }
    // Checked after the loop because the file and -o may come in either order.
    if (options.fasta.empty() || options.output.empty()) {
        line.error("a FASTA file and -o DIR are needed");
    }
    fasta::DatabaseSettings settings = fasta::database_settings(environment);
    // The one -j number serves twice: as the jobs of the profile set and as the threads in the
    // database settings.
    settings.threads = options.jobs;
    const std::unique_ptr<fasta::ProfileSearch> search = fasta::open_profile_search(
        kind, database, settings,
        secstruct::shipped_models_folder(environment) + "/example-sequences.fasta",
        "secstruct profiles", err);
    // A borrowed pointer: the unique_ptr here keeps ownership, so search must stay alive until
    // make_profile_set returns.
    options.search = search.get();
    options.database_description = search->description();
    return fasta::make_profile_set(options, err);
}

}  // namespace secstruct::apps
