// The program quorel-upstream (see upstream_usage()); a chainnet model file given to predict
// hands over to the whole-chain network (predict/upstream_program.h).
#include "common/program_frame.h"
#include "predict/upstream_program.h"
#include "upstream/program.h"

int main(int argc, char** argv) {
    const secstruct::Program program{"quorel-upstream",
                                     upstream::upstream_usage("quorel-upstream")};
    return secstruct::run_main(
        argc, argv, program,
        [&program](const secstruct::Arguments& args, const secstruct::Environment& environment) {
            return predict::upstream_predictor_program(program.name, args, environment);
        });
}
