// The program quorel-upstream (see upstream_usage()).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "chains.h"
#include "program.h"
#include "program_info.h"
#include "stop.h"

int main(int argc, char** argv) {
    if (const auto answered = secstruct::answer_standard_option(argc, argv, "quorel-upstream",
                                                                upstream::upstream_usage())) {
        return *answered;
    }
    int status = 0;
    try {
        const upstream::ProgramOptions options =
            upstream::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        switch (options.command) {
            case upstream::ProgramOptions::Command::help:
                std::cout << upstream::upstream_usage();
                break;
            case upstream::ProgramOptions::Command::train:
                upstream::run_train(options, upstream::data_root(), std::cout);
                break;
            case upstream::ProgramOptions::Command::predict:
                upstream::run_predict(options, upstream::data_root(), std::cout);
                break;
        }
    } catch (const quorel::TrainerStop& stop) {
        const std::size_t start = stop.message.find_first_not_of(' ');
        std::cerr << "quorel-upstream: "
                  << (start == std::string::npos ? stop.message : stop.message.substr(start))
                  << std::flush;
        status = 1;
    } catch (const std::exception& error) {
        std::cerr << "quorel-upstream: " << error.what() << std::endl;
        status = 1;
    }
    std::cout.flush();
    if (!std::cout && status == 0) {
        std::cerr << "quorel-upstream: write error: standard output could not be written\n";
        status = 1;
    }
    return status;
}
