// quorel-upstream (and secstruct upstream) with the model file of either upstream predictor:
// `predict -m FILE` with a chainnet model file predicts with the whole-chain network (chainnet's
// predict: the same upstream files, and ss8/NAME.ss8 beside them); every other command line is
// the window predictor's program. The choice sits here, above both predictors' libraries.
#pragma once

#include <string>

#include "common/program_frame.h"

namespace predict {

// The body of quorel-upstream's main under the name `program`. In a build without libtorch a
// chainnet model file ends the run with "this build has no whole-chain network ...".
int upstream_predictor_program(const std::string& program, const secstruct::Arguments& args,
                               const secstruct::Environment& environment);

}  // namespace predict
