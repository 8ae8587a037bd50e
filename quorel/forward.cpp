#include "forward.h"

namespace quorel {

double vote_value(const std::array<double, kOutputs>& out) {
    if (out[2] >= out[0] && out[2] >= out[1]) {
        return kClassValueH;
    }
    if (out[1] > out[0]) {
        return kClassValueC;
    }
    return kClassValueE;
}

void calcnet(TrainerState& state, int32_t r) {
    const Edges& edges = state.edges;
    const Dcays& dcays = state.dcays;
    const auto& in = state.inout.win_inputs;
    const W1Array& w1 = state.weights.w1;
    const W2Array& w2 = state.weights.w2;
    const W3Array& w3 = state.pwei.w3;
    Neurons& neurons = state.neurons;
    const std::size_t row = static_cast<std::size_t>(r - 1);
    const int lo = edges.win_first[row] - 1;
    const int hi = edges.win_last[row] - 1;

    // Hidden layer 1. Every unit j sums input x weight x decay over the in-chain positions p
    // (ascending) and, within each p, over the features f (ascending); then its bias weight is
    // added. The units accumulate side by side (unit innermost), which keeps each unit's order.
    std::array<double, kHidden> sum{};
    for (int p = lo; p <= hi; ++p) {
        for (int f = 0; f < kFeatures; ++f) {
            const double x = in[p][f];
            for (int j = 0; j < kHidden; ++j) {
                sum[j] += x * w1[p][f][j] * dcays.decay_w1[p][j];
            }
        }
    }
    const double bias_input = state.inout.bias_input();
    for (int j = 0; j < kHidden; ++j) {
        neurons.hidden1[j] = tfunc(state.learn, sum[j] + w1[kWinRows - 1][0][j] * bias_input);
    }

    // Hidden layer 2: every unit k sums over the hidden-1 units m = 1..101, then its bias.
    sum.fill(0.0);
    for (int m = 0; m < kHidden; ++m) {
        const double h = neurons.hidden1[m];
        for (int k = 0; k < kHidden; ++k) {
            sum[k] += h * w2[m][k] * dcays.decay_w2[m][k];
        }
    }
    const double hidden1_bias = neurons.hidden1[kHiddenBias - 1];
    for (int k = 0; k < kHidden; ++k) {
        neurons.hidden2[k] = tfunc(state.learn, sum[k] + w2[kHiddenBias - 1][k] * hidden1_bias);
    }

    // Outputs and vote, once per output-window position (always the residue itself).
    for (int32_t q = edges.out_first[row]; q <= edges.out_last[row]; ++q) {
        const std::size_t t = static_cast<std::size_t>(r - edges.out_centre + q - 1);
        std::array<double, kOutputs>& out = neurons.net_out[t];
        for (int k = 0; k < kOutputs; ++k) {
            double s = 0.0;
            for (int m = 0; m < kHidden; ++m) {
                s += neurons.hidden2[m] * w3[m][k] * dcays.decay_w3[m];
            }
            s += w3[kHiddenBias - 1][k] * neurons.hidden2[kHiddenBias - 1];
            out[k] = tfunc(state.learn, s);
        }
        state.filout.votes[t] += vote_value(out);
    }
}

}  // namespace quorel
