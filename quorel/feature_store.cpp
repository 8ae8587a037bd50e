/*
 * Turns one residue into the numbers a network reads, and works out which window positions lie
 * inside its chain. The printed property table is widened and spread over a 256-entry lookup at
 * compile time, so encode_residue finds a letter's properties by indexing alone. It then adds the
 * scaled profile, surface area and angles, and sets the class code and targets.
 * setup_feature_tables must run before append_window_bounds, which reads the window centres from
 * the same Edges.
 */
#include "quorel/feature_store.h"

#include <algorithm>

#include "common/freeformat.h"
#include "common/stop.h"

namespace quorel {

using secstruct::FreeLine;
using secstruct::stop_run;

namespace {

// The table as printed; the store widens each 32-bit value.
constexpr float kPhyspPrinted[22][kProperties] = {
    {0.105f, 0.373f, 0.466f, -0.900f, 0.900f, 0.528f, -0.371f},       // R
    {-0.088f, 0.066f, 0.163f, -0.889f, 0.727f, 0.279f, -0.265f},      // K
    {-0.213f, -0.417f, -0.281f, -0.767f, -0.900f, -0.155f, -0.635f},  // D
    {-0.230f, -0.241f, -0.058f, -0.696f, -0.868f, 0.900f, -0.582f},   // E
    {-0.213f, -0.329f, -0.243f, -0.674f, -0.075f, -0.403f, -0.529f},  // N
    {-0.230f, -0.110f, -0.020f, -0.464f, -0.276f, 0.528f, -0.371f},   // Q
    {0.384f, 0.110f, 0.138f, -0.271f, 0.195f, -0.031f, -0.106f},      // H
    {0.363f, 0.417f, 0.541f, 0.188f, -0.274f, -0.155f, 0.476f},       // Y
    {0.479f, 0.900f, 0.900f, 0.900f, -0.209f, 0.279f, 0.529f},        // W
    {-0.337f, -0.637f, -0.544f, -0.364f, -0.265f, -0.466f, -0.212f},  // S
    {0.402f, -0.417f, -0.321f, -0.199f, -0.288f, -0.403f, 0.212f},    // T
    {-0.900f, -0.900f, -0.900f, -0.342f, -0.179f, -0.900f, -0.900f},  // G
    {0.247f, -0.900f, -0.294f, 0.055f, -0.010f, -0.900f, 0.106f},     // P
    {-0.350f, -0.680f, -0.677f, -0.171f, -0.170f, 0.900f, -0.476f},   // A
    {0.110f, 0.066f, 0.087f, 0.337f, -0.262f, 0.652f, -0.001f},       // M
    {-0.140f, -0.329f, -0.359f, 0.508f, -0.114f, -0.652f, 0.476f},    // C
    {0.363f, 0.373f, 0.412f, 0.646f, -0.272f, 0.155f, 0.318f},        // F
    {0.213f, -0.066f, -0.009f, 0.596f, -0.186f, 0.714f, -0.053f},     // L
    {0.677f, -0.285f, -0.232f, 0.331f, -0.191f, -0.031f, 0.900f},     // V
    {0.900f, -0.066f, -0.009f, 0.652f, -0.186f, 0.155f, 0.688f},      // I
    {-0.213f, -0.417f, -0.281f, -0.767f, -0.900f, -0.155f, -0.635f},  // B
    {-0.230f, -0.241f, -0.058f, -0.696f, -0.868f, 0.900f, -0.582f},   // Z
};

constexpr std::array<std::array<double, kProperties>, 22> widen_physp() {
    std::array<std::array<double, kProperties>, 22> table{};
    for (int m = 0; m < 22; ++m) {
        for (int k = 0; k < kProperties; ++k) {
            table[m][k] = static_cast<double>(kPhyspPrinted[m][k]);
        }
    }
    return table;
}

// Property lookup by character code; every code outside AAPP stays zero.
using PropertyLookup = std::array<std::array<double, kProperties>, 256>;

// Position m in AAPP must stay in step with row m of the printed table, since the letter alone
// decides where a row lands.
constexpr PropertyLookup make_sevec() {
    PropertyLookup lookup{};
    const auto physp = widen_physp();
    for (std::size_t m = 0; m < AAPP.size(); ++m) {
        lookup[static_cast<unsigned char>(AAPP[m])] = physp[m];
    }
    return lookup;
}

constexpr PropertyLookup SEVEC = make_sevec();

}  // namespace

const std::array<std::array<double, kProperties>, 22> PHYSP = widen_physp();

// The cast keeps a negative char from indexing before the table: -1 becomes 255, which holds
// zeros.
const std::array<double, kProperties>& residue_properties(char letter) {
    return SEVEC[static_cast<unsigned char>(letter)];
}

double max_surface(char letter) {
    return secstruct::maximum_area(letter);
}

void setup_feature_tables(Edges& edges) {
    edges.win_centre = kWinCentre;
    edges.out_centre = kOutCentre;
}

void encode_residue(FilinRow& row, char letter, const std::array<double, kProfileValues>& profile,
                    double u1, double u2, double u8, char class_letter) {
    auto& features = row.features;
    const auto& properties = residue_properties(letter);
    for (int k = 0; k < kProperties; ++k) {
        // The largest magnitude in the printed table is 0.9, so the division stretches the
        // properties to the range -1 to 1.
        features[kPropFeatures + k] = properties[k] / 0.9;
    }
    for (int m = 0; m < kProfileValues; ++m) {
        features[kProfileFeatures + m] = profile[m] / 9.0;
    }
    // An area of zero gives -1, half the maximum gives 0 and the full maximum gives 1; a larger
    // area is not clamped and goes above 1.
    features[kExposureFeature] = (u8 / max_surface(letter) - 0.5) * 2.0;
    features[kAngle1Feature] = u1 / 180.0;
    // The second angle is turned by 0.1389 of a turn so that the cut of the scale falls at
    // about -130 degrees.
    double x = (u2 + 180.0) / 360.0;
    // The two branches wrap x around the turn, since 0.8611 is 1 - 0.1389. An angle of -180 gives
    // x = 0 and 180 gives x = 1, yet both end at 0.8611 and are stored as 0.7222.
    if (x > 0.1389) {
        x = x - 0.1389;
    } else {
        x = x + 0.8611;
    }
    features[kAngle2Feature] = (x - 0.5) * 2.0;

    // Targets stand in the order E, C, H, the order in which vote_value reads the outputs.
    switch (class_letter) {
        case 'E':
            row.class_code = kClassValueE;
            row.class_targets = {1.0, -1.0, -1.0};
            break;
        case 'C':
            row.class_code = kClassValueC;
            row.class_targets = {-1.0, 1.0, -1.0};
            break;
        case 'H':
            row.class_code = kClassValueH;
            row.class_targets = {-1.0, -1.0, 1.0};
            break;
        default:
            stop_run(FreeLine().text("SS type not found, aborting.").str() + "\n");
    }
}

void append_window_bounds(Edges& edges, int32_t n) {
    const int32_t win_centre = edges.win_centre;
    const int32_t out_centre = edges.out_centre;
    for (int32_t k = 1; k <= n; ++k) {
        // Window position p stands for residue k + p - centre, so the bounds are the positions of
        // residues 1 and n, cut to the window. With a centre of 8, residue 3 starts at position 6.
        edges.win_first.push_back(std::max(win_centre - k + 1, 1));
        edges.win_last.push_back(std::min(win_centre + n - k, kWindow));
        edges.out_first.push_back(std::max(out_centre - k + 1, 1));
        edges.out_last.push_back(std::min(out_centre + n - k, 1));
    }
}

}  // namespace quorel
