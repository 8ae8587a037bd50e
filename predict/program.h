// The prediction program's body, shared by quorel-predict and `secstruct predict`: the command
// line parsed (parse_predict_command_line), the settings taken from the program's
// environment, then a protein list predicted (run_predict) or, with --fasta, the
// sequences of a FASTA file (run_fasta_predict). `program` is the name it runs under
// ("quorel-predict", or "secstruct predict"), which its messages give. Returns the exit status.
#pragma once

#include <ostream>
#include <string>

#include "common/program_frame.h"

namespace predict {

int predict_program(const std::string& program, const secstruct::Arguments& args,
                    const secstruct::Environment& environment, std::ostream& out,
                    std::ostream& err);

}  // namespace predict
