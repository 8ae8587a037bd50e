// The maximum accessible surface area of a residue letter, in square angstroms, from the one
// table of them, common/residue_areas.tsv (which the Python package reads too). The trainer's
// surface feature and the upstream predictor's relative area both divide by it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace secstruct {

namespace residue_areas_detail {
inline constexpr char kLetters[] = {
#define SECSTRUCT_RESIDUE_AREA(letter, area) letter,
#include "common/residue_areas.inc"
#undef SECSTRUCT_RESIDUE_AREA
};
}  // namespace residue_areas_detail

// The 20 standard letters, in the table's order, and their areas.
inline constexpr std::string_view kAreaLetters(residue_areas_detail::kLetters,
                                               sizeof residue_areas_detail::kLetters);
inline constexpr std::array<double, sizeof residue_areas_detail::kLetters> kMaximumAreas = {
#define SECSTRUCT_RESIDUE_AREA(letter, area) area,
#include "common/residue_areas.inc"
#undef SECSTRUCT_RESIDUE_AREA
};

// The maximum area of a residue letter: its table entry; B takes D's, Z takes E's, any other
// character the mean of the table's entries (summed in table order).
double maximum_area(char letter);

}  // namespace secstruct
