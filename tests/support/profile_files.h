// Profile files in the matrix program's layout, for the tests of the predictors that read them.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

// The profile file of a chain of `letters` with whole profile values: three header lines, the
// residue lines (position, letter, 20 scores and 20 percentages), and the closing lines.
inline std::string profile_file_text(const std::string& letters,
                                     const std::vector<std::array<double, 20>>& profile) {
    std::string text =
        "\nLast position-specific scoring matrix computed\n"
        "            A   R   N   D   C   Q   E   G   H   I   L   K   M   F   P   S   T   W   Y   V\n";
    char buffer[64];
    for (std::size_t k = 0; k < letters.size(); ++k) {
        std::snprintf(buffer, sizeof buffer, "%5zu %c  ", k + 1, letters[k]);
        text += buffer;
        for (const double v : profile[k]) {
            std::snprintf(buffer, sizeof buffer, " %3d", static_cast<int>(v));
            text += buffer;
        }
        text += "    0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0 "
                "100  0.36 0.01\n";
    }
    text += "\n                      K         Lambda\n"
            "Standard Ungapped    0.1263     0.3108\n"
            "Standard Gapped      0.0359     0.2670\n";
    return text;
}

}  // namespace test_support
