/*
 * Builds the help text of the trainer as one string, with the program name put into its two usage
 * lines and the rest fixed.
 */
#include "quorel/usage.h"

namespace quorel {

// The text repeats names and defaults that other code holds in its own literals, such as
// QUOREL_THREADS with its default of 1 and the weight files fort.77 to fort.88. Nothing ties them
// together, so a change there needs the same change here.
std::string trainer_usage(const std::string& program) {
    // The seven blanks before the second name match the width of "Usage: ", so both names start in
    // the same column whatever their length. From " --help" on, the adjacent literals are one
    // string to the compiler, so a line without its own \n would run into the next.
    return "Usage: " + program + " [SEED_OFFSET]\n"
           "       " + program + " --help | --version\n"
           "\n"
           "Trains the two-stage secondary-structure predictor (helix H, strand E, coil C) in\n"
           "the current folder, the run folder, and leaves there the results file quorel.valdav,\n"
           "the weight files fort.77, fort.78, fort.79 (main network), fort.87, fort.88 (filter\n"
           "network) and the model manifest quorel.model.\n"
           "\n"
           "The run folder needs the configuration quorel.in (ten lines: max_epochs, n_requested,\n"
           "an unused integer, learn_rate, momentum, gain, decay_scale, fold, test_fraction, then\n"
           "the protein list file and a second, unused token) and the protein list it names (one\n"
           "protein name a line). Quote the list file name when it holds a slash, a blank or a\n"
           "comma: 'lists/train.list' quorel\n"
           "\n"
           "SEED_OFFSET  a number added to the random seed drawn from the time of day, rounded\n"
           "             to a whole number (default 7)\n"
           "\n"
           "Environment:\n"
           "  QUOREL_DATA_ROOT        folder holding dssp_data/, new_prf/ and uprout/ (default:\n"
           "                          the current folder)\n"
           "  QUOREL_CLOCK            HH:MM:SS, the time of day the seed is drawn from, for a\n"
           "                          repeatable run\n"
           "  QUOREL_HOLD_OUT_TEST    1 keeps the test proteins out of training (default 0)\n"
           "  QUOREL_IGNORE_MANIFEST  1 reads saved weight files without checking them against\n"
           "                          quorel.model (max_epochs 0 evaluates saved weights)\n"
           "  QUOREL_THREADS          threads of the main network's passes (default 1); any count\n"
           "                          gives the same weight files bit for bit\n"
           "  FORT77 ... FORT88       other names of the weight files\n"
           "\n"
           "Exit status: 0 after a complete run, 1 after any failure (its message on standard\n"
           "output; the folder keeps the model and results of the last complete run), 130 after\n"
           "SIGINT and 143 after SIGTERM.\n";
}

}  // namespace quorel
