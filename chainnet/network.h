// The whole-chain network: a dilated residual 1-D convolutional network that reads every residue
// of a chain at once. This header is plain C++; the network itself (libtorch) lives in
// network.cpp alone, so that only that file pays for the library's headers.
//
//   input   1x1 convolution, kInputs -> channels
//   blocks  `blocks` residual blocks, block b dilated by 2^(b mod 4): x + conv(relu(conv(relu(x))))
//           (in training, optionally dropout after the first convolution: Regularisation)
//           (kernel `kernel`, same padding); after every convolution the positions past the
//           chain's end are set to 0, so that a chain gives the same values alone or padded in
//           a batch
//   head    1x1 convolution, channels -> kOutputs: sin phi, cos phi, sin psi, cos psi, the
//           relative area (through the logistic function) and the logits of the eight states
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace chainnet {

inline constexpr int kInputs = 51;   // per residue, see inputs.h
inline constexpr int kStates = 8;    // H G I E B T S C (the DSSP letters, C for the rest)
inline constexpr int kOutputs = 5 + kStates;
// Weight of the area's squared error in the training loss (the angles' and the states' are 1).
inline constexpr double kAreaWeight = 2.0;

struct Shape {
    int blocks = 10;
    int channels = 128;
    int kernel = 5;  // odd
};

// Chains padded to the longest of them; every array is chain after chain, and within a chain
// channel (or target) after channel, residue after residue.
struct Batch {
    int chains = 0;
    int length = 0;
    std::vector<float> inputs;      // chains x kInputs x length
    std::vector<float> mask;        // chains x length: 1 for a residue, 0 for padding
    std::vector<float> angles;      // chains x 4 x length: sin phi, cos phi, sin psi, cos psi
    std::vector<float> angle_mask;  // chains x 4 x length: 1 where the angle is defined
    std::vector<float> area;        // chains x length: relative area in [0, 1]
    std::vector<int64_t> states;    // chains x length: 0-7, or -1 (unknown, padding)
};

// The mean losses of a batch: squared error per defined angle value, squared error of the
// relative area per residue, cross entropy per residue with a known state.
struct Losses {
    double angles = 0.0;
    double area = 0.0;
    double states = 0.0;
    double total() const { return angles + kAreaWeight * area + states; }
};

// The threads libtorch's operations use (at::set_num_threads), and its deterministic
// algorithms switched on.
void set_threads(int threads);

class Network {
  public:
    // Initial weights drawn from `seed` (libtorch's default initialisation).
    Network(const Shape& shape, uint64_t seed);
    // Given weights, in the order weights() gives them; their number must be weight_count(shape)
    // (std::invalid_argument otherwise).
    Network(const Shape& shape, const std::vector<float>& weights);
    ~Network();
    Network(Network&&) noexcept;
    Network& operator=(Network&&) noexcept;

    const Shape& shape() const;
    static int64_t weight_count(const Shape& shape);
    // Every weight, parameter after parameter in a fixed order.
    std::vector<float> weights() const;
    void set_weights(const std::vector<float>& weights);

    // The outputs of a batch, chains x length x kOutputs, with the relative area already through
    // the logistic function and the eight states as probabilities (softmax).
    std::vector<float> predict(const Batch& batch) const;
    // The losses of a batch, without training.
    Losses losses(const Batch& batch) const;

  private:
    friend class Optimiser;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a training step adds to plain Adam (all 0: nothing).
struct Regularisation {
    // Decoupled weight decay: before each step every convolution weight (not the biases) is
    // multiplied by 1 - rate x weight_decay, the step size of that step.
    double weight_decay = 0.0;
    // In every block, this share of the first convolution's outputs set to 0 and the rest
    // multiplied by 1 / (1 - dropout), in training steps only (never to predict or score).
    double dropout = 0.0;
};

// Adam over a network's weights (0.9, 0.999, 1e-8).
class Optimiser {
  public:
    Optimiser(Network& network, double rate, const Regularisation& regularisation = {});
    ~Optimiser();
    // One step on a batch: its losses before the step. The step's dropout masks are drawn from
    // `dropout_seed` alone (and the batch's size), the same for the same seed whatever the
    // thread count.
    Losses step(const Batch& batch, uint64_t dropout_seed = 0);
    // The step size of the steps to come.
    double rate() const;
    void set_rate(double rate);
    // The optimiser's state (its moments and step counts) as bytes, and back.
    std::string state() const;
    void restore(const std::string& bytes);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace chainnet
