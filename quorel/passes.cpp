#include "passes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "forward.h"
#include "freeformat.h"
#include "lanes.h"
#include "stop.h"
#include "windows.h"

// The passes run the kernels on a working copy of the weights in which every row of units is
// padded to whole vectors (lanes.h): one vector operation then does the same step for kLanes units,
// and every unit's sum still runs over its own terms in their own order from +0.0. The lanes
// past the last unit hold 0 in every weight, previous change and decay factor, so they compute
// 0 and are never copied back. Each pass copies the weights in at its start and out at its end;
// between the two nothing is allocated and nothing but the working copy holds w1, dw1, w2, dw2
// (or fw1, dfw1 for the filter).
//
// Training fuses two residues: the update of w1 for residue r is applied in the same sweep over
// w1 that forms the first-layer sums of residue r + 1. The sweep changes each weight before the
// sum reads it, so every sum sees exactly the weights the plain order (backprop(r), then
// calcnet(r + 1)) gives it, and w1 and dw1 are read and written once per residue instead of
// twice.

namespace quorel {

namespace {

constexpr int kHiddenBlocks = lane_blocks(kHidden);
constexpr int kFiltBlocks = lane_blocks(kFiltHidden);
constexpr int kBiasRow = kWinRows - 1;  // window row of the bias weights (w1(22, 1, j))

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

Window window_of(const TrainerState& state, int32_t r) {
    if (r == 0) {
        return {};
    }
    const std::size_t row = static_cast<std::size_t>(r - 1);
    return {state.edges.win_first[row] - 1, state.edges.win_last[row] - 1};
}

// Features of window row p (0-based) of residue r, straight from the feature store.
const double* window_features(const TrainerState& state, int32_t r, int p) {
    const int32_t s = r - state.edges.win_centre + p;  // 0-based row of the residue at p
    return state.filin.rows[static_cast<std::size_t>(s)].features.data();
}

// ---- Main network ----------------------------------------------------------------------------

struct MainWork {
    std::array<std::array<HiddenRow, kFeatures>, kWinRows> w1;
    std::array<std::array<HiddenRow, kFeatures>, kWinRows> dw1;
    std::array<HiddenRow, kHiddenBias> w2;
    std::array<HiddenRow, kHiddenBias> dw2;
    std::array<HiddenRow, kWindow> decay_w1;
    std::array<HiddenRow, kHidden> decay_w2;
    // learn_rate x ERRH1(p, j) of the residue whose w1 update is pending.
    std::array<HiddenRow, kWindow> coef;
    // w2(j, k) x ERRH2(j, k), the terms of hidden-1 unit j's error sum, where the vectors are too
    // narrow for the in-register transpose.
    std::array<HiddenRow, kLanes == 8 ? 0 : kHidden> terms;
};

void load_main(MainWork& work, const TrainerState& state) {
    for (int p = 0; p < kWinRows; ++p) {
        for (int f = 0; f < kFeatures; ++f) {
            pack(work.w1[p][f], state.weights.w1[p][f].data(), kHidden);
            pack(work.dw1[p][f], state.oldwei.dw1[p][f].data(), kHidden);
        }
    }
    for (int m = 0; m < kHiddenBias; ++m) {
        pack(work.w2[m], state.weights.w2[m].data(), kHidden);
        pack(work.dw2[m], state.oldwei.dw2[m].data(), kHidden);
    }
    for (int p = 0; p < kWindow; ++p) {
        pack(work.decay_w1[p], state.dcays.decay_w1[p].data(), kHidden);
    }
    for (int m = 0; m < kHidden; ++m) {
        pack(work.decay_w2[m], state.dcays.decay_w2[m].data(), kHidden);
    }
}

void store_main(const MainWork& work, TrainerState& state) {
    for (int p = 0; p < kWinRows; ++p) {
        for (int f = 0; f < kFeatures; ++f) {
            unpack(state.weights.w1[p][f].data(), work.w1[p][f], kHidden);
            unpack(state.oldwei.dw1[p][f].data(), work.dw1[p][f], kHidden);
        }
    }
    for (int m = 0; m < kHiddenBias; ++m) {
        unpack(state.weights.w2[m].data(), work.w2[m], kHidden);
        unpack(state.oldwei.dw2[m].data(), work.dw2[m], kHidden);
    }
}

// One window row of hidden layer 1: with kUpdate, every weight of the row first takes the
// pending change coef x xu + mu x its previous change; with kSum, each unit then adds
// input x weight x decay to its sum.
template <bool kUpdate, bool kSum>
[[gnu::always_inline]] inline void layer1_row(MainWork& work, int p, const double* xu,
                                              const double* xs, double mu, HiddenRow& acc) {
    const HiddenRow& coef = work.coef[p];
    const HiddenRow& decay = work.decay_w1[p];
    for (int f = 0; f < kFeatures; ++f) {
        HiddenRow& w = work.w1[p][f];
        HiddenRow& dw = work.dw1[p][f];
#pragma GCC unroll 13
        for (int b = 0; b < kHiddenBlocks; ++b) {
            Lanes weight = w[b];
            if constexpr (kUpdate) {
                const Lanes change = coef[b] * xu[f] + mu * dw[b];
                dw[b] = change;
                weight = weight + change;
                w[b] = weight;
            }
            if constexpr (kSum) {
                acc[b] = acc[b] + xs[f] * weight * decay[b];
            }
        }
    }
}

// The sweep over the window rows of w1: applies the pending update of residue `updated` (0 for
// none) and forms hidden layer 1 of residue `summed` (0 for none) from the window in inout.
void layer1(MainWork& work, TrainerState& state, int32_t updated, int32_t summed) {
    const double mu = state.learn.momentum;
    const Window wu = window_of(state, updated);
    const Window ws = window_of(state, summed);
    HiddenRow acc;
    for (Lanes& v : acc) {
        v = Lanes{};
    }
    const int from = updated == 0 ? ws.lo : summed == 0 ? wu.lo : std::min(wu.lo, ws.lo);
    const int to = updated == 0 ? ws.hi : summed == 0 ? wu.hi : std::max(wu.hi, ws.hi);
    for (int p = from; p <= to; ++p) {
        const double* xs = state.inout.win_inputs[p].data();
        if (wu.holds(p)) {
            const double* xu = window_features(state, updated, p);
            if (ws.holds(p)) {
                layer1_row<true, true>(work, p, xu, xs, mu, acc);
            } else {
                layer1_row<true, false>(work, p, xu, xs, mu, acc);
            }
        } else if (ws.holds(p)) {
            layer1_row<false, true>(work, p, xs, xs, mu, acc);
        }
    }
    if (summed == 0) {
        return;
    }
    const double bias_input = state.inout.bias_input();
    const double gain = state.learn.gain;
    const HiddenRow& bias = work.w1[kBiasRow][0];
    for (int b = 0; b < kHiddenBlocks; ++b) {
        const Lanes net = gain * (acc[b] + bias[b] * bias_input);
        for (int l = 0; l < kLanes && b * kLanes + l < kHidden; ++l) {
            state.neurons.hidden1[static_cast<std::size_t>(b * kLanes + l)] = std::tanh(net[l]);
        }
    }
}

// Hidden layer 2, the outputs and the vote of residue r, once hidden layer 1 is in place.
void upper_layers(const MainWork& work, TrainerState& state, int32_t r) {
    Neurons& neurons = state.neurons;
    const double gain = state.learn.gain;
    HiddenRow acc;
    for (Lanes& v : acc) {
        v = Lanes{};
    }
    for (int m = 0; m < kHidden; ++m) {
        const double h = neurons.hidden1[static_cast<std::size_t>(m)];
        const HiddenRow& w = work.w2[m];
        const HiddenRow& decay = work.decay_w2[m];
#pragma GCC unroll 13
        for (int b = 0; b < kHiddenBlocks; ++b) {
            acc[b] = acc[b] + h * w[b] * decay[b];
        }
    }
    const double h_bias = neurons.hidden1[kHiddenBias - 1];
    for (int b = 0; b < kHiddenBlocks; ++b) {
        const Lanes net = gain * (acc[b] + work.w2[kHiddenBias - 1][b] * h_bias);
        for (int l = 0; l < kLanes && b * kLanes + l < kHidden; ++l) {
            neurons.hidden2[static_cast<std::size_t>(b * kLanes + l)] = std::tanh(net[l]);
        }
    }

    const W3Array& w3 = state.pwei.w3;
    const auto& decay_w3 = state.dcays.decay_w3;
    const std::size_t row = static_cast<std::size_t>(r - 1);
    for (int32_t q = state.edges.out_first[row]; q <= state.edges.out_last[row]; ++q) {
        const std::size_t t = static_cast<std::size_t>(r - state.edges.out_centre + q - 1);
        std::array<double, kOutputs>& out = neurons.net_out[t];
        for (int k = 0; k < kOutputs; ++k) {
            double s = 0.0;
            for (int m = 0; m < kHidden; ++m) {
                s += neurons.hidden2[m] * w3[m][k] * decay_w3[m];
            }
            s += w3[kHiddenBias - 1][k] * neurons.hidden2[kHiddenBias - 1];
            out[k] = tfunc(state.learn, s);
        }
        state.filout.votes[t] += vote_value(out);
    }
}

#if QUOREL_LANES == 8
// Lane moves only: cols[c][i] = rows[i][c], for vectors of 8 lanes. Each shuffle picks lanes of
// (a, b) by index, 0-7 from a and 8-15 from b; GCC and clang spell the built-in differently.
#if defined(__clang__)
#define QUOREL_SHUFFLE(a, b, i0, i1, i2, i3, i4, i5, i6, i7) \
    __builtin_shufflevector(a, b, i0, i1, i2, i3, i4, i5, i6, i7)
#else
using LaneIndex = long long __attribute__((vector_size(kLanes * sizeof(long long))));
#define QUOREL_SHUFFLE(a, b, i0, i1, i2, i3, i4, i5, i6, i7) \
    __builtin_shuffle(a, b, LaneIndex{i0, i1, i2, i3, i4, i5, i6, i7})
#endif

[[gnu::always_inline]] inline void transpose(const Lanes (&rows)[kLanes], Lanes (&cols)[kLanes]) {
    Lanes t[kLanes];
    for (int i = 0; i < kLanes; i += 2) {
        t[i] = QUOREL_SHUFFLE(rows[i], rows[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[i + 1] = QUOREL_SHUFFLE(rows[i], rows[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    Lanes u[kLanes];
    for (int i = 0; i < kLanes; i += 4) {
        u[i] = QUOREL_SHUFFLE(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = QUOREL_SHUFFLE(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 2] = QUOREL_SHUFFLE(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 3] = QUOREL_SHUFFLE(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int c = 0; c < 4; ++c) {
        cols[c] = QUOREL_SHUFFLE(u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        cols[c + 4] = QUOREL_SHUFFLE(u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
#undef QUOREL_SHUFFLE

// Rows 8 jb .. 8 jb + kRows - 1 of w2 in one training step (8 lanes): for each row i and unit k the
// term w2(i, k) x ERRH2(i, k) with ERRH2(i, k) = BIRH2(k) x decay_w2(i, k), then the change
// learn_rate x ERRH2(i, k) x hidden1(i) + momentum x dw2(i, k). Leaves the sums over k of the
// rows' terms in `sum`, lane i for row 8 jb + i.
template <int kRows>
[[gnu::always_inline]] inline void w2_rows_step(MainWork& work, const HiddenRow& err2,
                                                const double* h1, int jb, double eta, double mu,
                                                Lanes& sum) {
    sum = Lanes{};
    for (int kb = 0; kb < kHiddenBlocks; ++kb) {
        Lanes terms[kLanes];
        for (int i = 0; i < kLanes; ++i) {
            if (i >= kRows) {
                terms[i] = Lanes{};
                continue;
            }
            const int row = jb * kLanes + i;
            Lanes& w = work.w2[row][kb];
            Lanes& dw = work.dw2[row][kb];
            const Lanes e = err2[kb] * work.decay_w2[row][kb];
            terms[i] = w * e;
            const Lanes change = eta * e * h1[row] + mu * dw;
            dw = change;
            w = w + change;
        }
        Lanes cols[kLanes];
        transpose(terms, cols);
        // The lanes past the last unit hold no term: adding their 0 could turn a sum of -0 to +0.
        const int units = std::min(kLanes, kHidden - kb * kLanes);
        for (int c = 0; c < units; ++c) {
            sum = sum + cols[c];
        }
    }
}
#endif

// The training step of the rows of w2 (not the bias row), leaving in `sums` the error sum of
// every hidden-1 unit: sum over k, ascending, of w2(j, k) x ERRH2(j, k) from the weights before
// the step. With 8 lanes the rows go eight at a time through the transpose; narrower vectors
// keep the terms in a table and add them up unit by unit.
void w2_rows(MainWork& work, const HiddenRow& err2, const double* h1, double eta, double mu,
             HiddenRow& sums) {
#if QUOREL_LANES == 8
    const int full_blocks = kHidden / kLanes;
    for (int jb = 0; jb < full_blocks; ++jb) {
        w2_rows_step<kLanes>(work, err2, h1, jb, eta, mu, sums[jb]);
    }
    w2_rows_step<kHidden % kLanes>(work, err2, h1, full_blocks, eta, mu, sums[full_blocks]);
#else
    for (int i = 0; i < kHidden; ++i) {
        HiddenRow& w = work.w2[i];
        HiddenRow& dw = work.dw2[i];
        for (int b = 0; b < kHiddenBlocks; ++b) {
            const Lanes e = err2[b] * work.decay_w2[i][b];
            work.terms[i][b] = w[b] * e;
            const Lanes change = eta * e * h1[i] + mu * dw[b];
            dw[b] = change;
            w[b] = w[b] + change;
        }
    }
    std::array<double, kHiddenBlocks * kLanes> sum{};
    for (int k = 0; k < kHidden; ++k) {
        for (int j = 0; j < kHidden; ++j) {
            sum[j] += work.terms[j][k / kLanes][k % kLanes];
        }
    }
    pack(sums, sum.data(), kHidden);
#endif
}

// The training step of residue r up to the window rows of w1: every error term (from the
// weights as they stood before the step), the changes of w3, w2 and the hidden-1 bias weights,
// and coef for the pending update of w1's window rows, which layer1 applies.
void main_errors(MainWork& work, TrainerState& state, int32_t r) {
    const double g = state.learn.gain;
    const double eta = state.learn.learn_rate;
    const double mu = state.learn.momentum;
    const auto& target = state.inout.win_targets;
    const auto& out = state.neurons.net_out[static_cast<std::size_t>(r - 1)];
    const auto& h1 = state.neurons.hidden1;
    const auto& h2 = state.neurons.hidden2;
    W3Array& w3 = state.pwei.w3;
    W3Array& dw3 = state.pwei.dw3;

    // Output error terms; then per hidden-2 unit its error term (w3 enters before it changes)
    // and the change of its output weights.
    std::array<double, kOutputs> BIRO2;
    for (int k = 0; k < kOutputs; ++k) {
        BIRO2[k] = g * (target[k] - out[k]) * (1.0 - out[k] * out[k]);
    }
    std::array<double, kHiddenBlocks * kLanes> BIRH2{};
    for (int m = 0; m < kHidden; ++m) {
        std::array<double, kOutputs> ERRO2_row;  // ERRO2 of this unit for each output
        for (int k = 0; k < kOutputs; ++k) {
            ERRO2_row[k] = BIRO2[k] * state.dcays.decay_w3[m];
        }
        double s = 0.0;
        for (int k = 0; k < kOutputs; ++k) {
            s += w3[m][k] * ERRO2_row[k];
        }
        BIRH2[m] = g * (1.0 - h2[m] * h2[m]) * s;
        for (int o = 0; o < kOutputs; ++o) {
            const double change = eta * ERRO2_row[o] * h2[m] + mu * dw3[m][o];
            dw3[m][o] = change;
            w3[m][o] += change;
        }
    }
    for (int o = 0; o < kOutputs; ++o) {
        const double change = eta * BIRO2[o] + mu * dw3[kHiddenBias - 1][o];
        dw3[kHiddenBias - 1][o] = change;
        w3[kHiddenBias - 1][o] += change;
    }

    // Rows of w2: the terms of the hidden-1 error sums from the weights before the change, then
    // the change of every weight; then the bias row.
    HiddenRow err2;
    pack(err2, BIRH2.data(), kHidden);
    HiddenRow sums;
    w2_rows(work, err2, h1.data(), eta, mu, sums);
    {
        HiddenRow& w = work.w2[kHiddenBias - 1];
        HiddenRow& dw = work.dw2[kHiddenBias - 1];
        for (int b = 0; b < kHiddenBlocks; ++b) {
            const Lanes change = eta * err2[b] + mu * dw[b];
            dw[b] = change;
            w[b] = w[b] + change;
        }
    }
    std::array<double, kHiddenBlocks * kLanes> sum;
    unpack(sum.data(), sums, kHidden);

    std::array<double, kHiddenBlocks * kLanes> BIRH1{};
    for (int j = 0; j < kHidden; ++j) {
        BIRH1[j] = g * (1.0 - h1[j] * h1[j]) * sum[j];
    }
    HiddenRow err1;
    pack(err1, BIRH1.data(), kHidden);

    const Window w = window_of(state, r);
    for (int p = w.lo; p <= w.hi; ++p) {
        for (int b = 0; b < kHiddenBlocks; ++b) {
            work.coef[p][b] = eta * (err1[b] * work.decay_w1[p][b]);
        }
    }
    HiddenRow& bias = work.w1[kBiasRow][0];
    HiddenRow& dbias = work.dw1[kBiasRow][0];
    for (int b = 0; b < kHiddenBlocks; ++b) {
        const Lanes change = eta * err1[b] + mu * dbias[b];
        dbias[b] = change;
        bias[b] = bias[b] + change;
    }
}

// ---- Filter network --------------------------------------------------------------------------

struct FilterWork {
    std::array<std::array<FiltRow, kOutputs>, kWinRows> fw1;
    std::array<std::array<FiltRow, kOutputs>, kWinRows> dfw1;
    std::array<FiltRow, kWindow> decay_fw1;
};

void load_filter(FilterWork& work, const TrainerState& state) {
    for (int p = 0; p < kWinRows; ++p) {
        for (int k = 0; k < kOutputs; ++k) {
            pack(work.fw1[p][k], state.filtwei.fw1[p][k].data(), kFiltHidden);
            pack(work.dfw1[p][k], state.ofiltwei.dfw1[p][k].data(), kFiltHidden);
        }
    }
    for (int p = 0; p < kWindow; ++p) {
        pack(work.decay_fw1[p], state.dcays.decay_fw1[p].data(), kFiltHidden);
    }
}

void store_filter(const FilterWork& work, TrainerState& state) {
    for (int p = 0; p < kWinRows; ++p) {
        for (int k = 0; k < kOutputs; ++k) {
            unpack(state.filtwei.fw1[p][k].data(), work.fw1[p][k], kFiltHidden);
            unpack(state.ofiltwei.dfw1[p][k].data(), work.dfw1[p][k], kFiltHidden);
        }
    }
}

// calcnetf(r) on the working copy.
void filter_forward(const FilterWork& work, TrainerState& state, int32_t r) {
    Neurons& neurons = state.neurons;
    const Window w = window_of(state, r);
    FiltRow acc;
    for (Lanes& v : acc) {
        v = Lanes{};
    }
    for (int p = w.lo; p <= w.hi; ++p) {
        const FiltRow& decay = work.decay_fw1[p];
        for (int k = 0; k < kOutputs; ++k) {
            const double x = neurons.filt_in[p][k];
            const FiltRow& weight = work.fw1[p][k];
            for (int b = 0; b < kFiltBlocks; ++b) {
                acc[b] = acc[b] + x * weight[b] * decay[b];
            }
        }
    }
    const double gain = state.learn.gain;
    for (int b = 0; b < kFiltBlocks; ++b) {
        const Lanes net = gain * (acc[b] + work.fw1[kBiasRow][0][b]);
        for (int l = 0; l < kLanes && b * kLanes + l < kFiltHidden; ++l) {
            neurons.filt_hidden[static_cast<std::size_t>(b * kLanes + l)] = std::tanh(net[l]);
        }
    }

    const FW2Array& fw2 = state.filtwei.fw2;
    const std::size_t row = static_cast<std::size_t>(r - 1);
    for (int32_t q = state.edges.out_first[row]; q <= state.edges.out_last[row]; ++q) {
        const std::size_t t = static_cast<std::size_t>(r - state.edges.out_centre + q - 1);
        for (int k = 0; k < kOutputs; ++k) {
            double s = 0.0;
            for (int m = 0; m < kFiltHidden; ++m) {
                s += neurons.filt_hidden[m] * fw2[m][k] * state.dcays.decay_fw2[m];
            }
            s += fw2[kFiltHiddenBias - 1][k] * neurons.filt_hidden[kFiltHiddenBias - 1];
            neurons.filt_out[k] = tfunc(state.learn, s);
        }
        state.filout.votes[t] += vote_value(neurons.filt_out);
    }
}

// backpropf(r) on the working copy.
void filter_step(FilterWork& work, TrainerState& state, int32_t r) {
    const double g = state.learn.gain;
    const double eta = state.learn.learn_rate;
    const double mu = state.learn.momentum;
    const Neurons& neurons = state.neurons;
    const auto& target = state.inout.win_targets;
    const auto& out = neurons.filt_out;
    const auto& hidden = neurons.filt_hidden;
    FW2Array& fw2 = state.filtwei.fw2;
    FW2Array& dfw2 = state.ofiltwei.dfw2;

    std::array<double, kOutputs> BIRO2;
    for (int k = 0; k < kOutputs; ++k) {
        BIRO2[k] = g * (target[k] - out[k]) * (1.0 - out[k] * out[k]);
    }
    std::array<double, kFiltBlocks * kLanes> BIRH1{};
    for (int j = 0; j < kFiltHidden; ++j) {
        std::array<double, kOutputs> ERRO2_row;  // ERRO2 of this unit for each output
        for (int k = 0; k < kOutputs; ++k) {
            ERRO2_row[k] = BIRO2[k] * state.dcays.decay_fw2[j];
        }
        double s = 0.0;
        for (int k = 0; k < kOutputs; ++k) {
            s += fw2[j][k] * ERRO2_row[k];
        }
        BIRH1[j] = g * (1.0 - hidden[j] * hidden[j]) * s;
        // fw2(j, .) has entered the error term; its change depends on nothing that follows.
        for (int k = 0; k < kOutputs; ++k) {
            const double change = eta * ERRO2_row[k] * hidden[j] + mu * dfw2[j][k];
            dfw2[j][k] = change;
            fw2[j][k] += change;
        }
    }
    for (int k = 0; k < kOutputs; ++k) {
        const double change = eta * BIRO2[k] + mu * dfw2[kFiltHiddenBias - 1][k];
        dfw2[kFiltHiddenBias - 1][k] = change;
        fw2[kFiltHiddenBias - 1][k] += change;
    }

    FiltRow err1;
    pack(err1, BIRH1.data(), kFiltHidden);
    const Window w = window_of(state, r);
    for (int p = w.lo; p <= w.hi; ++p) {
        FiltRow coef;
        for (int b = 0; b < kFiltBlocks; ++b) {
            coef[b] = eta * (err1[b] * work.decay_fw1[p][b]);
        }
        for (int k = 0; k < kOutputs; ++k) {
            const double x = neurons.filt_in[p][k];
            FiltRow& weight = work.fw1[p][k];
            FiltRow& previous = work.dfw1[p][k];
            for (int b = 0; b < kFiltBlocks; ++b) {
                const Lanes change = coef[b] * x + mu * previous[b];
                previous[b] = change;
                weight[b] = weight[b] + change;
            }
        }
    }
    FiltRow& bias = work.fw1[kBiasRow][0];
    FiltRow& dbias = work.dfw1[kBiasRow][0];
    for (int b = 0; b < kFiltBlocks; ++b) {
        const Lanes change = eta * err1[b] + mu * dbias[b];
        dbias[b] = change;
        bias[b] = bias[b] + change;
    }
}

}  // namespace

int pass_lanes() {
    return kLanes;
}

void train_pass(TrainerState& state, int32_t first, int32_t last) {
    if (first > last) {
        return;
    }
    auto work = std::make_unique<MainWork>();
    load_main(*work, state);
    readwin(state.edges, state.filin, state.inout, first);
    layer1(*work, state, 0, first);
    upper_layers(*work, state, first);
    for (int32_t r = first; r <= last; ++r) {
        main_errors(*work, state, r);
        const int32_t next = r < last ? r + 1 : 0;
        if (next != 0) {
            readwin(state.edges, state.filin, state.inout, next);
        }
        layer1(*work, state, r, next);
        if (next != 0) {
            upper_layers(*work, state, next);
        }
        if (state.stop_requested()) {
            break;
        }
    }
    store_main(*work, state);
}

void predict_pass(TrainerState& state, int32_t first, int32_t last) {
    if (first > last) {
        return;
    }
    auto work = std::make_unique<MainWork>();
    load_main(*work, state);
    for (int32_t r = first; r <= last; ++r) {
        readwin(state.edges, state.filin, state.inout, r);
        layer1(*work, state, 0, r);
        upper_layers(*work, state, r);
        if (state.stop_requested()) {
            break;
        }
    }
}

void train_pass_filter(TrainerState& state, int32_t first, int32_t last) {
    if (first > last) {
        return;
    }
    auto work = std::make_unique<FilterWork>();
    load_filter(*work, state);
    for (int32_t r = first; r <= last; ++r) {
        readwinf(state.edges, state.filin, state.neurons, state.inout, r);
        filter_forward(*work, state, r);
        filter_step(*work, state, r);
        if (state.stop_requested()) {
            break;
        }
    }
    store_filter(*work, state);
}

void predict_pass_filter(TrainerState& state, int32_t first, int32_t last) {
    if (first > last) {
        return;
    }
    auto work = std::make_unique<FilterWork>();
    load_filter(*work, state);
    for (int32_t r = first; r <= last; ++r) {
        readwinf(state.edges, state.filin, state.neurons, state.inout, r);
        filter_forward(*work, state, r);
        if (state.stop_requested()) {
            break;
        }
    }
}

bool test_held_out() {
    const char* value = std::getenv(kHoldOutTestVariable);
    if (value == nullptr || std::string(value).empty() || std::string(value) == "0") {
        return false;
    }
    if (std::string(value) != "1") {
        stop_run(FreeLine()
                     .text(std::string(kHoldOutTestVariable) +
                           " must be 1 (test proteins held out of training) or 0, not \"" + value +
                           "\"")
                     .str() +
                 "\n");
    }
    return true;
}

}  // namespace quorel
