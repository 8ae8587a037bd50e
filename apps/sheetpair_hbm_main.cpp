// The program sheetpair-hbm (see hbm_usage()).
#include "common/program_frame.h"
#include "hbm/program.h"

// Runs hbm_program through run_main. Usage and body both get the name sheetpair-hbm, as secstruct
// hbm gives them its own.
int main(int argc, char** argv) {
    const secstruct::Program program{"sheetpair-hbm", hbm::hbm_usage("sheetpair-hbm")};
    return secstruct::run_main(
        argc, argv, program,
        [&program](const secstruct::Arguments& args, const secstruct::Environment& environment) {
            return hbm::hbm_program(program.name, args, environment);
        });
}
