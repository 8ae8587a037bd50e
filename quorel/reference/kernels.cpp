#include "quorel/reference/kernels.h"

#include <array>

#include "quorel/forward.h"
#include "quorel/windows.h"

namespace quorel::reference {

namespace {

// In-chain window positions of residue r, as 0-based storage indices.
struct Bounds {
    int lo;
    int hi;
};

Bounds window_of(const Edges& edges, int32_t r) {
    const std::size_t row = static_cast<std::size_t>(r - 1);
    return {edges.win_first[row] - 1, edges.win_last[row] - 1};
}

}  // namespace

void calcnet(TrainerState& state, int32_t r) {
    const auto [lo, hi] = window_of(state.data.edges, r);
    const Dcays& dc = state.networks.dcays;
    const auto& in = state.values.inout.win_inputs;
    const W1Array& w1 = state.networks.weights.w1;
    const W2Array& w2 = state.networks.weights.w2;
    const W3Array& w3 = state.networks.pwei.w3;
    Neurons& nn = state.values.neurons;

    for (int j = 0; j < kHidden; ++j) {
        double s = 0.0;
        for (int p = lo; p <= hi; ++p) {
            for (int f = 0; f < kFeatures; ++f) {
                s += in[p][f] * w1[p][f][j] * dc.decay_w1[p][j];
            }
        }
        s += w1[kWinRows - 1][0][j] * state.values.inout.bias_input();
        nn.hidden1[j] = tfunc(state.networks.gain, s);
    }
    for (int k = 0; k < kHidden; ++k) {
        double s = 0.0;
        for (int m = 0; m < kHidden; ++m) {
            s += nn.hidden1[m] * w2[m][k] * dc.decay_w2[m][k];
        }
        s += w2[kHiddenBias - 1][k] * nn.hidden1[kHiddenBias - 1];
        nn.hidden2[k] = tfunc(state.networks.gain, s);
    }
    const std::size_t row = static_cast<std::size_t>(r - 1);
    for (int32_t q = state.data.edges.out_first[row]; q <= state.data.edges.out_last[row]; ++q) {
        const std::size_t t = static_cast<std::size_t>(r - state.data.edges.out_centre + q - 1);
        for (int k = 0; k < kOutputs; ++k) {
            double s = 0.0;
            for (int m = 0; m < kHidden; ++m) {
                s += nn.hidden2[m] * w3[m][k] * dc.decay_w3[m];
            }
            s += w3[kHiddenBias - 1][k] * nn.hidden2[kHiddenBias - 1];
            nn.net_out[t][k] = tfunc(state.networks.gain, s);
        }
        state.values.filout.votes[t] += vote_value(nn.net_out[t]);
    }
}

void backprop(TrainerState& state, int32_t r) {
    const auto [lo, hi] = window_of(state.data.edges, r);
    const double g = state.networks.gain;
    const double eta = state.training.learn.learn_rate;
    const double mu = state.training.learn.momentum;
    const Dcays& dc = state.networks.dcays;
    const auto& in = state.values.inout.win_inputs;
    const auto& target = state.values.inout.win_targets;
    const auto& out = state.values.neurons.net_out[static_cast<std::size_t>(r - 1)];
    const auto& h1 = state.values.neurons.hidden1;
    const auto& h2 = state.values.neurons.hidden2;
    W1Array& w1 = state.networks.weights.w1;
    W1Array& dw1 = state.training.oldwei.dw1;
    W2Array& w2 = state.networks.weights.w2;
    W2Array& dw2 = state.training.oldwei.dw2;
    W3Array& w3 = state.networks.pwei.w3;
    W3Array& dw3 = state.training.oldwei.dw3;

    std::array<double, kOutputs> BIRO2;
    std::array<std::array<double, kOutputs>, kHidden> ERRO2;
    std::array<double, kHidden> BIRH2;
    std::array<std::array<double, kHidden>, kHidden> ERRH2;
    std::array<double, kHidden> BIRH1;
    std::array<std::array<double, kHidden>, kWindow> ERRH1;

    for (int k = 0; k < kOutputs; ++k) {
        BIRO2[k] = g * (target[k] - out[k]) * (1.0 - out[k] * out[k]);
    }
    for (int m = 0; m < kHidden; ++m) {
        for (int k = 0; k < kOutputs; ++k) {
            ERRO2[m][k] = BIRO2[k] * dc.decay_w3[m];
        }
    }
    for (int m = 0; m < kHidden; ++m) {
        double s = 0.0;
        for (int k = 0; k < kOutputs; ++k) {
            s += w3[m][k] * ERRO2[m][k];
        }
        BIRH2[m] = g * (1.0 - h2[m] * h2[m]) * s;
        for (int i = 0; i < kHidden; ++i) {
            ERRH2[i][m] = BIRH2[m] * dc.decay_w2[i][m];
        }
    }
    for (int j = 0; j < kHidden; ++j) {
        double s = 0.0;
        for (int k = 0; k < kHidden; ++k) {
            s += w2[j][k] * ERRH2[j][k];
        }
        BIRH1[j] = g * (1.0 - h1[j] * h1[j]) * s;
        for (int p = lo; p <= hi; ++p) {
            ERRH1[p][j] = BIRH1[j] * dc.decay_w1[p][j];
        }
        for (int p = lo; p <= hi; ++p) {
            for (int f = 0; f < kFeatures; ++f) {
                const double change = eta * ERRH1[p][j] * in[p][f] + mu * dw1[p][f][j];
                dw1[p][f][j] = change;
                w1[p][f][j] = w1[p][f][j] + change;
            }
        }
        const double change = eta * BIRH1[j] + mu * dw1[kWinRows - 1][0][j];
        dw1[kWinRows - 1][0][j] = change;
        w1[kWinRows - 1][0][j] = w1[kWinRows - 1][0][j] + change;
    }
    for (int k = 0; k < kHidden; ++k) {
        for (int m = 0; m < kHidden; ++m) {
            const double change = eta * ERRH2[m][k] * h1[m] + mu * dw2[m][k];
            dw2[m][k] = change;
            w2[m][k] = w2[m][k] + change;
        }
        const double bias_change = eta * BIRH2[k] + mu * dw2[kHiddenBias - 1][k];
        dw2[kHiddenBias - 1][k] = bias_change;
        w2[kHiddenBias - 1][k] = w2[kHiddenBias - 1][k] + bias_change;
        for (int o = 0; o < kOutputs; ++o) {
            const double change = eta * ERRO2[k][o] * h2[k] + mu * dw3[k][o];
            dw3[k][o] = change;
            w3[k][o] = w3[k][o] + change;
        }
    }
    for (int o = 0; o < kOutputs; ++o) {
        const double change = eta * BIRO2[o] + mu * dw3[kHiddenBias - 1][o];
        dw3[kHiddenBias - 1][o] = change;
        w3[kHiddenBias - 1][o] = w3[kHiddenBias - 1][o] + change;
    }
}

void calcnetf(TrainerState& state, int32_t r) {
    const auto [lo, hi] = window_of(state.data.edges, r);
    const Dcays& dc = state.networks.dcays;
    const FW1Array& fw1 = state.networks.filtwei.fw1;
    const FW2Array& fw2 = state.networks.filtwei.fw2;
    Neurons& nn = state.values.neurons;

    for (int j = 0; j < kFiltHidden; ++j) {
        double s = 0.0;
        for (int p = lo; p <= hi; ++p) {
            for (int k = 0; k < kOutputs; ++k) {
                s += nn.filt_in[p][k] * fw1[p][k][j] * dc.decay_fw1[p][j];
            }
        }
        s += fw1[kWinRows - 1][0][j];
        nn.filt_hidden[j] = tfunc(state.networks.gain, s);
    }
    const std::size_t row = static_cast<std::size_t>(r - 1);
    for (int32_t q = state.data.edges.out_first[row]; q <= state.data.edges.out_last[row]; ++q) {
        const std::size_t t = static_cast<std::size_t>(r - state.data.edges.out_centre + q - 1);
        for (int k = 0; k < kOutputs; ++k) {
            double s = 0.0;
            for (int m = 0; m < kFiltHidden; ++m) {
                s += nn.filt_hidden[m] * fw2[m][k] * dc.decay_fw2[m];
            }
            s += fw2[kFiltHiddenBias - 1][k] * nn.filt_hidden[kFiltHiddenBias - 1];
            nn.filt_out[k] = tfunc(state.networks.gain, s);
        }
        state.values.filout.votes[t] += vote_value(nn.filt_out);
    }
}

void backpropf(TrainerState& state, int32_t r) {
    const auto [lo, hi] = window_of(state.data.edges, r);
    const double g = state.networks.gain;
    const double eta = state.training.learn.learn_rate;
    const double mu = state.training.learn.momentum;
    const Dcays& dc = state.networks.dcays;
    const auto& target = state.values.inout.win_targets;
    const auto& in = state.values.neurons.filt_in;
    const auto& out = state.values.neurons.filt_out;
    const auto& h = state.values.neurons.filt_hidden;
    FW1Array& fw1 = state.networks.filtwei.fw1;
    FW1Array& dfw1 = state.training.ofiltwei.dfw1;
    FW2Array& fw2 = state.networks.filtwei.fw2;
    FW2Array& dfw2 = state.training.ofiltwei.dfw2;

    std::array<double, kOutputs> BIRO2;
    std::array<std::array<double, kOutputs>, kFiltHidden> ERRO2;
    std::array<double, kFiltHidden> BIRH1;
    std::array<std::array<double, kFiltHidden>, kWindow> ERRH1;

    for (int k = 0; k < kOutputs; ++k) {
        BIRO2[k] = g * (target[k] - out[k]) * (1.0 - out[k] * out[k]);
        for (int m = 0; m < kFiltHidden; ++m) {
            ERRO2[m][k] = BIRO2[k] * dc.decay_fw2[m];
        }
    }
    for (int j = 0; j < kFiltHidden; ++j) {
        double s = 0.0;
        for (int k = 0; k < kOutputs; ++k) {
            s += fw2[j][k] * ERRO2[j][k];
        }
        BIRH1[j] = g * (1.0 - h[j] * h[j]) * s;
        for (int p = lo; p <= hi; ++p) {
            ERRH1[p][j] = BIRH1[j] * dc.decay_fw1[p][j];
        }
        for (int p = lo; p <= hi; ++p) {
            for (int k = 0; k < kOutputs; ++k) {
                const double change = eta * ERRH1[p][j] * in[p][k] + mu * dfw1[p][k][j];
                dfw1[p][k][j] = change;
                fw1[p][k][j] = fw1[p][k][j] + change;
            }
        }
        const double change = eta * BIRH1[j] + mu * dfw1[kWinRows - 1][0][j];
        dfw1[kWinRows - 1][0][j] = change;
        fw1[kWinRows - 1][0][j] = fw1[kWinRows - 1][0][j] + change;
    }
    for (int m = 0; m < kFiltHidden; ++m) {
        for (int k = 0; k < kOutputs; ++k) {
            const double change = eta * ERRO2[m][k] * h[m] + mu * dfw2[m][k];
            dfw2[m][k] = change;
            fw2[m][k] = fw2[m][k] + change;
        }
    }
    for (int k = 0; k < kOutputs; ++k) {
        const double change = eta * BIRO2[k] + mu * dfw2[kFiltHiddenBias - 1][k];
        dfw2[kFiltHiddenBias - 1][k] = change;
        fw2[kFiltHiddenBias - 1][k] = fw2[kFiltHiddenBias - 1][k] + change;
    }
}

void train_pass(TrainerState& state, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        readwin(state.data.edges, state.data.filin, state.values.inout, r);
        calcnet(state, r);
        backprop(state, r);
    }
}

void predict_pass(TrainerState& state, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        readwin(state.data.edges, state.data.filin, state.values.inout, r);
        calcnet(state, r);
    }
}

void train_pass_filter(TrainerState& state, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        readwinf(state.data.edges, state.data.filin, state.values.neurons, state.values.inout, r);
        calcnetf(state, r);
        backpropf(state, r);
    }
}

void predict_pass_filter(TrainerState& state, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        readwinf(state.data.edges, state.data.filin, state.values.neurons, state.values.inout, r);
        calcnetf(state, r);
    }
}

}  // namespace quorel::reference
