// The prediction program: quorel-predict [options] LIST (see predict_usage()).
#include <iostream>

#include "common/program_frame.h"
#include "predict/program.h"
#include "predict/from_list.h"

int main(int argc, char** argv) {
    const secstruct::Program program{"quorel-predict", predict::predict_usage()};
    return secstruct::run_main(
        argc, argv, program,
        [&program](const secstruct::Arguments& args, const secstruct::Environment& environment) {
            return predict::predict_program(program.name, args, environment, std::cout, std::cerr);
        });
}
