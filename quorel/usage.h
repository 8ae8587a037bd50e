// The trainer's usage text, printed by quorel --help.
#pragma once

#include <string>

namespace quorel {

std::string trainer_usage();

}  // namespace quorel
