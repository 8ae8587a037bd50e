/*
 * Parses the command line once, then sends the run down one of two paths: a protein list to
 * quorel::run_predict, or FASTA sequences to run_fasta_predict. Both get the same options and a
 * state filled from the environment.
 */
#include "fasta/predict_program.h"

#include <memory>

#include "common/data_root.h"
#include "fasta/fasta_predict.h"
#include "quorel/predict.h"
#include "quorel/records.h"
#include "quorel/threads.h"

namespace fasta {

int predict_program(const std::string& program, const secstruct::Arguments& args,
                    const secstruct::Environment& environment, std::ostream& out,
                    std::ostream& err) {
    // secstruct's commands end a wrong command line with status 2, as its help says.
    const quorel::PredictOptions options =
        quorel::parse_predict_command_line(args, program, program == "quorel-predict" ? 1 : 2);
    // Help is answered before the state is made, so it needs no data root.
    if (options.help) {
        out << quorel::predict_usage();
        return 0;
    }
    auto state = std::make_unique<quorel::TrainerState>();
    state->environment = environment;
    state->data_root = secstruct::data_root(environment);
    state->threads = quorel::quorel_threads(program.c_str(), environment.quorel_threads);
    if (options.fasta.empty()) {
        return quorel::run_predict(*state, options, out, err);
    }
    DatabaseSettings databases = database_settings(environment);
    // The --jobs value also becomes the thread count for building databases, separate from
    // state->threads above.
    databases.threads = options.jobs;
    return run_fasta_predict(*state, options, databases, out, err);
}

}  // namespace fasta
