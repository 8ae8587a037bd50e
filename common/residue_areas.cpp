/*
 * Gives a letter's area from the table, with the table's mean as the fallback.
 */
#include "common/residue_areas.h"

namespace secstruct {

namespace {

constexpr double mean_maximum_area() {
    double sum = 0.0;
    for (double value : kMaximumAreas) {
        sum += value;
    }
    return sum / static_cast<double>(kMaximumAreas.size());
}

}  // namespace

double maximum_area(char letter) {
    if (letter == 'B') {
        letter = 'D';
    } else if (letter == 'Z') {
        letter = 'E';
    }
    // The index found among the letters also serves for the areas, since both arrays are built
    // from the same table in the same order.
    const std::size_t m = kAreaLetters.find(letter);
    return m == std::string_view::npos ? mean_maximum_area() : kMaximumAreas[m];
}

}  // namespace secstruct
