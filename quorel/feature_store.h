// Residue feature store: the built-in residue tables, the encoding of one residue into a row
// of filin, and the window bounds of a chain in edges.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/residue_areas.h"
#include "quorel/records.h"

namespace quorel {

inline constexpr int kProperties = 7;
inline constexpr int kProfileValues = 20;

// Letters of the property table, in table order.
inline constexpr std::string_view AAPP = "RKDENQHYWSTGPAMCFLVIBZ";

// Seven physico-chemical properties per letter of AAPP: PHYSP[m - 1][k - 1] is property k of
// letter m. Each entry is the 32-bit float nearest to the printed three decimals, widened.
// B and Z repeat D and E.
extern const std::array<std::array<double, kProperties>, 22> PHYSP;

// Maximum accessible surface area of the 20 standard letters, in the order of MAXASA_LETTERS:
// the table of common/residue_areas.tsv.
inline constexpr std::string_view MAXASA_LETTERS = secstruct::kAreaLetters;
inline constexpr const std::array<double, 20>& MAXASA = secstruct::kMaximumAreas;

// Properties of a residue letter: the PHYSP column of a letter of AAPP; zeros for any other
// character (lower-case letters included).
const std::array<double, kProperties>& residue_properties(char letter);

// Maximum surface area of a residue letter (secstruct::maximum_area): its MAXASA entry; B takes
// D's, Z takes E's, any other character the mean of the 20 entries.
double max_surface(char letter);

// Table set-up at the start of loading: window centres.
void setup_feature_tables(Edges& edges);

// Encodes one residue into `row`: letter, the 20 profile values, upstream values u1, u2 and
// u8 (angles in degrees and surface area) and the class letter. A class letter other than H, C
// or E ends the run with "SS type not found, aborting." after the 30 features are stored.
void encode_residue(FilinRow& row, char letter, const std::array<double, kProfileValues>& profile,
                    double u1, double u2, double u8, char class_letter);

// Appends the window bounds of a chain of n residues (its rows follow the rows already in
// `edges`).
void append_window_bounds(Edges& edges, int32_t n);

}  // namespace quorel
