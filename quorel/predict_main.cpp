// The prediction program: quorel-predict [options] LIST (see predict_usage()).
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fasta_predict.h"
#include "loader.h"
#include "predict.h"
#include "program_info.h"
#include "records.h"
#include "stop.h"
#include "threads.h"

int main(int argc, char** argv) {
    if (const auto answered = secstruct::answer_standard_option(argc, argv, "quorel-predict",
                                                                quorel::predict_usage())) {
        return *answered;
    }
    int status = 0;
    try {
        const quorel::PredictOptions options =
            quorel::parse_predict_command_line(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << quorel::predict_usage();
        } else {
            auto state = std::make_unique<quorel::TrainerState>();
            state->data_root = quorel::quorel_data_root();
            state->threads = quorel::quorel_threads("quorel-predict");
            if (options.fasta.empty()) {
                status = quorel::run_predict(*state, options, std::cout, std::cerr);
            } else {
                fasta::DatabaseSettings databases = fasta::database_settings_from_environment();
                databases.threads = options.jobs;
                status = fasta::run_fasta_predict(*state, options, databases, std::cout, std::cerr);
            }
        }
    } catch (const quorel::TrainerStop& stop) {
        // Messages of the trainer's units start with the blank of a free-format line.
        const std::size_t start = stop.message.find_first_not_of(' ');
        std::cerr << "quorel-predict: "
                  << (start == std::string::npos ? stop.message : stop.message.substr(start))
                  << std::flush;
        status = stop.status;
    } catch (const std::exception& error) {
        std::cerr << "quorel-predict: " << error.what() << std::endl;
        status = 1;
    }
    std::cout.flush();
    if (!std::cout && status == 0) {
        std::cerr << "quorel-predict: write error: standard output could not be written\n";
        status = 1;
    }
    return status;
}
