// secstruct: the toolkit's front door. `secstruct COMMAND [options]`.
#include <iostream>
#include <string>

#include "apps/commands.h"
#include "apps/workflow_command.h"
#include "common/program_frame.h"
#include "common/program_info.h"

namespace {

const char* const kUsage =
    "Usage: secstruct COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  predict   the secondary structure of the sequences of a FASTA file (and their strand\n"
    "            pairs with --pairs), with the shipped models\n"
    "  db        make the search database of the profiles from the Swiss-Prot sequences of\n"
    "            the Debian package metastudent-data (once per machine; quorel-predict --fasta\n"
    "            makes it on first use)\n"
    "  profiles  the psiblast profile of every record of a FASTA file, into a folder\n"
    "            (resumable: a rerun makes only the missing ones)\n"
    "  train     train the secondary-structure predictor in a run folder (= quorel)\n"
    "  upstream  train or run the upstream predictor of angles and areas (= quorel-upstream)\n"
    "  hbm       train or run the H-bond matrix predictor (= sheetpair-hbm)\n"
    "  pairs     the strand pairs of a predicted H-bond matrix file (= sheetpair)\n"
    "\n"
    "Workflows (the installed scripts, run with the arguments given and ending with their\n"
    "exit status; 'secstruct COMMAND --help' shows their options):\n"
    "  crossval       cross-validation of a trainer configuration (= quorel-crossval)\n"
    "  jackknife      out-of-fold upstream predictions (= quorel-upstream-jackknife)\n"
    "  hbm-jackknife  out-of-fold H-bond matrices and their strand pairs\n"
    "                 (= sheetpair-hbm-jackknife)\n"
    "  chunks         quorel-predict --fasta over chunks of a large FASTA file, e.g. as a\n"
    "                 Slurm job array (= quorel-fasta-chunks)\n"
    "  heldout-table  held-out accuracy with three kinds of upstream values\n"
    "                 (= quorel-heldout-table)\n"
    "  plot-curves    the learning curves of a trainer run (= quorel-plot-curves)\n"
    "  make-inputs    the trainer's input files from structure files (= quorel-make-inputs)\n"
    "  pairing-check  precision and recall of sheetpair's strand pairs (= sheetpair-check)\n"
    "  make-training-set    a data root of training chains from the structure database of\n"
    "                       the Debian package promod3-data (= secstruct-make-training-set)\n"
    "  make-upstream-model  the upstream model of a data root (= quorel-make-upstream-model)\n"
    "  make-shipped-model   the networks of a data root (= quorel-make-shipped-model)\n"
    "  make-hbm-model       the H-bond matrix model of a data root\n"
    "                       (= sheetpair-make-hbm-model)\n"
    "\n"
    "'secstruct COMMAND --help' shows a command's options; 'secstruct --version' the version.\n"
    "\n"
    "Exit status: 0 on success, 1 on a fault (the message names it), 2 on a wrong command\n"
    "line or when some records could not be made (named; the others are written), 130 or 143\n"
    "when stopped by SIGINT or SIGTERM.\n";

struct Command {
    const char* name;
    const char* usage;
    int (*run)(const secstruct::Arguments&, const secstruct::Environment&, std::ostream&,
               std::ostream&);
    // A standalone program's frame under the command's name (its usage, where its messages go);
    // nullptr: `usage`, messages on standard error.
    secstruct::Program (*frame)() = nullptr;
};

const Command kCommands[] = {
    {"predict", secstruct::apps::kPredictUsage, secstruct::apps::predict_command},
    {"db", secstruct::apps::kDbUsage, secstruct::apps::db_command},
    {"profiles", secstruct::apps::kProfilesUsage, secstruct::apps::profiles_command},
    {"train", nullptr, secstruct::apps::train_command, secstruct::apps::train_frame},
    {"upstream", nullptr, secstruct::apps::upstream_command, secstruct::apps::upstream_frame},
    {"hbm", nullptr, secstruct::apps::hbm_command, secstruct::apps::hbm_frame},
    {"pairs", nullptr, secstruct::apps::pairs_command, secstruct::apps::pairs_frame},
};

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered =
            secstruct::answer_standard_option(argc, argv, "secstruct", kUsage)) {
        return *answered;
    }
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string name = argv[1];
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        command = name == c.name ? &c : command;
    }
    const secstruct::apps::Workflow* workflow = secstruct::apps::find_workflow(name);
    if (command == nullptr && workflow != nullptr) {
        return secstruct::apps::run_workflow(*workflow,
                                             secstruct::Arguments(argv + 2, argv + argc));
    }
    if (command == nullptr) {
        std::cerr << "secstruct: unknown command '" << name << "'\n\n" << kUsage;
        return 2;
    }
    const secstruct::Program program =
        command->frame != nullptr ? command->frame()
                                  : secstruct::Program{"secstruct " + name, command->usage};
    const secstruct::Arguments args(argv + 2, argv + argc);
    // Every command answers --help and --version, given alone, as a program does (a standalone
    // program's command as that program; it reads every other command line, -h included, as its
    // own).
    if (const auto answered =
            secstruct::answer_standard_option(argc - 1, argv + 1, program.name, program.usage)) {
        return *answered;
    }
    return secstruct::run_guarded(program, [&](const secstruct::Environment& environment) {
        if (command->frame == nullptr && args.size() == 1 &&
            (args[0] == "--help" || args[0] == "-h")) {
            std::cout << command->usage;
            return 0;
        }
        return command->run(args, environment, std::cout, std::cerr);
    });
}
