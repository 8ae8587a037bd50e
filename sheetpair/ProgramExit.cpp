/*
 * Flushes standard output, then ends with status 1 by throwing or exiting, as the build selects.
 */
#include "ProgramExit.h"

#include <cstdlib>
#include <iostream>

void exitWithError() {
    std::cout.flush();
#ifdef SHEETPAIR_EXIT_THROWS
    throw ProgramExitRequest{1};
#else
    std::exit(1);
#endif
}
