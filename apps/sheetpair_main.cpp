// The pairing predictor program: sheetpair FILE.
#include "common/program_frame.h"
#include "sheetpair/SpanPairMainPre.h"

int main(int argc, char** argv) {
    const secstruct::Program program = SpanPairMainPre::frame("sheetpair");
    // sheetpair reads no environment variable.
    return secstruct::run_main(
        argc, argv, program,
        [&program](const secstruct::Arguments& args, const secstruct::Environment&) {
            return SpanPairMainPre::run(program.name, args);
        });
}
