// The trainer's usage text, printed by quorel --help (and secstruct train --help): `program` is
// the name its usage lines show.
#pragma once

#include <string>

namespace quorel {

std::string trainer_usage(const std::string& program);

}  // namespace quorel
