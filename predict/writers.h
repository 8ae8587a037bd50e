// The outputs of quorel-predict made from its predictions: the prediction file of a protein, the
// table of every residue, the three-state strings and the summary of the accuracy measures. Each
// residue's row is formatted once (residue_row), in the prediction file's columns or the table's
// tab-separated fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorel/records.h"

namespace predict {

// Where a predicted protein came from, for the tables of all proteins.
struct ProteinOrigin {
    std::string original_name;  // the name the user gave (a FASTA record's name)
    std::string profile;        // how its profile was made ("file", "psiblast", "no-hits")
    std::size_t wrap = 60;      // line length of its string in the FASTA output (0: one line)
    std::string database;       // the database its profile was searched in ("": not searched)
    std::string description;    // the rest of a FASTA record's ">" line ("": none)
};

// Names of the two tables of all proteins in the output folder.
inline constexpr const char* kPredictionsTable = "predictions.tsv";
inline constexpr const char* kPredictionsFasta = "predictions.fasta";
inline constexpr const char* kPredictionsJson = "predictions.json";  // --format json
inline constexpr const char* kPairsTable = "pairs.tsv";  // --pairs: the strand pairs
inline constexpr const char* kSummaryJson = "summary.json";  // a list's accuracy

// What the networks gave for one protein.
struct ProteinPrediction {
    std::string name;
    bool has_structure = false;  // false: read without a structure file, no class known
    std::string letters;         // residue letters
    std::string main;            // class letters (H, E, C) of the main network
    std::string filter;          // ... of the filter network: the predicted three-state string
    std::string observed;        // true classes; empty when unknown
    std::vector<std::array<double, quorel::kOutputs>> filter_outputs;  // per residue: E, C, H
    // Per residue, made from filter_outputs (add_probabilities): the probabilities of H, E and
    // C and the confidence index 0-9. Empty until then.
    std::vector<std::array<double, 3>> probabilities;
    std::vector<int> confidence;
    // Per residue, from the upstream predictor: phi and psi in degrees and the relative
    // accessibility (0..1). Empty when not known (a protein list's run).
    std::vector<std::array<double, 3>> upstream;
    // Per residue, from the whole-chain network as the upstream predictor: the probabilities of
    // the eight DSSP states in kStateLetters' order. Empty without it: the files then have no
    // eight-state columns.
    std::vector<std::array<double, 8>> states;
};

// The eight states in the order of their probabilities (chainnet's output order), and the names of the eight-state
// columns that follow rsa when a run's upstream predictor gives them: ss8 (the most likely
// state) and p8_H ... p8_C (4 decimals).
inline constexpr const char* kStateLetters = "HGIEBTSC";
std::vector<std::string> state_columns();

// The most likely of a residue's eight states (the first of equal ones).
char state_of(const std::array<double, 8>& probabilities);

// A protein's origin in `origins`, else its name, "file" and 60.
ProteinOrigin origin_of(const std::string& name,
                        const std::map<std::string, ProteinOrigin>& origins);

// One residue's fields: position (1-based), letter, main, filter, the filter's outputs E, C, H
// (6 decimals) and the observed class ('-' when unknown); in the prediction file's columns or
// separated by tabs; no line end. The prediction file and the table follow them with the
// probabilities p_H, p_E, p_C (4 decimals), the confidence index 0-9, phi and psi (degrees, 1
// decimal) and the relative accessibility rsa (3 decimals), "NA" where not known, and, when the
// protein has them, the eight-state columns (state_columns).
enum class RowLayout { columns, tabs };
std::string residue_row(const ProteinPrediction& p, std::size_t i, RowLayout layout);

// A protein's prediction file: a header line naming it (and its profile's source and database
// when searched), a column header, one row a residue (residue_row's fields, then p_H ... rsa), "# predicted STRING" and, when the classes
// are known, "# observed STRING" and the protein's Q3 and SOV.
std::string prediction_text(const ProteinPrediction& p, const ProteinOrigin& origin);

// predictions.tsv: a header line, then every residue of every protein, one line each (name,
// original name, residue_row's fields, profile source, then ss (the filter's class again, by
// the name a reader looks for), p_H, p_E, p_C, confidence, phi, psi, rsa). A field holding a
// tab, a quote or a line end is quoted (table_field).
// Without `with_header`, the rows alone (a run that writes the table as it goes appends them).
std::string residue_table_text(const std::vector<ProteinPrediction>& results,
                               const std::map<std::string, ProteinOrigin>& origins,
                               bool with_header = true);
// Makes the output folder `dir` when it is missing (one level; "" is the current folder): a
// folder that cannot be made ends the run naming it.
void make_output_folder(const std::string& dir);

// The header line alone; `states`: with the eight states' columns.
std::string residue_table_header(bool states);

// A protein's prediction as read back from its prediction file (`text`, without the made-by
// line), a file of a run from sequences: the values the file shows, the profile's source and
// database into `origin`. False unless the file is whole, i.e. prediction_text of what was
// read gives `text` again byte for byte (a file cut short or edited is not taken).
bool read_prediction_text(const std::string& text, const std::string& name, ProteinPrediction& p,
                          ProteinOrigin& origin);

// predictions.fasta: ">original name description", then the filter's string in lines of the protein's line
// length.
std::string strings_text(const std::vector<ProteinPrediction>& results,
                         const std::map<std::string, ProteinOrigin>& origins);

// The summary on standard output: counts, then the accuracy over the residues of known class.
std::string summary_text(const std::vector<ProteinPrediction>& results);
// The same counts and measures for programs (kSummaryJson): every digit, null for a measure
// that is not defined (no residue of known class, or a class never observed or predicted).
std::string summary_json(const std::vector<ProteinPrediction>& results);

// What a run from sequences reports besides its predictions.
struct RunFacts {
    int64_t no_hits = 0;        // records whose search found no hit
    int64_t not_predicted = 0;  // records left out
    double seconds = 0.0;       // the run's time
    std::string folder;         // where the results are, ending in "/"
    std::string table = "predictions.tsv";  // the table of every residue
};

// What the summary of a run from sequences counts of its predictions, added a protein at a time
// (a run that writes its results as it goes keeps no prediction).
struct PredictedCounts {
    int64_t proteins = 0;
    int64_t residues = 0;
    int64_t classes[3] = {0, 0, 0};  // predicted H, E, C
    void add(const ProteinPrediction& p);
};

// The summary of a run from sequences (no class is known): proteins, residues, the predicted
// share of H, E and C, records with no hit (and not predicted), the time and where the results
// are.
std::string run_summary_text(const PredictedCounts& counts, const RunFacts& facts);

}  // namespace predict
