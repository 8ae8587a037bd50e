// Where the per-protein input files lie: the data root that the trainer, its prediction and the
// two predictors read dssp_data/, new_prf/, uprout/ and observed/ under.
#pragma once

#include <string>

#include "common/environment.h"

namespace secstruct {

// The data root from the value of QUOREL_DATA_ROOT: the current directory ("./") when unset or
// empty; a missing trailing "/" is added.
std::string data_root(const char* value);
// The same, from the environment's QUOREL_DATA_ROOT.
std::string data_root(const Environment& environment);

}  // namespace secstruct
