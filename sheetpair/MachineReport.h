#pragma once

#include <ostream>
#include <string>

#include "sheetpair/BondMatrix.h"
#include "sheetpair/SpanPair.h"

// The results of a pairing in a form for other programs (sheetpair --format tsv|json): the
// strands, the accepted pairs with their alignment and score, and the strand energy matrix, the
// same values as the text report. Scores are written in the shortest form that reads back to the
// same 32-bit float (the text report rounds them to 6 significant digits).
//
// TSV: one record a line, its kind first, fields separated by tabs; a header line "#kind ..."
// before the records of each kind:
//   protein name
//   strand  index  first  last  beta_first  beta_last   (sequence positions, beta-residue indices)
//   pair    a  b  score  direction  a_start  a_end  b_start  b_end   (in order of acceptance)
//   matrix  row  then one score per column   (row r, column c as in the text report)
// JSON: {"protein": name, "strands": [{"index", "first", "last", "beta_first", "beta_last"}],
//        "pairs": [{"a", "b", "score", "direction", "a_start", "a_end", "b_start", "b_end"}],
//        "matrix": [[row 1 scores], ...]}
class MachineReport {
  public:
    enum class Format { tsv, json };

    // The format of a --format value; false when there is no such format.
    static bool parseFormat(const std::string& name, Format& format);

    // Writes the results of `search` (after constructStrandPair) on `record` to `out`.
    static void write(std::ostream& out, Format format, const BondMatrix& record,
                      const SpanPair& search);
};
