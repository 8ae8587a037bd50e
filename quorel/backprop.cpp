#include "backprop.h"

#include <array>

namespace quorel {

void backprop(TrainerState& state, int32_t r) {
    const double g = state.learn.gain;
    const double eta = state.learn.learn_rate;
    const double mu = state.learn.momentum;
    const Dcays& dcays = state.dcays;
    const Neurons& neurons = state.neurons;
    const auto& in = state.inout.win_inputs;
    const auto& target = state.inout.win_targets;
    W1Array& w1 = state.weights.w1;
    W2Array& w2 = state.weights.w2;
    W3Array& w3 = state.pwei.w3;
    W1Array& dw1 = state.oldwei.dw1;
    W2Array& dw2 = state.oldwei.dw2;
    W3Array& dw3 = state.pwei.dw3;
    const std::size_t row = static_cast<std::size_t>(r - 1);
    const int lo = state.edges.win_first[row] - 1;
    const int hi = state.edges.win_last[row] - 1;
    const std::array<double, kOutputs>& out = neurons.net_out[row];
    const auto& hidden1 = neurons.hidden1;
    const auto& hidden2 = neurons.hidden2;

    // 1. Output error terms, and each scaled by the decay of its connection from hidden-2 unit m.
    std::array<double, kOutputs> BIRO2;
    for (int k = 0; k < kOutputs; ++k) {
        BIRO2[k] = g * (target[k] - out[k]) * (1.0 - out[k] * out[k]);
    }
    std::array<std::array<double, kOutputs>, kHidden> ERRO2;
    for (int m = 0; m < kHidden; ++m) {
        for (int k = 0; k < kOutputs; ++k) {
            ERRO2[m][k] = BIRO2[k] * dcays.decay_w3[m];
        }
    }

    // 2. Hidden-2 error terms (from w3 before any change); ERRH2(i, m) scales unit m's term by
    // the decay of its connection from hidden-1 unit i.
    std::array<double, kHidden> BIRH2;
    for (int m = 0; m < kHidden; ++m) {
        double s = 0.0;
        for (int k = 0; k < kOutputs; ++k) {
            s += w3[m][k] * ERRO2[m][k];
        }
        BIRH2[m] = g * (1.0 - hidden2[m] * hidden2[m]) * s;
    }
    std::array<std::array<double, kHidden>, kHidden> ERRH2;
    for (int i = 0; i < kHidden; ++i) {
        for (int m = 0; m < kHidden; ++m) {
            ERRH2[i][m] = BIRH2[m] * dcays.decay_w2[i][m];
        }
    }

    // 3. Hidden layer 1 (from w2 before any change). This step changes only w1, so every unit's
    // weights can be updated side by side: each weight gets exactly its own change.
    std::array<double, kHidden> BIRH1;
    for (int j = 0; j < kHidden; ++j) {
        double s = 0.0;
        for (int k = 0; k < kHidden; ++k) {
            s += w2[j][k] * ERRH2[j][k];
        }
        BIRH1[j] = g * (1.0 - hidden1[j] * hidden1[j]) * s;
    }
    std::array<std::array<double, kHidden>, kWindow> ERRH1;
    for (int p = lo; p <= hi; ++p) {
        for (int j = 0; j < kHidden; ++j) {
            ERRH1[p][j] = BIRH1[j] * dcays.decay_w1[p][j];
        }
    }
    for (int p = lo; p <= hi; ++p) {
        for (int f = 0; f < kFeatures; ++f) {
            const double x = in[p][f];
            for (int j = 0; j < kHidden; ++j) {
                const double change = eta * ERRH1[p][j] * x + mu * dw1[p][f][j];
                dw1[p][f][j] = change;
                w1[p][f][j] += change;
            }
        }
    }
    for (int j = 0; j < kHidden; ++j) {
        const double change = eta * BIRH1[j] + mu * dw1[kWinRows - 1][0][j];
        dw1[kWinRows - 1][0][j] = change;
        w1[kWinRows - 1][0][j] += change;
    }

    // 4. Hidden layer 2 and the output weights that leave it. Each change depends only on error
    // terms fixed above and on its own previous change, so the updates may run in any order.
    for (int m = 0; m < kHidden; ++m) {
        const double h = hidden1[m];
        for (int k = 0; k < kHidden; ++k) {
            const double change = eta * ERRH2[m][k] * h + mu * dw2[m][k];
            dw2[m][k] = change;
            w2[m][k] += change;
        }
    }
    for (int k = 0; k < kHidden; ++k) {
        const double change = eta * BIRH2[k] + mu * dw2[kHiddenBias - 1][k];
        dw2[kHiddenBias - 1][k] = change;
        w2[kHiddenBias - 1][k] += change;
    }
    for (int k = 0; k < kHidden; ++k) {
        for (int o = 0; o < kOutputs; ++o) {
            const double change = eta * ERRO2[k][o] * hidden2[k] + mu * dw3[k][o];
            dw3[k][o] = change;
            w3[k][o] += change;
        }
    }

    // 5. Output biases.
    for (int o = 0; o < kOutputs; ++o) {
        const double change = eta * BIRO2[o] + mu * dw3[kHiddenBias - 1][o];
        dw3[kHiddenBias - 1][o] = change;
        w3[kHiddenBias - 1][o] += change;
    }
}

}  // namespace quorel
