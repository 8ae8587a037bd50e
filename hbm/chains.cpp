#include "hbm/chains.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/freeformat.h"
#include "common/stop.h"

namespace hbm {

using secstruct::FreeReader;
using secstruct::ReadStatus;
using secstruct::stop_run;

namespace {

std::string place(const std::string& path, int line) {
    return "file " + path + ", line " + std::to_string(line);
}

}  // namespace

// Matching is case-sensitive, so 'h' falls to coil just as 'T' or 'S' does.
char three_state(char letter) {
    switch (letter) {
        case 'G':
        case 'H':
        case 'I':
            return 'H';
        case 'E':
        case 'B':
            return 'E';
        default:
            return 'C';
    }
}

// Partners stay empty as well as ss; read_training_chain fills both later.
Chain chain_of_profile(const secstruct::Profile& profile) {
    Chain chain;
    chain.name = profile.name;
    chain.letters = profile.letters();
    chain.profile.reserve(profile.residues.size());
    for (const secstruct::ProfileResidue& residue : profile.residues) {
        chain.profile.push_back(residue.values);
    }
    return chain;
}

Chain read_profile(const std::string& root, const std::string& name) {
    return chain_of_profile(secstruct::read_profile_file(root, name));
}

std::string read_structure_ss(const std::string& root, const Chain& chain) {
    const std::string path = root + "dssp_data/" + chain.name;
    std::ifstream file;
    secstruct::open_input_or_stop(file, path);
    FreeReader in(file, path);
    std::string ss;
    for (;;) {
        char ignored = ' ';
        char letter = ' ';
        char state = ' ';
        // Tokens 1 and 3 both land in the same throwaway variable; only the residue letter and the
        // class letter are kept.
        if (in.read(ignored, letter, ignored, state) != ReadStatus::ok) {
            // A bad value is reported by the reader itself. Any other status that is not ok just
            // ends the loop, and the length check after it decides whether the string is complete.
            if (in.last_status() == ReadStatus::bad_value) {
                in.stop();
            }
            break;
        }
        const std::size_t k = ss.size();
        // Must precede the letters[k] access below: with 3 profile letters, a fourth row has k = 3
        // and stops here.
        if (k >= chain.letters.size()) {
            stop_run("read error: " + place(path, in.line_number()) +
                     ": the structure file has more residues than the profile file (" +
                     std::to_string(chain.letters.size()) + ")\n");
        }
        if (letter != chain.letters[k]) {
            stop_run("residue letter mismatch in protein " + chain.name + ": " +
                     place(path, in.line_number()) + " has '" + std::string(1, letter) +
                     "', the profile file's residue " + std::to_string(k + 1) + " is '" +
                     std::string(1, chain.letters[k]) + "'\n");
        }
        // No reduction by three_state happens here, so a 'G' or 'B' in this column is an error
        // rather than helix or strand.
        if (state != 'H' && state != 'E' && state != 'C') {
            stop_run("read error: " + place(path, in.line_number()) + ": class letter '" +
                     std::string(1, state) + "' is not H, E or C\n");
        }
        ss += state;
    }
    // Longer files have already stopped inside the loop, so a difference here means the file was
    // too short.
    if (ss.size() != chain.letters.size()) {
        stop_run("read error: file " + path + " ends after " + std::to_string(ss.size()) +
                 " residues; the profile file has " + std::to_string(chain.letters.size()) + "\n");
    }
    return ss;
}

std::map<std::string, std::string> read_ss_fasta(const std::string& path) {
    std::ifstream file;
    secstruct::open_input_or_stop(file, path);
    std::map<std::string, std::string> strings;
    // Points at the string of the record being filled. Later insertions into a std::map do not
    // move its elements, so the pointer stays valid.
    std::string* current = nullptr;
    int line_number = 0;
    for (std::string line; std::getline(file, line);) {
        ++line_number;
        // Files with Windows line ends leave a carriage return after getline, which would
        // otherwise be refused as a letter or become part of a name.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] == '>') {
            // Blanks after '>' are skipped: for "> p1 remark", start is 2 and end is 4, giving
            // "p1". Without a remark end is npos, and substr then takes the rest of the line.
            const std::size_t start = line.find_first_not_of(" \t", 1);
            const std::size_t end = line.find_first_of(" \t", start);
            if (start == std::string::npos) {
                stop_run("read error: " + place(path, line_number) + ": a record without a name\n");
            }
            const std::string name = line.substr(start, end - start);
            auto [entry, added] = strings.emplace(name, "");
            // emplace leaves an existing entry untouched, so a repeated name is detected before
            // anything is appended to the first record.
            if (!added) {
                stop_run("read error: " + place(path, line_number) + ": protein " + name +
                         " is given twice\n");
            }
            current = &entry->second;
            continue;
        }
        // Letters are appended line after line, so a string may be wrapped freely. Blank lines
        // pass even before the first header, and a header with no letters after it keeps an empty
        // string.
        for (char c : line) {
            if (c == ' ' || c == '\t') {
                continue;
            }
            if (current == nullptr) {
                stop_run("read error: " + place(path, line_number) +
                         ": a secondary-structure string before the first \">NAME\" line\n");
            }
            if (c != 'H' && c != 'E' && c != 'C') {
                stop_run("read error: " + place(path, line_number) + ": '" + std::string(1, c) +
                         "' is not a three-state letter (H, E or C)\n");
            }
            *current += c;
        }
    }
    // getline also returns false on a read failure, which would otherwise look like a normal end
    // and give a truncated string.
    if (file.bad()) {
        stop_run("read error: file " + path + " could not be read to its end\n");
    }
    return strings;
}

