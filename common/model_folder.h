// Where the shipped models lie: the folder that holds quorel/ (the trained networks),
// upstream.model and example-sequences.fasta.
#pragma once

#include <string>

#include "common/environment.h"

namespace secstruct {

// The shipped models folder, the first of:
//   1. QUOREL_MODELS of the environment, when set and not empty (used as it stands);
//   2. <folder of the running program>/../share/secstruct/models, when it is a folder (the
//      installed layout);
//   3. the source tree's models/ folder this program was built from, when it is a folder.
// Ends the run (Stop) naming the three places when none applies.
std::string shipped_models_folder(const Environment& environment);

// The same choice made from given values: `env` is $QUOREL_MODELS (nullptr when unset),
// `program` the path of the running program ("" when unknown), `source` the source tree's
// models folder.
std::string shipped_models_folder(const char* env, const std::string& program,
                                  const std::string& source);

}  // namespace secstruct
