// The prediction program: quorel-predict [options] LIST (see predict_usage()).
#include <iostream>

#include "common/program_frame.h"
#include "fasta/predict_program.h"
#include "quorel/predict.h"

// Binds predict_program to std::cout and std::cerr, where secstruct predict passes on its caller's
// streams, and runs it through run_main with predict_usage() as the usage.
int main(int argc, char** argv) {
    const secstruct::Program program{"quorel-predict", quorel::predict_usage()};
    return secstruct::run_main(
        argc, argv, program,
        [&program](const secstruct::Arguments& args, const secstruct::Environment& environment) {
            return fasta::predict_program(program.name, args, environment, std::cout, std::cerr);
        });
}
