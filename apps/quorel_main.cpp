// The trainer program: quorel [seed offset].
#include "common/program_frame.h"
#include "quorel/trainer_program.h"

// Takes name and usage together from trainer_frame, which secstruct train also calls, then runs
// trainer_program under that name through run_main.
int main(int argc, char** argv) {
    const secstruct::Program program = quorel::trainer_frame("quorel");
    return secstruct::run_main(
        argc, argv, program,
        [&program](const secstruct::Arguments& args, const secstruct::Environment& environment) {
            return quorel::trainer_program(program.name, args, environment);
        });
}
