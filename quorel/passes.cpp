#include "quorel/passes.h"

#include <optional>
#include <string>

#include "common/freeformat.h"
#include "common/stop.h"
#include "quorel/lanes.h"

namespace quorel {

using secstruct::FreeLine;
using secstruct::stop_run;

int pass_lanes() {
    return kLanes;
}

bool test_held_out(const std::optional<std::string>& value) {
    if (!value || value->empty() || *value == "0") {
        return false;
    }
    if (*value != "1") {
        stop_run(FreeLine()
                     .text(std::string(kHoldOutTestVariable) +
                           " must be 1 (test proteins held out of training) or 0, not \"" + *value +
                           "\"")
                     .str() +
                 "\n");
    }
    return true;
}

}  // namespace quorel
