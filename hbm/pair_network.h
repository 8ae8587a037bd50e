// The pair network: a two-dimensional residual convolutional network over the pairs of a chain's
// strand residues, which gives the H-bond matrix at once and so sees the diagonal ladders that
// parallel and antiparallel bridges make. This header is plain C++; the network (libtorch) lives
// in pair_network.cpp alone.
//
//   encoder  per residue of the whole chain kResidueInputs values (pair_inputs.h), a 1x1
//            convolution to `encoder_channels`, then `encoder_blocks` residual blocks of two
//            convolutions of width 5, block b dilated by 2^(b mod 4); positions past the chain's
//            end are set to 0 after every convolution
//   map      for the strand residues i (rows) and j (columns): A e_i + B e_j + P f_ij, e the
//            encoder's values of the residue, f_ij the kPairFeatures values of the pair (made
//            from the rows' and columns' geometry, below), A, B and P learnt
//   blocks   `blocks` residual blocks x + conv(relu(conv(relu(x)))), 3x3 convolutions, block b
//            dilated by 2^(b mod 4); entries past the map's end set to 0 after every convolution
//   head     a 1x1 convolution to one logit z_ij; the matrix is 1 / (1 + e^-(z_ij + z_ji) / 2)
//
// Pair features f_ij (from the residue positions and strands): the separation |i - j| in 11
// bins (1, 2, 3, 4, 5-6, 7-9, 10-14, 15-24, 25-49, 50-99, 100+), the same strand, the strands
// apart (1, 2, 3, 4-5, 6+), the lengths of the two strands / 10, each residue's place in its
// strand (0 at its first residue, 1 at its last), log(1 + the residues between the strands) / 4
// for two strands. A map wider than kTile is predicted in tiles, each with a margin as wide as
// the blocks see, so the memory stays near that of a kTile x kTile map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hbm {

inline constexpr int kResidueInputs = 49;  // see pair_inputs.h
inline constexpr int kGeometry = 4;        // per map row: position, strand, strand's first, last
inline constexpr int kPairFeatures = 22;
inline constexpr int kTile = 256;

struct PairShape {
    int encoder_blocks = 3;
    int encoder_channels = 32;
    int blocks = 4;
    int channels = 32;
};

// Chains padded to the longest chain and the widest map of them; arrays chain after chain, and
// within a chain channel after channel, residue after residue.
struct PairBatch {
    int chains = 0;
    int length = 0;  // residues (padded)
    int size = 0;    // map rows (padded)
    std::vector<float> residues;      // chains x kResidueInputs x length
    std::vector<float> residue_mask;  // chains x length
    std::vector<int64_t> rows;        // chains x size: the residue of each map row (0: padding)
    std::vector<float> geometry;      // chains x kGeometry x size
    std::vector<float> row_mask;      // chains x size
    std::vector<float> targets;       // chains x size x size, 1 for partners (training only)
};

// The threads libtorch's operations use, and its deterministic algorithms switched on.
void set_pair_threads(int threads);

class PairNetwork {
  public:
    PairNetwork(const PairShape& shape, uint64_t seed);
    PairNetwork(const PairShape& shape, const std::vector<float>& weights);
    ~PairNetwork();
    PairNetwork(PairNetwork&&) noexcept;
    PairNetwork& operator=(PairNetwork&&) noexcept;

    const PairShape& shape() const;
    static int64_t weight_count(const PairShape& shape);
    std::vector<float> weights() const;
    void set_weights(const std::vector<float>& weights);

    // The symmetric matrix of one chain (a batch of one, unpadded), size x size probabilities
    // row by row, the diagonal 0; tiled when the map is wider than `tile` rows.
    std::vector<float> predict(const PairBatch& chain, int tile = kTile) const;
    // The mean loss per pair (i != j) of a batch, without training.
    double loss(const PairBatch& batch) const;

  private:
    friend class PairOptimiser;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Adam (0.9, 0.999, 1e-8) on the mean binary cross entropy over the pairs i != j of a batch.
class PairOptimiser {
  public:
    PairOptimiser(PairNetwork& network, double rate);
    ~PairOptimiser();
    double step(const PairBatch& batch);  // the batch's loss before the step
    std::string state() const;
    void restore(const std::string& bytes);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hbm
