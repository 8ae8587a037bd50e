// The program sheetpair-hbm (see hbm_usage()).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "chains.h"
#include "program.h"
#include "program_info.h"
#include "stop.h"

int main(int argc, char** argv) {
    if (const auto answered = secstruct::answer_standard_option(argc, argv, "sheetpair-hbm",
                                                                hbm::hbm_usage())) {
        return *answered;
    }
    int status = 0;
    try {
        const hbm::ProgramOptions options =
            hbm::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        switch (options.command) {
            case hbm::ProgramOptions::Command::help:
                std::cout << hbm::hbm_usage();
                break;
            case hbm::ProgramOptions::Command::train:
                hbm::run_train(options, hbm::data_root(), std::cout);
                break;
            case hbm::ProgramOptions::Command::predict:
                hbm::run_predict(options, hbm::data_root(), std::cout);
                break;
        }
    } catch (const quorel::TrainerStop& stop) {
        const std::size_t start = stop.message.find_first_not_of(' ');
        std::cerr << "sheetpair-hbm: "
                  << (start == std::string::npos ? stop.message : stop.message.substr(start))
                  << std::flush;
        status = 1;
    } catch (const std::exception& error) {
        std::cerr << "sheetpair-hbm: " << error.what() << std::endl;
        status = 1;
    }
    std::cout.flush();
    if (!std::cout && status == 0) {
        std::cerr << "sheetpair-hbm: write error: standard output could not be written\n";
        status = 1;
    }
    return status;
}
