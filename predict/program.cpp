#include "predict/program.h"

#include "common/data_root.h"
#include "predict/from_list.h"
#include "predict/from_sequences.h"
#include "quorel/threads.h"

namespace predict {

using fasta::DatabaseSettings;
using fasta::database_settings;

int predict_program(const std::string& program, const secstruct::Arguments& args,
                    const secstruct::Environment& environment, std::ostream& out,
                    std::ostream& err) {
    // secstruct's commands end a wrong command line with status 2, as its help says.
    const PredictOptions options =
        parse_predict_command_line(args, program, program == "quorel-predict" ? 1 : 2);
    if (options.help) {
        out << predict_usage();
        return 0;
    }
    RunSettings settings;
    settings.environment = environment;
    settings.data_root = secstruct::data_root(environment);
    settings.threads = quorel::quorel_threads(program.c_str(), environment.quorel_threads);
    if (options.fasta.empty()) {
        return run_predict(options, settings, out, err);
    }
    DatabaseSettings databases = database_settings(environment);
    databases.threads = options.jobs;
    return run_fasta_predict(options, settings, databases, out, err);
}

}  // namespace predict
