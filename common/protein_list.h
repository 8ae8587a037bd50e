// Protein list files: one protein name a line, as the trainer's prediction and both predictors
// read them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace secstruct {

// The names of the list file at `path`: one a line, trailing blanks (and a carriage return)
// removed, blank lines passed over. `check` sees each name with its line number before it is
// taken, and ends the run on a name it refuses. A file that cannot be opened or read to its
// end, or that names no protein, ends the run with a read error naming it.
std::vector<std::string> read_name_lines(
    const std::string& path, const std::function<void(const std::string& name, int line)>& check);

// The list of a predictor: every name a plain file name (no "/", not "." or ".."), none listed
// twice; otherwise the run ends naming the file and line.
std::vector<std::string> read_protein_list(const std::string& path);

}  // namespace secstruct
