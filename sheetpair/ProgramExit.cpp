#include "ProgramExit.h"

#include <cstdlib>
#include <iostream>

void exitWithError() {
    std::cout.flush();
    std::exit(1);
}
