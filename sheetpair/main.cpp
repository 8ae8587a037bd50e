#include <iostream>

#include "SpanPairMainPre.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return SpanPairMainPre::run(argc, argv);
}
