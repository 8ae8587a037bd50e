// The program chainnet: train, predict and evaluate the whole-chain network.
#pragma once

#include <string>

#include "common/program_frame.h"

namespace chainnet {

std::string chainnet_usage(const std::string& program);

int chainnet_program(const std::string& program, const secstruct::Arguments& args,
                     const secstruct::Environment& environment);

}  // namespace chainnet
