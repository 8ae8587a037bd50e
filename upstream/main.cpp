// The program quorel-upstream (see upstream_usage()).
#include "common/predictor_program.h"
#include "common/program_frame.h"
#include "upstream/program.h"

// Hands the command line to run_main, whose callback passes the arguments on to run_predictor
// together with the option parser and the two commands it can run, train and predict.
int main(int argc, char** argv) {
    const secstruct::Program program{"quorel-upstream", upstream::upstream_usage()};
    return secstruct::run_main(argc, argv, program, [&program](const secstruct::Arguments& args) {
        return secstruct::run_predictor(args, program.usage, upstream::parse_command_line,
                                        upstream::run_train, upstream::run_predict);
    });
}
