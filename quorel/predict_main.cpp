// The prediction program: quorel-predict [options] LIST (see predict_usage()).
#include <iostream>
#include <memory>

#include "common/data_root.h"
#include "common/program_frame.h"
#include "fasta/fasta_predict.h"
#include "quorel/predict.h"
#include "quorel/records.h"
#include "quorel/threads.h"

// Parses the command line, sets up the state with its data root and thread count, and hands over
// to one of two runs: a protein list, or a FASTA file whose profiles are searched first. Help is
// answered before any state is made. For FASTA input, the number of jobs from the command line
// replaces the thread count in the settings taken from the environment.
int main(int argc, char** argv) {
    const secstruct::Program program{"quorel-predict", quorel::predict_usage()};
    return secstruct::run_main(argc, argv, program, [](const secstruct::Arguments& args) {
        const quorel::PredictOptions options = quorel::parse_predict_command_line(args);
        if (options.help) {
            std::cout << quorel::predict_usage();
            return 0;
        }
        auto state = std::make_unique<quorel::TrainerState>();
        state->data_root = secstruct::data_root();
        state->threads = quorel::quorel_threads("quorel-predict");
        if (options.fasta.empty()) {
            return quorel::run_predict(*state, options, std::cout, std::cerr);
        }
        fasta::DatabaseSettings databases = fasta::database_settings_from_environment();
        databases.threads = options.jobs;
        return fasta::run_fasta_predict(*state, options, databases, std::cout, std::cerr);
    });
}
