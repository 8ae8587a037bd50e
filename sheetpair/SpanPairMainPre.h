#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_frame.h"
#include "sheetpair/BondMatrix.h"
#include "sheetpair/StrandPairing.h"

// The program entry: reads one predicted H-bond matrix file, cuts its beta residues into strands,
// pairs the strands and writes the four-section report to standard output.
class SpanPairMainPre {
  public:
    // Runs the whole program on the arguments after its name and returns the exit status of a
    // complete report, 0. An error in the report throws secstruct::Stop (stop.h) from where it is
    // found, after whatever the report had printed before it; main writes its message. A wrong
    // command line, and any error of --format, writes its message itself and returns 1.
    // `program` is the name the notes on standard error show ("sheetpair", or the front door's
    // "secstruct pairs"). Standard output is unsynchronised from C's: call before any output.
    static int run(const std::string& program, const std::vector<std::string>& args);
    // What `sheetpair PATH` prints for a matrix file whose content is `text`, written to `out`:
    // the report, or what it printed before the message that ended it and the message. Returns
    // the program's exit status. After a complete report `pairing` (when given) receives the
    // pairing it was printed from.
    static int report(const std::string& path, std::string_view text, std::ostream& out,
                      StrandPairing* pairing = nullptr);
    // The same for a matrix already in memory, as the file of that content gives it.
    static int report(const std::string& path, const BondMatrixRecord& record, std::ostream& out,
                      StrandPairing* pairing = nullptr);
    // The usage text that sheetpair --help prints, under the name `program`.
    static std::string usage(const std::string& program = "sheetpair");
    // The frame of the program under the name `program`: its usage and its messages on
    // standard output.
    static secstruct::Program frame(const std::string& program);
};
