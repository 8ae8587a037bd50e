// secstruct predict: the secondary structure of the sequences of a FASTA file.
#include "apps/commands.h"
#include "common/stop.h"
#include "fasta/predict_program.h"

namespace secstruct::apps {

const char* const kPredictUsage =
    "Usage: secstruct predict FASTA [options]\n"
    "\n"
    "Predicts the secondary structure (H, E, C) of every sequence of the FASTA file with the\n"
    "shipped models: the same run as 'quorel-predict --fasta FASTA [options]', with the same\n"
    "options and outputs (NAME.pred per sequence, predictions.fasta, predictions.tsv; with\n"
    "--pairs the strand pairs NAME.sheetpair). Profiles are searched in the default database\n"
    "(see 'secstruct db --help') unless --db names another. Common options:\n"
    "\n"
    "  -o DIR      the output folder (default: the current folder)\n"
    "  -j N        searches at a time, or mmseqs's threads (default 1)\n"
    "  --pairs     also the strand pairs of every sequence\n"
    "  --search S  psiblast (default) or mmseqs: the whole file searched at once against\n"
    "              the indexed MMseqs2 database (see 'secstruct db --help')\n"
    "  --db DB     the search's database\n"
    "  --keep      keep the work folder of profiles and upstream files\n"
    "\n"
    "'quorel-predict --help' lists every option.\n";

int predict_command(const Arguments& args, const Environment& environment, std::ostream& out,
                    std::ostream& err) {
    if (args.empty() || (!args[0].empty() && args[0][0] == '-')) {
        stop_run("the FASTA file comes first: secstruct predict FASTA [options]\nTry 'secstruct "
                 "predict --help'.\n",
                 2);
    }
    Arguments forwarded{"--fasta", args[0]};
    forwarded.insert(forwarded.end(), args.begin() + 1, args.end());
    return fasta::predict_program("secstruct predict", forwarded, environment, out, err);
}

}  // namespace secstruct::apps
