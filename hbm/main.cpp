// The program sheetpair-hbm (see hbm_usage()).
#include "common/predictor_program.h"
#include "common/program_frame.h"
#include "hbm/program.h"

// Binds the program name and its usage text to the shared frame, which hands the arguments to the
// parser and the train and predict commands.
int main(int argc, char** argv) {
    const secstruct::Program program{"sheetpair-hbm", hbm::hbm_usage()};
    return secstruct::run_main(argc, argv, program, [&program](const secstruct::Arguments& args) {
        return secstruct::run_predictor(args, program.usage, hbm::parse_command_line,
                                        hbm::run_train, hbm::run_predict);
    });
}
