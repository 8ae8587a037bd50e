// The records of a FASTA file, read for prediction: names made safe for file names, sequences
// cleaned to the letters the predictor reads.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace fasta {

struct FastaRecord {
    std::string original_name;  // the first word after ">"
    std::string description;    // the rest of the ">" line, blanks around it removed
    std::string name;           // the same as a safe file name (see safe_name)
    std::string sequence;       // upper-case letters: the 20 amino acids and X
    int line = 0;               // line number of the ">" line
    std::size_t wrap = 0;       // length of the record's first sequence line when it has
                                // several; 0 when the sequence is on one line
    bool database_name = false;  // named from a UniProt-style "db|ACCESSION|ENTRY" name
};

// The file name of a UniProt-style record name "sp|P69905|HBA_HUMAN" (also "tr|...|..."): its
// entry name, HBA_HUMAN; "" for any other name.
std::string database_entry_name(const std::string& name);

// A safe file name for a record name: letters, digits, "_", "-" and "." kept, every other
// character (and a leading "." or "-") becomes "_", at most 100 characters.
std::string safe_name(const std::string& name);

// Reads FASTA text. A byte-order mark and Windows line ends are accepted; blank lines are
// passed over. In a sequence, lower-case letters are read as upper case, the letters B, J, O,
// U and Z are read as X, digits and blanks are left out and a "*" at the very end is dropped;
// each record so changed gets one warning in `warnings` naming it. A UniProt-style name gets
// its entry name (database_entry_name) without a warning; other names that are not safe file
// names are given safe ones, each with a warning; every name differs from every other record's.
// Ends the run (secstruct::Stop) with a read error naming `path` ("-": standard input) and the
// line for: text before the first record, a record without a name, a character that is none of
// the above (e.g. "-" or "." of an alignment, or "*" inside), a record without residues, two
// records of the same name, a file without records.
std::vector<FastaRecord> parse_fasta(const std::string& text, const std::string& path,
                                     std::vector<std::string>& warnings);

// The same for the file at `path`, "-" for standard input; gzip-compressed text (a ".gz" file,
// or any input beginning with gzip's magic bytes) is decompressed first. A file that cannot be
// opened, read or decompressed ends the run naming it.
std::vector<FastaRecord> read_fasta(const std::string& path, std::vector<std::string>& warnings);

// read_fasta with its warnings said on `err` ("PROGRAM: warning: ..."), and the note of the
// UniProt-style names (database_names_note) in one line.
std::vector<FastaRecord> read_fasta_saying(const std::string& path, const std::string& program,
                                           std::ostream& err);

// The one line that names the records named by their UniProt entry names (database_name), with
// the first as an example; "" when there are none. No line end.
std::string database_names_note(const std::vector<FastaRecord>& records);

// The text of the file at `path` ("-": standard input), decompressed when it is gzip data.
std::string read_fasta_text(const std::string& path);

}  // namespace fasta
