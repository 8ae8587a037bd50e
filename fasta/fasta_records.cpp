#include "fasta/fasta_records.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <zlib.h>

#include "common/stop.h"

namespace fasta {

using secstruct::stop_run;

namespace {

constexpr std::size_t kMaxNameLength = 100;

bool standard_letter(char c) {
    return std::string_view("ACDEFGHIKLMNPQRSTVWY").find(c) != std::string_view::npos;
}

// What cleaning did to one record, for its warning.
struct Changes {
    // A lower-case "u" counts twice: here, and under U in read_as_x, because the case is raised
    // before the letter is tested.
    int lower_case = 0;
    std::map<char, int> read_as_x;  // letter -> count
    int digits_and_blanks = 0;
    bool final_stop = false;
};

// Joins the notes that apply with "; " and returns "" for an untouched record, which is how
// parse_fasta knows that no warning is due. With one B and two U the middle note reads "3 letters
// outside the 20 amino acids read as X (B 1, U 2)"; the map keeps the letters in alphabetical
// order.
std::string change_text(const FastaRecord& record, const Changes& changes) {
    std::string parts;
    auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
    if (changes.lower_case > 0) {
        add(std::to_string(changes.lower_case) + " lower-case letters read as upper case");
    }
    if (!changes.read_as_x.empty()) {
        std::string letters;
        int count = 0;
        for (const auto& [letter, n] : changes.read_as_x) {
            letters += (letters.empty() ? "" : ", ") + std::string(1, letter) + " " +
                       std::to_string(n);
            count += n;
        }
        add(std::to_string(count) + " letters outside the 20 amino acids read as X (" + letters +
            ")");
    }
    if (changes.digits_and_blanks > 0) {
        add(std::to_string(changes.digits_and_blanks) + " digits or blanks left out");
    }
    if (changes.final_stop) {
        add("the \"*\" at its end dropped");
    }
    if (parts.empty()) {
        return "";
    }
    return "record " + record.original_name + " (line " + std::to_string(record.line) + "): " +
           parts;
}

}  // namespace

// Works byte by byte, so "a|b" gives "a_b", and "a_b" gives itself: different names can meet in
// one result, and the caller must tell them apart. A name longer than the limit is cut, so
// comparing the result with the input also finds names that are too long.
std::string safe_name(const std::string& name) {
    std::string safe;
    for (const char c : name.substr(0, kMaxNameLength)) {
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
                          c == '-' || c == '.';
        safe += kept ? c : '_';
    }
    // A leading dot would make a hidden file, or the folder names "." and ".."; a leading dash
    // could be taken for an option on a command line. ".." becomes "_.".
    if (!safe.empty() && (safe[0] == '.' || safe[0] == '-')) {
        safe[0] = '_';
    }
    return safe;
}

std::vector<FastaRecord> parse_fasta(const std::string& text, const std::string& path,
                                     std::vector<std::string>& warnings) {
    std::string_view rest(text);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
        rest.remove_prefix(3);
    }
    // records, changes and sequence_lines grow together at each ">" line, so that one index, or
    // back(), means the same record in all three.
    std::vector<FastaRecord> records;
    std::vector<Changes> changes;
    std::vector<int> sequence_lines;  // each record's lines that hold residues
    const std::string shown = path == "-" ? "standard input" : "file " + path;
    auto where = [&](int line) { return "read error: " + shown + ", line " +
                                        std::to_string(line) + ": "; };
    int line_number = 0;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a line end: find then gives npos, substr takes all that is left,
        // and rest becomes empty, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            continue;
        }
        // Blanks around a line are layout; only those inside count as changes.
        line.remove_prefix(line.find_first_not_of(" \t"));
        // With "AC  " the size is 4 and the last letter stands at 1, so 4 - 1 - 1 = 2 blanks go.
        // The line is known to hold a non-blank here, so neither search can fail.
        line.remove_suffix(line.size() - 1 - line.find_last_not_of(" \t"));
        if (line[0] == '>') {
            std::istringstream words{std::string(line.substr(1))};
            FastaRecord record;
            // Extraction skips leading blanks, so "> NAME text" is read like ">NAME text". A line
            // with a name alone leaves the description empty.
            words >> record.original_name;
            std::getline(words >> std::ws, record.description);
            while (!record.description.empty() &&
                   (record.description.back() == ' ' || record.description.back() == '\t')) {
                record.description.pop_back();
            }
            record.line = line_number;
            if (record.original_name.empty()) {
                stop_run(where(line_number) + "the record has no name (\">NAME\" expected)\n");
            }
            records.push_back(record);
            changes.emplace_back();
            sequence_lines.push_back(0);
            continue;
        }
        if (records.empty()) {
            stop_run(where(line_number) +
                     "text before the first record (a FASTA file begins with a line \">NAME\")\n");
        }
        FastaRecord& record = records.back();
        Changes& changed = changes.back();
        // The "*" was on an earlier line, so any further non-blank line of this record is refused,
        // even one that holds digits alone. A ">" line has been handled above and starts a new
        // record with fresh changes.
        if (changed.final_stop) {
            stop_run(where(line_number) + "record " + record.original_name +
                     " goes on after a \"*\" (a \"*\" may only end a sequence)\n");
        }
        std::size_t letters = 0;
        for (std::size_t k = 0; k < line.size(); ++k) {
            char c = line[k];
            if (c == ' ' || c == '\t' || std::isdigit(static_cast<unsigned char>(c)) != 0) {
                ++changed.digits_and_blanks;
                continue;
            }
            // Only a "*" with nothing but blanks behind it on its line counts as the end. In
            // "AC*DE" or "AC**" the first "*" fails this test and falls through to the letter
            // check, which ends the run.
            if (c == '*' && line.find_first_not_of(" \t", k + 1) == std::string_view::npos) {
                changed.final_stop = true;
                continue;
            }
            if (c >= 'a' && c <= 'z') {
                ++changed.lower_case;
                c = static_cast<char>(c - 'a' + 'A');
            }
            // Also catches bytes above 0x7F: they compare below 'A' where char is signed and above
            // 'Z' where it is not.
            if (c < 'A' || c > 'Z') {
                char shown[32];
                // The format decides the wording below: a dash gives character "-", while an
                // unprintable byte gives, say, byte 0x01 without the word "character". The cast to
                // unsigned char keeps a byte such as 0xC3 from printing as a negative int.
                std::snprintf(shown, sizeof shown,
                              std::isprint(static_cast<unsigned char>(c)) != 0 ? "\"%c\""
                                                                              : "byte 0x%02X",
                              static_cast<unsigned char>(c));
                stop_run(where(line_number) + "record " + record.original_name + " holds the " +
                         (shown[0] == '"' ? "character " : "") + shown +
                         ", which is not an amino-acid letter\n");
            }
            // X itself is accepted without being counted, so a record that already has X gets no
            // warning for it.
            if (!standard_letter(c) && c != 'X') {
                ++changed.read_as_x[c];
                c = 'X';
            }
            record.sequence += c;
            ++letters;
        }
        // The count rises for lines that gave residues, and the first of them sets the wrap; a
        // line of digits alone changes neither. Lines of 60, 60 and 12 residues give wrap 60 and a
        // count of 3.
        if (letters > 0 && ++sequence_lines.back() == 1) {
            record.wrap = letters;
        }
    }
    if (records.empty()) {
        stop_run("read error: " + shown + " holds no FASTA record (\">NAME\" lines)\n");
    }
    std::map<std::string, int> original_lines;
    std::set<std::string> safe_names;
    for (std::size_t k = 0; k < records.size(); ++k) {
        FastaRecord& record = records[k];
        // A single line of 45 residues had set wrap to 45; it goes back to 0 because its length
        // says nothing about wrapping.
        if (sequence_lines[k] < 2) {
            record.wrap = 0;  // one line
        }
        if (record.sequence.empty()) {
            stop_run(where(record.line) + "record " + record.original_name +
                     " has no sequence\n");
        }
        // emplace leaves an existing entry alone, so seen still points at the first record of that
        // name and the message can give its line.
        const auto [seen, added] = original_lines.emplace(record.original_name, record.line);
        if (!added) {
            stop_run(where(record.line) + "record " + record.original_name +
                     " has the same name as the record of line " + std::to_string(seen->second) +
                     " (names must differ)\n");
        }
    }
    // Safe names: first the records whose names are safe already, so they keep them, then
    // UniProt-style names as their entry names.
    for (FastaRecord& record : records) {
        // No lookup in safe_names is needed in this pass: the names are kept as they stand, and
        // equal ones were refused above.
        if (safe_name(record.original_name) == record.original_name) {
            record.name = record.original_name;
            safe_names.insert(record.name);
        }
    }
    for (FastaRecord& record : records) {
        const std::string entry = database_entry_name(record.original_name);
        if (record.name.empty() && !entry.empty()) {
            std::string name = entry;
            // Two records with the entry name HBA_HUMAN become HBA_HUMAN and HBA_HUMAN_2. A record
            // that was called HBA_HUMAN outright took the name in the first pass, so the numbering
            // goes round it.
            for (int n = 2; safe_names.count(name) != 0; ++n) {
                name = entry + "_" + std::to_string(n);
            }
            record.name = name;
            record.database_name = true;
            safe_names.insert(name);
        }
    }
    // The last pass names what is left and collects the warnings in file order; a record's
    // cleaning warning comes before its renaming warning.
    for (std::size_t k = 0; k < records.size(); ++k) {
        FastaRecord& record = records[k];
        const std::string text = change_text(record, changes[k]);
        if (!text.empty()) {
            warnings.push_back(text);
        }
        if (!record.name.empty()) {
            continue;
        }
        std::string base = safe_name(record.original_name);
        if (base.empty()) {
            base = "record";
        }
        std::string name = base;
        // With records "a|b" and "a_b", the second kept its name in the first pass, so the first
        // finds "a_b" taken and becomes "a_b_2", wherever the two stand in the file.
        for (int n = 2; safe_names.count(name) != 0; ++n) {
            name = base + "_" + std::to_string(n);
        }
        record.name = name;
        safe_names.insert(name);
        warnings.push_back("record " + record.original_name + " (line " +
                           std::to_string(record.line) + ") is not a safe file name: its files "
                           "are named " + name);
    }
    return records;
}

