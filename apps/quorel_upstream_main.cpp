// The program quorel-upstream (see upstream_usage()).
#include "common/program_frame.h"
#include "upstream/program.h"

// Gives the name quorel-upstream to both the usage and the body, since secstruct upstream calls
// the same two functions with a name of its own.
int main(int argc, char** argv) {
    const secstruct::Program program{"quorel-upstream",
                                     upstream::upstream_usage("quorel-upstream")};
    return secstruct::run_main(
        argc, argv, program,
        [&program](const secstruct::Arguments& args, const secstruct::Environment& environment) {
            return upstream::upstream_program(program.name, args, environment);
        });
}
