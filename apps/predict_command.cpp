// secstruct predict: the secondary structure of the sequences of a FASTA file.
#include "apps/commands.h"
#include "predict/program.h"
#include "predict/options.h"

namespace secstruct::apps {

// Answers a request for help with its own usage text and passes other command lines on to
// predict_program, which does the prediction. The arguments are read twice: a first parse looks
// for the help flag, then predict_program gets the same untouched list. Both calls carry the name
// secstruct predict, since the code behind them is shared with quorel-predict. The text is visible
// to other sources through its extern declaration in commands.h; without that include, a const
// pointer at namespace scope would have internal linkage.
const char* const kPredictUsage =
    "Usage: secstruct predict FASTA [options]\n"
    "\n"
    "Predicts the secondary structure (H, E, C) of every sequence of the FASTA file with the\n"
    "shipped models. FASTA may be gzip-compressed (.gz) or - for standard input; options may\n"
    "come before or after it. UniProt names (sp|P69905|HBA_HUMAN) give files named by the entry\n"
    "name (HBA_HUMAN). The output folder receives:\n"
    "\n"
    "  index.html         every protein: its picture, length, % H, E, C, mean confidence\n"
    "  NAME.svg           the picture of a protein: sequence, structure, confidence (and pairs)\n"
    "  predictions.tsv    every residue: class, probabilities of H, E, C, confidence 0-9,\n"
    "                     phi, psi, relative accessibility (predictions.json with --format json)\n"
    "  predictions.fasta  the three-state strings, with each record's description\n"
    "  NAME.pred          one protein's residues, the same columns\n"
    "  NAME.hbm, NAME.sheetpair  with --pairs: the H-bond matrix and the strand pairs\n"
    "\n"
    "Profiles are searched in the default database (see 'secstruct db --help') unless --db\n"
    "names another. Common options:\n"
    "\n"
    "  -o DIR      the output folder (default: the current folder)\n"
    "  -j N        searches at a time, or mmseqs's threads (default 1)\n"
    "  --pairs     also the strand pairs of every sequence (arcs in the pictures)\n"
    "  --format F  tsv (default) or json, the table of every residue\n"
    "  --search S  psiblast (default) or mmseqs: the whole file searched at once against\n"
    "              the indexed MMseqs2 database (see 'secstruct db --help')\n"
    "  --db DB     the search's database\n"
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
    "'quorel-predict --help' lists every option (there, the FASTA file follows --fasta).\n";

int predict_command(const Arguments& args, const Environment& environment, std::ostream& out,
                    std::ostream& err) {
    // --help anywhere among the options ("secstruct predict in.fa --help") shows this command's
    // usage, not quorel-predict's.
    if (predict::parse_predict_command_line(args, "secstruct predict", 2).help) {
        out << kPredictUsage;
        return 0;
    }
    return predict::predict_program("secstruct predict", args, environment, out, err);
}
}  // namespace secstruct::apps
