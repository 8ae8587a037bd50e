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
    "  -j N        psiblast searches at a time (default 1)\n"
    "  --pairs     also the strand pairs of every sequence\n"
    "  --db DB     the psiblast database\n"
    "  --keep      keep the work folder of profiles and upstream files\n"
    "  --force     replace the results of another run in the output folder as a whole\n"
    "\n"
    "The output folder holds one run's whole result: a folder with the results of another run\n"
    "is refused unless --force, an input file there under a name the run writes is refused, and\n"
    "a second run into a folder in use is refused at once. Records shorter than 6 residues, or\n"
    "that look like nucleotides, are named and not predicted.\n"
    "\n"
    "Exit status: 0 on success, 1 on a fault (nothing written), 2 on a wrong command line or\n"
    "when some records could not be predicted (the others are written).\n"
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
