// The program quorel-upstream (see upstream_usage()).
#include "predictor_program.h"
#include "program.h"
#include "program_frame.h"

int main(int argc, char** argv) {
    const secstruct::Program program{"quorel-upstream", upstream::upstream_usage()};
    return secstruct::run_main(argc, argv, program, [&program](const secstruct::Arguments& args) {
        return secstruct::run_predictor(args, program.usage, upstream::parse_command_line,
                                        upstream::run_train, upstream::run_predict);
    });
}
