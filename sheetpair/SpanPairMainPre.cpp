#include "SpanPairMainPre.h"

#include <iostream>
#include <string>
#include <vector>

#include "BondMatrix.h"
#include "ProgramExit.h"
#include "SpanPair.h"

std::string SpanPairMainPre::usage() {
    return "Usage: sheetpair FILE\n"
           "       sheetpair --help | --version\n"
           "\n"
           "Reads the predicted H-bond matrix file FILE of one protein, cuts its beta residues\n"
           "into strands, pairs the strands greedily and prints a four-section report: the\n"
           "strand list, the predicted pairs, the pairs in detail and the strand energy matrix.\n"
           "(To read a file named --help or --version, write ./--help or ./--version.)\n"
           "\n"
           "Everything, messages included, goes to standard output.\n"
           "Exit status: 0 after a complete report, 1 after any message that ends the run.\n";
}

int SpanPairMainPre::run(int argc, char** argv) {
    if (argc != 2) {
        const int given = argc > 0 ? argc - 1 : 0;
        throw ProgramExit{"need parameter: Predicted H-bond Matrix\n", 1,
                          "sheetpair: expected one argument, the predicted H-bond matrix file; "
                          "got " + std::to_string(given) + "\n\n" + usage()};
    }
    BondMatrix record;
    record.readMatrixFile(argv[1]);

    SpanPair search;
    const std::vector<BetaStrand> strands =
        search.generateStrandList(record.getInternalSS(), record.getSeqLength());

    std::cout << "the beta strand list: \n";
    for (std::size_t i = 0; i < strands.size(); ++i) {
        if (i > 0) {
            std::cout << ", ";
        }
        strands[i].printStrand();
    }

    search.constructStrandPair(record.getBondMatrix(), record.getMatrixSize(),
                               record.getInternalSS(), record.getSeqLength());

    std::cout << "\nthe predicted pair list: \n";
    search.printStrandPairList();
    std::cout << "\n the detail predicted pairs(direction,A-start,A-end,B-start,B-end(beta-residue "
                 "index): \n";
    search.printPredictedPairs();
    std::cout << std::endl;
    std::cout << "the strand energy matrix:" << std::endl;
    search.printStrandMatrix(record.getBondMatrix(), record.getMatrixSize());
    std::cout.flush();
    return 0;
}
