// What both networks' passes share: rows of units packed into vectors (lanes.h) and the window of
// a residue as the feature store holds it. Only the pass files include it.
//
// The passes run the kernels on a working copy of the weights in which every row of units is
// padded to whole vectors: one vector operation then does the same step for kLanes units, and
// every unit's sum still runs over its own terms in their own order from +0.0. The lanes past
// the last unit hold 0 in every weight, previous change and decay factor, so they compute 0 and
// are never copied back. Each pass copies the weights in at its start and out at its end;
// between the two nothing is allocated per residue (threads, when there are several, start once
// per stretch of residues) and nothing but the working copy holds w1, dw1, w2, dw2 (or fw1, dfw1
// for the filter).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quorel/lanes.h"
#include "quorel/records.h"

namespace quorel::pass {

// Vectors of hidden units, counted in whole 64-byte lines, so that the rows of every thread
// start and end on lines of their own: kGrain vectors to a line, 13 lines of 8 units for the
// 101 units (the last 3 units of the last line are padding) whatever the vector width.
constexpr int kGrain = kLanes >= 8 ? 1 : 8 / kLanes;
constexpr int kHiddenGrains = (kHidden + 7) / 8;
constexpr int kHiddenBlocks = kHiddenGrains * kGrain;
constexpr int kFiltBlocks = lane_blocks(kFiltHidden);
constexpr int kBiasRow = kWinRows - 1;  // window row of the bias weights (w1(22, 1, j))
constexpr int kFullRowBlocks = kHidden / kLanes;  // vectors of whole units

using HiddenRow = std::array<Lanes, kHiddenBlocks>;
using FiltRow = std::array<Lanes, kFiltBlocks>;

template <std::size_t N>
void pack(std::array<Lanes, N>& row, const double* values, int units) {
    for (Lanes& v : row) {
        v = Lanes{};
    }
    for (int j = 0; j < units; ++j) {
        row[static_cast<std::size_t>(j / kLanes)][j % kLanes] = values[j];
    }
}

template <std::size_t N>
void unpack(double* values, const std::array<Lanes, N>& row, int units) {
    for (int j = 0; j < units; ++j) {
        values[j] = row[static_cast<std::size_t>(j / kLanes)][j % kLanes];
    }
}

// In-chain window rows (0-based) of residue r; an empty window when r is 0 (no residue).
struct Window {
    int lo = 0;
    int hi = -1;
    bool holds(int p) const { return lo <= p && p <= hi; }
};

inline Window window_of(const DataSet& data, int32_t r) {
    if (r == 0) {
        return {};
    }
    const std::size_t row = static_cast<std::size_t>(r - 1);
    return {data.edges.win_first[row] - 1, data.edges.win_last[row] - 1};
}

// Features of window row p (0-based) of residue r, straight from the feature store: the values
// readwin copies into inout.
inline const double* window_features(const DataSet& data, int32_t r, int p) {
    const int32_t s = r - data.edges.win_centre + p;  // 0-based row of the residue at p
    return data.filin.rows[static_cast<std::size_t>(s)].features.data();
}

// The targets readwin copies into inout for residue r: those of its output window's residue.
inline const std::array<double, kOutputs>& targets_of(const DataSet& data, int32_t r) {
    const std::size_t row = static_cast<std::size_t>(r - 1);
    std::size_t t = row;
    for (int32_t q = data.edges.out_first[row]; q <= data.edges.out_last[row]; ++q) {
        t = static_cast<std::size_t>(r - data.edges.out_centre + q - 1);
    }
    return data.filin.rows[t].class_targets;
}

}  // namespace quorel::pass
