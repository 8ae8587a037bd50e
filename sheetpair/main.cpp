// The pairing predictor program: sheetpair FILE.
#include <iostream>

#include "common/program_frame.h"
#include "sheetpair/SpanPairMainPre.h"

int main(int argc, char** argv) {
    // This has to come before the first stream output; afterwards iostream and C stdio output no
    // longer keep their order relative to each other.
    std::ios::sync_with_stdio(false);
    const secstruct::Program program{"sheetpair", SpanPairMainPre::usage(),
                                     secstruct::Messages::standard_output};
    return secstruct::run_main(argc, argv, program, SpanPairMainPre::run);
}