std::optional<Chain> read_training_chain(const std::string& root, const std::string& name,
                                         const std::string& program) {
    const std::string path = root + "observed/" + name + ".bridges";
    std::error_code error;
    // Only a file known to be absent is skipped. If the existence test itself fails, control goes
    // on to the open below, which ends the run. Testing before read_profile means a skipped
    // protein needs no profile file.
    if (!std::filesystem::exists(path, error) && !error) {
        std::cerr << program << ": warning: observed file " << path << " not found; protein "
                  << name << " is skipped\n";
        return std::nullopt;
    }
    Chain chain = read_profile(root, name);
    std::ifstream file;
    secstruct::open_input_or_stop(file, path);
    FreeReader in(file, path);
    in.skip_line_or_stop();
    const int length = static_cast<int>(chain.letters.size());
    std::vector<std::array<int32_t, 2>> partners;
    for (;;) {
        int32_t position = 0;
        char letter = ' ';
        char state = ' ';
        std::array<int32_t, 2> pair{};
        char label = ' ';
        const ReadStatus status = in.read(position, letter, state, pair[0], pair[1], label, label);
        if (status == ReadStatus::end_of_file) {
            break;
        }
        // Stricter than read_structure_ss: here the end of the file is the sole normal way out of
        // the loop, and any other failed read stops the run.
        if (status != ReadStatus::ok) {
            in.stop();
        }
        const int k = static_cast<int>(partners.size());
        const std::string where = "read error: " + place(path, in.line_number()) + ": ";
        // Positions must run 1, 2, 3 without gaps or repeats, because the row's index k, not the
        // position read, selects the profile letter.
        if (position != k + 1) {
            stop_run(where + "expected residue " + std::to_string(k + 1) + ", found " +
                     std::to_string(position) + "\n");
        }
        if (k >= length) {
            stop_run(where + "more residues than the profile file (" + std::to_string(length) +
                     ")\n");
        }
        if (letter != chain.letters[static_cast<std::size_t>(k)]) {
            stop_run("residue letter mismatch in protein " + name + ": " +
                     place(path, in.line_number()) + " has '" + std::string(1, letter) +
                     "', the profile file's residue " + std::to_string(k + 1) + " is '" +
                     std::string(1, chain.letters[static_cast<std::size_t>(k)]) + "'\n");
        }
        for (int32_t p : pair) {
            // The file's own numbering still applies here: for a chain of 50, 0 and 1 to 50 pass,
            // while -1 and 51 stop the run.
            if (p < 0 || p > length) {
                stop_run(where + "bridge partner " + std::to_string(p) + " is not 0 or a position 1.." +
                         std::to_string(length) + "\n");
            }
        }
        chain.ss += three_state(state);
        partners.push_back(pair);
    }
    // Catches files that end early, including one with nothing after its header when the profile
    // has residues.
    if (static_cast<int>(partners.size()) != length) {
        stop_run("read error: file " + path + " has " + std::to_string(partners.size()) +
                 " residues; the profile file has " + std::to_string(length) + "\n");
    }
    chain.partners.resize(partners.size());
    for (std::size_t k = 0; k < partners.size(); ++k) {
        for (int c = 0; c < 2; ++c) {
            // Subtracting 1 changes to 0-based indices and turns the file's 0 into the -1 that
            // means no partner: {5, 0} becomes {4, -1}.
            chain.partners[k][static_cast<std::size_t>(c)] = partners[k][static_cast<std::size_t>(c)] - 1;
        }
    }
    return chain;
}

void read_upstream_values(const std::string& root, Chain& chain) {
    const std::string path = root + "uprout/" + chain.name + ".uprout";
    std::ifstream file;
    secstruct::open_input_or_stop(file, path);
    FreeReader in(file, path);
    in.skip_line_or_stop();
    const std::size_t length = chain.letters.size();
    chain.upstream.clear();
    chain.upstream.reserve(length);
    for (;;) {
        int32_t position = 0;
        char letter = ' ';
        char mark = ' ';
        double v[8] = {};
        const ReadStatus status =
            in.read(position, letter, mark, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        if (status == ReadStatus::end_of_file) {
            break;
        }
        if (status != ReadStatus::ok) {
            in.stop();
        }
        const std::size_t k = chain.upstream.size();
        const std::string where = "read error: " + place(path, in.line_number()) + ": ";
        if (position != static_cast<int32_t>(k + 1)) {
            stop_run(where + "expected residue " + std::to_string(k + 1) + ", found " +
                     std::to_string(position) + "\n");
        }
        if (k >= length) {
            stop_run(where + "more residues than the profile file (" + std::to_string(length) +
                     ")\n");
        }
        if (letter != chain.letters[k]) {
            stop_run("residue letter mismatch in protein " + chain.name + ": " +
                     place(path, in.line_number()) + " has '" + std::string(1, letter) +
                     "', the profile file's residue " + std::to_string(k + 1) + " is '" +
                     std::string(1, chain.letters[k]) + "'\n");
        }
        chain.upstream.push_back({static_cast<float>(v[3]), static_cast<float>(v[4]),
                                  static_cast<float>(v[5]), static_cast<float>(v[6]),
                                  static_cast<float>(v[2])});
    }
    if (chain.upstream.size() != length) {
        stop_run("read error: file " + path + " has " + std::to_string(chain.upstream.size()) +
                 " residues; the profile file has " + std::to_string(length) + "\n");
    }
}

}  // namespace hbm
