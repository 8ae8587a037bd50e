// What the pair network (pair_network.h) reads of a chain, and its batches.
//
// Inputs per residue of the whole chain (kResidueInputs = 49, in this order):
//   20  the profile file's 20 values through 1/(1+e^-x)
//    3  the residue's class in the three-state string in use (H, E, C one-hot)
//    5  the whole-chain network's sin phi, cos phi, sin psi, cos psi and relative area (as the
//       upstream file holds them; Chain::upstream)
//   21  the residue letter, one-hot over ARNDCQEGHILKMFPSTWYV, and a last one for any other
// The map's rows are the strand residues of the string (sheetpair's rows), each with its
// geometry: position in the chain, its strand's number, that strand's first and last residue.
#pragma once

#include <cstdint>
#include <vector>

#include "hbm/chains.h"
#include "hbm/pair_network.h"

namespace hbm {

struct PairChain {
    int length = 0;
    std::vector<float> residues;  // kResidueInputs x length
    std::vector<int> beta;        // the strand residues in chain order: the map's rows
    std::vector<float> geometry;  // kGeometry x beta.size()
    // beta.size() x beta.size(), 1 where the two are observed bridge partners (training only).
    std::vector<uint8_t> partners;
    std::size_t size() const { return beta.size(); }
};

// Needs the chain's letters, profile, ss and upstream values (all of the same length; otherwise
// the run ends naming the protein); the partners when `targets`.
PairChain pair_chain(const Chain& chain, bool targets);

// One map of a batch: the chain, and the window of its rows used (all of them, or a crop).
struct MapWindow {
    std::size_t chain = 0;
    int first = 0;  // first row
    int rows = 0;
};

// The windows as one padded batch (with the targets when the chains have partners).
PairBatch make_pair_batch(const std::vector<PairChain>& chains,
                          const std::vector<MapWindow>& windows);

}  // namespace hbm
