// The program chainnet: train, predict and evaluate the whole-chain network.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/program_frame.h"

namespace chainnet {

// What `chainnet predict` is asked: the models (more than one: their outputs averaged), the
// protein list, the folder under which uprout/ and ss8/ are written (empty: the data root) and
// libtorch's threads.
struct PredictRequest {
    std::vector<std::string> models;
    std::string list;
    std::string output;
    int threads = 1;
};

// `chainnet predict` (and quorel-upstream predict with a chainnet model file): every model read
// before any work, then ROOT/uprout/NAME.uprout and ROOT/ss8/NAME.ss8 for every protein of the
// list from its profile file under `root` (and its new_prf/NAME.no-hits), all files or none; a
// line of what was written on `out`.
void predict_files(const PredictRequest& request, const std::string& root, std::ostream& out);

std::string chainnet_usage(const std::string& program);

int chainnet_program(const std::string& program, const secstruct::Arguments& args,
                     const secstruct::Environment& environment);

}  // namespace chainnet
