// The machine-readable tables of a prediction's results: fields of a tab-separated table quoted
// as a CSV reader expects (RFC 4180 rules with tabs), and the same content as one JSON document.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "predict/writers.h"
#include "sheetpair/StrandPairing.h"

namespace predict {

// A field of a tab-separated table: as it is, unless it holds a tab, a double quote, a line
// end or begins or ends with a blank; then in double quotes, each quote doubled.
std::string table_field(std::string_view text);

// predictions.json: {"made_by": `made_by` without its "# " and line end (omitted when empty),
// "columns": the per-residue fields' names, "proteins": [{"name",
// "original_name", "description", "profile", "length", "sequence", "predicted", "observed"
// (null when unknown), "percent": {"H", "E", "C"}, "mean_confidence", "residues": [{one member
// per column of predictions.tsv's residue fields}]}]}. Numbers carry the table's decimals;
// values not known are null. Bytes that are not UTF-8 are replaced.
std::string predictions_json(const std::vector<ProteinPrediction>& results,
                             const std::map<std::string, ProteinOrigin>& origins,
                             const std::string& made_by = "");

// predictions.json in pieces, for a run that writes it as it goes: the head, everything before
// the first protein; each protein's member of "proteins"; the proteins joined by "," and closed
// by kPredictionsJsonTail make predictions_json's text. `states`: the columns name the eight
// states' (the whole-chain network's values).
std::string predictions_json_head(const std::string& made_by, bool states);
// `pairs` (with --pairs, the protein's strand pairs; null without): its member "pairs", an
// array of pairs_json's objects, empty when sheetpair found none.
std::string protein_json_text(const ProteinPrediction& p, const ProteinOrigin& origin,
                              const std::vector<AcceptedPair>* pairs = nullptr);
inline constexpr const char* kPredictionsJsonTail = "]}\n";

// pairs.tsv, the strand pairs of a run with --pairs: the header line, then per protein one line
// a pair in sheetpair's order of acceptance (pair_table_rows): name, pair (1, 2, ... within the
// protein), strand_a and strand_b (FIRST-LAST, 1-based positions of the chain), direction
// (parallel, antiparallel, or undetermined for a match of one residue each), aligned (the
// residues that face each other, A:B in A's order, joined by commas) and score (sheetpair's, in
// the shortest form that reads back to the same 32-bit float). A protein without pairs has no
// line.
std::string pair_table_header();
std::string pair_table_rows(const std::string& name, const std::vector<AcceptedPair>& pairs);

// The direction of a pair as the tables name it.
const char* direction_name(const AcceptedPair& pair);

// The share of each class (H, E, C, percent) in a predicted string, and the mean confidence
// index (NaN when none is known).
struct ClassShares {
    double h = 0.0;
    double e = 0.0;
    double c = 0.0;
    double mean_confidence = 0.0;
};
ClassShares class_shares(const ProteinPrediction& p);

}  // namespace predict
