// secstruct pairs: sheetpair under the front door, with the same command line.
#include "apps/commands.h"
#include "sheetpair/SpanPairMainPre.h"

namespace secstruct::apps {

Program pairs_frame() {
    return SpanPairMainPre::frame("secstruct pairs");
}

int pairs_command(const Arguments& args, const Environment&, std::ostream&, std::ostream&) {
    return SpanPairMainPre::run("secstruct pairs", args);
}

}  // namespace secstruct::apps
