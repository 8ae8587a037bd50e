// The program sheetpair-hbm (see hbm_usage()).
#include <iostream>

#include "data_root.h"
#include "program.h"
#include "program_frame.h"

int main(int argc, char** argv) {
    const secstruct::Program program{"sheetpair-hbm", hbm::hbm_usage()};
    return secstruct::run_main(argc, argv, program, [](const secstruct::Arguments& args) {
        const hbm::ProgramOptions options = hbm::parse_command_line(args);
        switch (options.command) {
            case hbm::ProgramOptions::Command::help:
                std::cout << hbm::hbm_usage();
                break;
            case hbm::ProgramOptions::Command::train:
                hbm::run_train(options, secstruct::data_root(), std::cout);
                break;
            case hbm::ProgramOptions::Command::predict:
                hbm::run_predict(options, secstruct::data_root(), std::cout);
                break;
        }
        return 0;
    });
}
