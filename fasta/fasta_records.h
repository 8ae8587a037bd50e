// The records of a FASTA file, read for prediction: names made safe for file names, sequences
// cleaned to the letters the predictor reads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fasta {

struct FastaRecord {
    std::string original_name;  // the first word after ">"
    std::string name;           // the same as a safe file name (see safe_name)
    std::string sequence;       // upper-case letters: the 20 amino acids and X
    int line = 0;               // line number of the ">" line
    std::size_t wrap = 0;       // length of the record's first sequence line when it has
                                // several; 0 when the sequence is on one line
};

// A safe file name for a record name: letters, digits, "_", "-" and "." kept, every other
// character (and a leading "." or "-") becomes "_", at most 100 characters.
std::string safe_name(const std::string& name);

// Reads FASTA text. A byte-order mark and Windows line ends are accepted; blank lines are
// passed over. In a sequence, lower-case letters are read as upper case, the letters B, J, O,
// U and Z are read as X, digits and blanks are left out and a "*" at the very end is dropped;
// each record so changed gets one warning in `warnings` naming it. Names that are not safe file
// names are given safe ones (distinct from every other record's), each with a warning. Ends the
// run (secstruct::Stop) with a read error naming `path` and the line for: text before the
// first record, a record without a name, a character that is none of the above (e.g. "-" or "."
// of an alignment, or "*" inside), a record without residues, two records of the same name, a
// file without records.
std::vector<FastaRecord> parse_fasta(const std::string& text, const std::string& path,
                                     std::vector<std::string>& warnings);

// The same for the file at `path`.
std::vector<FastaRecord> read_fasta(const std::string& path, std::vector<std::string>& warnings);

}  // namespace fasta
