// make_hbm_file BETA_RESIDUES [SEED [LENGTH]] > file.hbm: a large well-formed input for sheetpair
// (LENGTH: pad the sequence with coil up to that many residues).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/HbmFileGenerator.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || std::atoi(argv[1]) < 2) {
        std::fprintf(stderr,
                     "usage: make_hbm_file BETA_RESIDUES [SEED [LENGTH]]  (BETA_RESIDUES >= 2)\n");
        return 1;
    }
    const std::string text =
        makeHbmFile(std::atoi(argv[1]), argc >= 3 ? static_cast<unsigned>(std::atol(argv[2])) : 1,
                    argc == 4 ? std::atoi(argv[3]) : 0);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout)) {
        std::perror("make_hbm_file: write");
        return 1;
    }
    return 0;
}
