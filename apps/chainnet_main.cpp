// The program chainnet (see chainnet_usage()).
#include "chainnet/program.h"
#include "common/program_frame.h"

// Runs chainnet_program inside run_main's frame. The lambda holds program by reference, which
// works because program lives in main until run_main returns.
int main(int argc, char** argv) {
    const secstruct::Program program{"chainnet", chainnet::chainnet_usage("chainnet")};
    return secstruct::run_main(
        argc, argv, program,
        [&program](const secstruct::Arguments& args, const secstruct::Environment& environment) {
            return chainnet::chainnet_program(program.name, args, environment);
        });
}
