// The pairing predictor program: sheetpair FILE.
#include <iostream>

#include "ProgramExit.h"
#include "program_info.h"
#include "SpanPairMainPre.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (const auto answered =
            secstruct::answer_standard_option(argc, argv, "sheetpair", SpanPairMainPre::usage())) {
        return *answered;
    }
    int status = 0;
    try {
        status = SpanPairMainPre::run(argc, argv);
    } catch (const ProgramExit& stop) {
        std::cout << stop.message;
        status = stop.status;
        if (!stop.note.empty()) {
            std::cout.flush();
            std::cerr << stop.note;
        }
    }
    // A report (or message) that could not be written, such as on a full disk, is a failure.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "sheetpair: write error: standard output could not be written\n";
        status = 1;
    }
    return status;
}
