/*
 * Collects names from a text file into a vector in file order. read_name_lines does the opening,
 * trimming and end checks and calls back for each name; read_protein_list supplies a callback that
 * keeps a set of the names seen so far.
 */
#include "common/protein_list.h"

#include <fstream>
#include <set>

#include "common/freeformat.h"
#include "common/stop.h"

namespace secstruct {

std::vector<std::string> read_name_lines(
    const std::string& path, const std::function<void(const std::string& name, int line)>& check) {
    std::ifstream file;
    open_input_or_stop(file, path);
    std::vector<std::string> names;
    int line_number = 0;
    for (std::string line; std::getline(file, line);) {
        // Blank lines are counted too, so a message gives the line's place in the file.
        ++line_number;
        while (!line.empty() &&
               (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        check(line, line_number);
        names.push_back(line);
    }
    // getline stops alike at the end and on a failed read; bad() tells the second case apart, so a
    // partial list is not returned.
    if (file.bad()) {
        stop_run("read error: file " + path + " could not be read to its end\n");
    }
    if (names.empty()) {
        stop_run("read error: file " + path + " names no protein\n");
    }
    return names;
}

std::vector<std::string> read_protein_list(const std::string& path) {
    std::set<std::string> seen;
    return read_name_lines(path, [&](const std::string& name, int line) {
        const std::string where = "read error: file " + path + ", line " + std::to_string(line) +
                                  ": protein \"" + name + "\" ";
        // Joined to a folder, a name with a slash would lead into another one, and a NUL would cut
        // the path short in a C call.
        if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
            name == "." || name == "..") {
            stop_run(where + "is not a plain file name (no \"/\", not \".\" or \"..\")\n");
        }
        if (!seen.insert(name).second) {
            stop_run(where + "is listed twice\n");
        }
    });
}

}  // namespace secstruct
