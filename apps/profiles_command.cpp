// secstruct profiles: the profiles of many sequences into one folder, resumable.
#include "apps/commands.h"
#include "common/model_folder.h"
#include "common/stop.h"
#include "fasta/databases.h"
#include "fasta/external_tools.h"
#include "fasta/profile_set.h"

namespace secstruct::apps {

const char* const kProfilesUsage =
    "Usage: secstruct profiles FASTA -o DIR [--db DATABASE] [-j N]\n"
    "\n"
    "Writes DIR/NAME.mat, psiblast's profile of every record of the FASTA file (NAME: the\n"
    "record's name as a file name), with the settings of quorel-predict --fasta: three\n"
    "iterations against the database; a record without hits gets the substitution matrix's\n"
    "scores of its own letters and an empty marker DIR/NAME.no-hits. Records whose profile is\n"
    "there already are skipped, so a stopped run goes on where it stopped; each profile\n"
    "appears whole. DIR/profiles.database names the database, and a run against another\n"
    "database into the same folder is refused. Exit status 0, 2 when some records failed\n"
    "(named; the others are written), 1 on a fault, 130/143 when stopped by SIGINT/SIGTERM.\n"
    "\n"
    "  -o DIR         the folder of the profiles (made when missing)\n"
    "  --db DATABASE  psiblast database (default: the Swiss-Prot database of 'secstruct db',\n"
    "                 made on first use; without its package, the example sequences)\n"
    "  -j N           searches at a time (default 1)\n";

int profiles_command(const Arguments& args, const Environment& environment, std::ostream&,
                     std::ostream& err) {
    fasta::ProfileSetOptions options;
    CommandLine line("secstruct profiles", args, kUsageStyle);
    while (line.next()) {
        if (line.is("-o", "--output")) {
            options.output = line.value();
        } else if (line.is("--db")) {
            options.database = line.value();
        } else if (line.is("-j")) {
            options.jobs = jobs_value(line);
        } else if (line.is_option()) {
            line.error("unknown option " + line.quoted(line.arg()));
        } else if (options.fasta.empty()) {
            options.fasta = line.arg();
        } else {
            line.error("unexpected argument " + line.quoted(line.arg()));
        }
    }
    if (options.fasta.empty() || options.output.empty()) {
        line.error("a FASTA file and -o DIR are needed");
    }
    fasta::DatabaseSettings settings = fasta::database_settings(environment);
    options.psiblast = fasta::find_program("psiblast", settings.search_path);
    if (options.psiblast.empty()) {
        secstruct::stop_run("psiblast was not found on PATH: it makes the profiles; install the "
                            "Debian package ncbi-blast+ (apt-get install ncbi-blast+)\n");
    }
    if (options.database.empty()) {
        settings.threads = options.jobs;
        const fasta::DefaultDatabase database = fasta::default_database(
            settings, secstruct::shipped_models_folder(environment) + "/example-sequences.fasta",
            "secstruct profiles", err);
        options.database = database.path;
        options.database_description = database.description;
    } else {
        options.database_description = options.database + " (--db)";
    }
    err << "secstruct profiles: psiblast against " << options.database_description << "\n"
        << std::flush;
    return fasta::make_profile_set(options, err);
}

}  // namespace secstruct::apps
