#include "predict/upstream_program.h"

#include <iostream>

#include "common/data_root.h"
#include "common/stop.h"
#include "predict/upstream_stage.h"
#include "upstream/program.h"

#ifdef SECSTRUCT_CHAINNET
#include "chainnet/program.h"
#endif

namespace predict {

int upstream_predictor_program(const std::string& program, const secstruct::Arguments& args,
                               const secstruct::Environment& environment) {
    // The window predictor's command line, read by its own reader (its messages, its --help).
    const upstream::ProgramOptions options = upstream::parse_command_line(program, args);
    if (options.command != secstruct::PredictorCommand::Command::predict ||
        kind_of_model_file(options.model) != UpstreamKind::chain) {
        return upstream::upstream_program(program, args, environment);
    }
#ifdef SECSTRUCT_CHAINNET
    chainnet::predict_files({{options.model}, options.list, options.output, 1},
                            secstruct::data_root(environment), std::cout);
    return 0;
#else
    secstruct::stop_run(
        "this build has no whole-chain network (it was built without libtorch, "
        "Debian's libtorch-dev): " +
        options.model +
        " is a chainnet model file; predict with chainnet in a build with "
        "libtorch, or give a quorel-upstream model file\n");
#endif
}

}  // namespace predict