std::string database_entry_name(const std::string& name) {
    // rfind with position 0 can match at the very start alone, so it is a prefix test that does
    // not search the rest of the name.
    if (name.rfind("sp|", 0) != 0 && name.rfind("tr|", 0) != 0) {
        return "";
    }
    // The search starts behind the first bar. In "sp|P69905|HBA_HUMAN" the second bar is at 9 and
    // the entry begins at 10; a bar at 3 would mean an empty accession, and such a name is treated
    // as any other.
    const std::size_t bar = name.find('|', 3);
    if (bar == std::string::npos || bar == 3) {
        return "";
    }
    const std::string entry = name.substr(bar + 1);
    // The entry must be a safe name as it stands. A further "|" in it, or too many characters,
    // gives "", and the record is then renamed with a warning like other unsafe names.
    if (entry.empty() || safe_name(entry) != entry) {
        return "";
    }
    return entry;
}

std::vector<FastaRecord> read_fasta_saying(const std::string& path, const std::string& program,
                                           std::ostream& err) {
    std::vector<std::string> warnings;
    std::vector<FastaRecord> records = read_fasta(path, warnings);
    for (const std::string& warning : warnings) {
        err << program << ": warning: " << warning << "\n";
    }
    const std::string note = database_names_note(records);
    if (!note.empty()) {
        err << program << ": " << note << "\n";
    }
    return records;
}

