// secstruct upstream: quorel-upstream under the front door, with the same command line.
#include "apps/commands.h"
#include "predict/upstream_program.h"
#include "upstream/program.h"

namespace secstruct::apps {

Program upstream_frame() {
    return {"secstruct upstream", upstream::upstream_usage("secstruct upstream")};
}

int upstream_command(const Arguments& args, const Environment& environment, std::ostream&,
                     std::ostream&) {
    return predict::upstream_predictor_program("secstruct upstream", args, environment);
}

}  // namespace secstruct::apps
