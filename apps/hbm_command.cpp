// secstruct hbm: sheetpair-hbm under the front door, with the same command line.
#include "apps/commands.h"
#include "hbm/program.h"

namespace secstruct::apps {

Program hbm_frame() {
    return {"secstruct hbm", hbm::hbm_usage("secstruct hbm")};
}

int hbm_command(const Arguments& args, const Environment& environment, std::ostream&,
                std::ostream&) {
    return hbm::hbm_program("secstruct hbm", args, environment);
}

}  // namespace secstruct::apps