std::string database_names_note(const std::vector<FastaRecord>& records) {
    std::size_t count = 0;
    const FastaRecord* first = nullptr;
    for (const FastaRecord& record : records) {
        // The count rises just for records that have the flag, since && skips the right side
        // otherwise; the first such record finds it at 0 and becomes the example.
        if (record.database_name && count++ == 0) {
            first = &record;
        }
    }
    if (first == nullptr) {
        return "";
    }
    return std::to_string(count) + (count == 1 ? " record is" : " records are") +
           " named by the entry name of its UniProt-style name (" + first->original_name +
           ": files " + first->name + ".*); original_name in the results keeps the name as given";
}

namespace {

// gzip data (one member or several, as concatenated files give) decompressed; `shown` names
// the input in messages.
std::string gunzip(const std::string& data, const std::string& shown) {
    std::string text;
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        stop_run("read error: " + shown + ": the gzip decompressor could not start\n");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    char buffer[1 << 16];
    int status = Z_OK;
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        // The output is taken before the status is looked at, since the call that reports the end
        // of a member can also deliver its last bytes.
        text.append(buffer, sizeof buffer - stream.avail_out);
        if (status == Z_STREAM_END) {
            if (stream.avail_in == 0) {
                break;
            }
            // The reset keeps the input position, so decoding goes on at the next member. Bytes
            // behind a member that are not gzip data make the next inflate fail, and the whole
            // input is then refused.
            inflateReset(&stream);  // another member follows
            continue;
        }
        // Input that ends inside a member shows up here: inflate can make no progress and returns
        // Z_BUF_ERROR, which the message below words as ending too early.
        if (status != Z_OK) {
            break;
        }
    }
    // Released before the status check, because stop_run leaves by an exception and would skip it.
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        stop_run("read error: " + shown + " is not complete gzip data (" +
                 (status == Z_BUF_ERROR ? std::string("it ends too early")
                                        : std::string(stream.msg != nullptr ? stream.msg
                                                                            : "damaged")) +
                 ")\n");
    }
    return text;
}

}  // namespace

std::string read_fasta_text(const std::string& path) {
    const bool standard_input = path == "-";
    const std::string shown = standard_input ? "standard input" : "file " + path;
    std::ostringstream text;
    if (standard_input) {
        text << std::cin.rdbuf();
        if (std::cin.bad()) {
            stop_run("read error: standard input could not be read to its end\n");
        }
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            stop_run("read error: file " + path + " cannot be opened for reading\n");
        }
        text << file.rdbuf();
        // The file's own state is tested, not that of text: copying an empty file sets the fail
        // bit on text although nothing went wrong. The empty string then reaches parse_fasta,
        // which reports that there is no record.
        if (file.bad()) {
            stop_run("read error: file " + path + " could not be read to its end\n");
        }
    }
    std::string data = text.str();
    // The content decides, not the file's extension, so compressed standard input works too. The
    // size is tested first because shorter input has no second byte.
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F &&
        static_cast<unsigned char>(data[1]) == 0x8B) {
        data = gunzip(data, shown);
    }
    return data;
}

std::vector<FastaRecord> read_fasta(const std::string& path, std::vector<std::string>& warnings) {
    return parse_fasta(read_fasta_text(path), path, warnings);
}

}  // namespace fasta
