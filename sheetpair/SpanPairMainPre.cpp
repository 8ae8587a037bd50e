#include "sheetpair/SpanPairMainPre.h"

#include <iostream>
#include <string>
#include <vector>

#include "common/stop.h"
#include "sheetpair/BondMatrix.h"
#include "sheetpair/MachineReport.h"
#include "sheetpair/SpanPair.h"
#include "sheetpair/StrandPairing.h"

std::string SpanPairMainPre::usage(const std::string& program) {
    return "Usage: " + program + " FILE\n"
           "       " + program + " --format tsv|json FILE\n"
           "       " + program + " --help | --version\n"
           "\n"
           "Reads the predicted H-bond matrix file FILE of one protein, cuts its beta residues\n"
           "into strands, pairs the strands greedily and prints a four-section report: the\n"
           "strand list, the predicted pairs, the pairs in detail and the strand energy matrix.\n"
           "(To read a file named --help or --version, write ./--help or ./--version.)\n"
           "\n"
           "  --format tsv   the same results as tab-separated records: protein, strand, pair\n"
           "                 (with score, direction and alignment) and matrix rows\n"
           "  --format json  the same results as one JSON object\n"
           "  (also --format=tsv, --format=json; messages then go to standard error)\n"
           "\n"
           "Everything else, messages included, goes to standard output.\n"
           "Exit status: 0 after a complete report, 1 after any message that ends the run.\n";
}

namespace {

// The command line "--format NAME FILE" or "--format=NAME FILE": true with the name and the file.
bool formatCommandLine(const std::vector<std::string>& args, std::string& name, std::string& path) {
    if (args.size() == 3 && args[0] == "--format") {
        name = args[1];
        path = args[2];
        return true;
    }
    // rfind from position 0 can match only at the start, so it tests a prefix. The prefix is nine
    // characters long: --format=tsv gives tsv, and --format= gives an empty name, which
    // parseFormat refuses later.
    if (args.size() == 2 && args[0].rfind("--format=", 0) == 0) {
        name = args[0].substr(9);
        path = args[1];
        return true;
    }
    return false;
}

// A command line that is not one of sheetpair's: its line on standard output (as every message
// of the report), and for a person at a terminal an explanation on standard error, so that
// standard output holds the line alone. Returns the exit status, 1.
int wrongCommandLine(const std::string& message, const std::string& note) {
    std::cout << message;
    // std::cout is buffered, so without the flush the note could appear ahead of the line it
    // explains when both go to one terminal.
    std::cout.flush();
    std::cerr << note;
    return 1;
}

// Machine-readable output: the same work as the report, then the results in `format`. Standard
// output holds the results alone: every message goes to standard error.
int runMachineReport(const std::string& program, const std::string& formatName,
                     const std::string& path) {
    MachineReport::Format format;
    // The name is tested before the file is read, so a wrong format is reported even if the file
    // does not exist.
    if (!MachineReport::parseFormat(formatName, format)) {
        return wrongCommandLine("", program + ": unknown format \"" + formatName +
                                        "\": tsv or json\n\n" + SpanPairMainPre::usage(program));
    }
    try {
        BondMatrix record;
        record.readMatrixFile(path, std::cerr);
        SpanPair search;
        search.generateStrandList(record.getInternalSS(), record.getSeqLength());
        search.constructStrandPair(record.getBondMatrix(), record.getMatrixSize(),
                                   record.getInternalSS(), record.getSeqLength());
        // Results are written only once reading and pairing have both finished, so a Stop from
        // either comes before the first record and leaves no partial table.
        MachineReport::write(std::cout, format, record, search);
        std::cout.flush();
        return 0;
    } catch (const secstruct::Stop& stop) {
        std::cerr << stop.message;
        return stop.status;
    }
}

// The four sections of the report of a matrix file already read, printed from the pairing's
// data as it is found: the strand list before the search for pairs (which may end the report).
StrandPairing writeReport(const BondMatrix& record, std::ostream& out) {
    SpanPair search;
    StrandPairing pairing;
    pairing.strands =
        strandRecords(search.generateStrandList(record.getInternalSS(), record.getSeqLength()));
    writeStrandSection(pairing, out);
    search.constructStrandPair(record.getBondMatrix(), record.getMatrixSize(),
                               record.getInternalSS(), record.getSeqLength());
    addPairs(pairing, record, search);
    writePairSections(pairing, out);
    return pairing;
}

}  // namespace

int SpanPairMainPre::report(const std::string& path, std::string_view text, std::ostream& out,
                            StrandPairing* pairing) {
    try {
        BondMatrix record;
        record.readMatrixText(path, text, out);
        const StrandPairing found = writeReport(record, out);
        if (pairing != nullptr) {
            *pairing = found;
        }
        return 0;
    } catch (const secstruct::Stop& stop) {
        out << stop.message;
        return stop.status;
    }
}

int SpanPairMainPre::report(const std::string& path, const BondMatrixRecord& record,
                            std::ostream& out, StrandPairing* pairing) {
    try {
        BondMatrix matrix;
        matrix.readMatrixRecord(path, record, out);
        const StrandPairing found = writeReport(matrix, out);
        if (pairing != nullptr) {
            *pairing = found;
        }
        return 0;
    } catch (const secstruct::Stop& stop) {
        out << stop.message;
        return stop.status;
    }
}

secstruct::Program SpanPairMainPre::frame(const std::string& program) {
    return {program, usage(program), secstruct::Messages::standard_output};
}

int SpanPairMainPre::run(const std::string& program, const std::vector<std::string>& args) {
    std::ios::sync_with_stdio(false);
    std::string formatName;
    std::string formatPath;
    // This comes ahead of the count test, which would refuse the two or three arguments of a
    // --format line.
    if (formatCommandLine(args, formatName, formatPath)) {
        return runMachineReport(program, formatName, formatPath);
    }
    if (args.size() != 1) {
        return wrongCommandLine("need parameter: Predicted H-bond Matrix\n",
                                program + ": expected one argument, the predicted H-bond matrix "
                                          "file; got " + std::to_string(args.size()) + "\n\n" +
                                    usage(program));
    }
    BondMatrix record;
    record.readMatrixFile(args[0]);
    writeReport(record, std::cout);
    // The buffer may still hold the last section, so it is pushed out before success is returned.
    std::cout.flush();
    return 0;
}
