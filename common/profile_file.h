// A profile file (root + "new_prf/" + name + ".mat"), the input every predictor reads per
// protein: three header lines, then one line per residue (position, letter, 20 values). Its
// residues end at the end of the file or at the first line whose first token is not a whole
// number (the matrix program's closing lines).
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/freeformat.h"

namespace secstruct {

inline constexpr int kProfileValues = 20;

struct ProfileResidue {
    char letter = ' ';
    std::array<double, kProfileValues> values{};
};

struct Profile {
    std::string name;
    std::vector<ProfileResidue> residues;

    std::string letters() const;
};

// The profile file's path under a data root ending in "/".
std::string profile_path(const std::string& root, const std::string& name);

// The profile of `name` under `root`. A missing file, a short header, a residue line that does
// not read, a value that is not finite or a profile without residues ends the run naming the
// file (and line).
Profile read_profile_file(const std::string& root, const std::string& name);

// The profile of `name` from the text of its file (as a search returns it), read as
// read_profile_file reads the file; its messages name `path`, where that file would lie.
Profile profile_of_text(const std::string& text, const std::string& name,
                        const std::string& path);

// For readers that go through a profile file in step with another file: the header skipped
// (a short header ends the run), and a residue's values checked (a value that is not finite ends
// the run naming the file and line).
void skip_profile_header(FreeReader& in);
void check_profile_values(const FreeReader& in, std::span<const double> values);

}  // namespace secstruct
