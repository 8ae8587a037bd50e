// The program quorel-upstream (see upstream_usage()).
#include <iostream>

#include "data_root.h"
#include "program.h"
#include "program_frame.h"

int main(int argc, char** argv) {
    const secstruct::Program program{"quorel-upstream", upstream::upstream_usage()};
    return secstruct::run_main(argc, argv, program, [](const secstruct::Arguments& args) {
        const upstream::ProgramOptions options = upstream::parse_command_line(args);
        switch (options.command) {
            case upstream::ProgramOptions::Command::help:
                std::cout << upstream::upstream_usage();
                break;
            case upstream::ProgramOptions::Command::train:
                upstream::run_train(options, secstruct::data_root(), std::cout);
                break;
            case upstream::ProgramOptions::Command::predict:
                upstream::run_predict(options, secstruct::data_root(), std::cout);
                break;
        }
        return 0;
    });
}
