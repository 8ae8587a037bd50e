#include "quorel/main_steps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "quorel/forward.h"

// Training fuses two residues: the update of w1 for residue r is applied in the same sweep over
// w1 that forms the first-layer sums of residue r + 1. The sweep changes each weight before the
// sum reads it, so every sum sees exactly the weights the plain order (backprop(r), then
// calcnet(r + 1)) gives it, and w1 and dw1 are read and written once per residue instead of
// twice.

namespace quorel::pass {

namespace {

// One window row of hidden layer 1 for the n vectors from lo (kN of them when kN > 0): with
// kUpdate, every weight first takes the pending change coef x xu + mu x its previous change;
// with kSum, each unit then adds input x weight x decay to its sum.
template <int kN, bool kUpdate, bool kSum>
[[gnu::always_inline]] inline void layer1_row(MainWork& work, int p, const double* xu,
                                              const double* xs, double mu, Span span,
                                              Lanes* acc) {
    const int count = kN > 0 ? kN : span.blocks();
    const Lanes* coef = work.coef.row(p, span);
    const Lanes* decay = work.decay_w1[p].data() + span.lo;
    Lanes* w = work.w1.row(w1_row(p, 0), span);
    Lanes* dw = work.dw1.row(w1_row(p, 0), span);
    for (int f = 0; f < kFeatures; ++f, w += count, dw += count) {
#pragma GCC unroll 13
        for (int b = 0; b < count; ++b) {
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

// Step A for the units of `span`: the sweep over the window rows of w1 applies the pending
// update of residue `updated` (0 for none) and forms hidden layer 1 of residue `summed` (0 for
// none). kN > 0 fixes the number of vectors, so that the sums stay in registers.
template <int kN>
void layer1(MainWork& work, TrainerState& state, double bias_input, int32_t updated,
            int32_t summed, Span span) {
    const double mu = state.training.learn.momentum;
    const Window wu = window_of(state.data, updated);
    const Window ws = window_of(state.data, summed);
    const int lo = span.lo;
    const int n = span.blocks();
    std::array<Lanes, (kN > 0 ? kN : kHiddenBlocks)> acc;
    for (Lanes& v : acc) {
        v = Lanes{};
    }
    const int from = updated == 0 ? ws.lo : summed == 0 ? wu.lo : std::min(wu.lo, ws.lo);
    const int to = updated == 0 ? ws.hi : summed == 0 ? wu.hi : std::max(wu.hi, ws.hi);
    for (int p = from; p <= to; ++p) {
        if (wu.holds(p)) {
            const double* xu = window_features(state.data, updated, p);
            if (ws.holds(p)) {
                const double* xs = window_features(state.data, summed, p);
                layer1_row<kN, true, true>(work, p, xu, xs, mu, span, acc.data());
            } else {
                layer1_row<kN, true, false>(work, p, xu, xu, mu, span, acc.data());
            }
        } else if (ws.holds(p)) {
            const double* xs = window_features(state.data, summed, p);
            layer1_row<kN, false, true>(work, p, xs, xs, mu, span, acc.data());
        }
    }
    if (summed == 0) {
        return;
    }
    const double gain = state.networks.gain;
    const Lanes* bias = work.w1.row(w1_row(kBiasRow, 0), span);
    // kN, not n, when it is fixed: a loop of unknown length over the sums would keep them in
    // memory for the whole sweep.
    for (int b = 0; b < (kN > 0 ? kN : n); ++b) {
        const Lanes net = gain * (acc[b] + bias[b] * bias_input);
        const int unit = (lo + b) * kLanes;
        for (int l = 0; l < kLanes && unit + l < kHidden; ++l) {
            state.values.neurons.hidden1[static_cast<std::size_t>(unit + l)] = std::tanh(net[l]);
        }
    }
}

// Step B for the units of `span`: hidden layer 2 from hidden layer 1.
template <int kN>
void layer2(const MainWork& work, const HiddenRows& w2, const Activations& h1,
            TrainerState& state, Span span) {
    Neurons& neurons = state.values.neurons;
    const double gain = state.networks.gain;
    const int lo = span.lo;
    const int count = kN > 0 ? kN : span.blocks();
    std::array<Lanes, (kN > 0 ? kN : kHiddenBlocks)> acc;
    for (Lanes& v : acc) {
        v = Lanes{};
    }
    for (int m = 0; m < kHidden; ++m) {
        const double h = h1[static_cast<std::size_t>(m)];
        const Lanes* w = w2[m].data() + lo;
        const Lanes* decay = work.decay_w2[m].data() + lo;
#pragma GCC unroll 13
        for (int b = 0; b < count; ++b) {
            acc[b] = acc[b] + h * w[b] * decay[b];
        }
    }
    const double h_bias = h1[kHiddenBias - 1];
    const Lanes* bias = w2[kHiddenBias - 1].data() + lo;
    for (int b = 0; b < count; ++b) {
        const Lanes net = gain * (acc[b] + bias[b] * h_bias);
        const int unit = (lo + b) * kLanes;
        for (int l = 0; l < kLanes && unit + l < kHidden; ++l) {
            neurons.hidden2[static_cast<std::size_t>(unit + l)] = std::tanh(net[l]);
        }
    }
}

template <std::size_t... kN>
constexpr std::array<Layer1Step, sizeof...(kN)> layer1_steps(std::index_sequence<kN...>) {
    return {&layer1<static_cast<int>(kN)>...};
}

template <std::size_t... kN>
constexpr std::array<Layer2Step, sizeof...(kN)> layer2_steps(std::index_sequence<kN...>) {
    return {&layer2<static_cast<int>(kN)>...};
}

constexpr std::size_t kFixedSteps = kLanes == 8 ? kHiddenBlocks + 1 : 1;
constexpr auto kLayer1Steps = layer1_steps(std::make_index_sequence<kFixedSteps>());
constexpr auto kLayer2Steps = layer2_steps(std::make_index_sequence<kFixedSteps>());

template <class Steps>
auto step_for(const Steps& steps, Span span) {
    const std::size_t n = static_cast<std::size_t>(span.blocks());
    return n < steps.size() ? steps[n] : steps[0];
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
[[gnu::always_inline]] inline void w2_rows_step(MemberWeights& own, const DecayRows& decay_w2,
                                                const HiddenRow& err2, const double* h1, int jb,
                                                double eta, double mu, Lanes& sum) {
    sum = Lanes{};
    for (int kb = 0; kb < kHiddenBlocks; ++kb) {
        Lanes terms[kLanes];
        for (int i = 0; i < kLanes; ++i) {
            if (i >= kRows) {
                terms[i] = Lanes{};
                continue;
            }
            const int row = jb * kLanes + i;
            Lanes& w = own.w2[row][kb];
            Lanes& dw = own.dw2[row][kb];
            const Lanes e = err2[kb] * decay_w2[row][kb];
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

// The training step of the rows of w2 of `span`'s units (not the bias row), leaving in `sums`
// the error sum of each of them: sum over k, ascending, of w2(j, k) x ERRH2(j, k) from the
// weights before the step. With 8 lanes the rows go eight at a time through the transpose;
// narrower vectors add up each row's terms one after another.
void w2_rows(MemberWeights& own, const DecayRows& decay_w2, const HiddenRow& err2,
             const double* h1, double eta, double mu, Span span, HiddenRow& sums) {
#if QUOREL_LANES == 8
    for (int jb = span.lo; jb < span.hi; ++jb) {
        if (jb < kFullRowBlocks) {
            w2_rows_step<kLanes>(own, decay_w2, err2, h1, jb, eta, mu, sums[jb]);
        } else {
            w2_rows_step<kHidden % kLanes>(own, decay_w2, err2, h1, jb, eta, mu, sums[jb]);
        }
    }
#else
    std::array<double, kHiddenBlocks * kLanes> sum{};
    for (int i = span.first_unit(); i < span.end_unit(); ++i) {
        HiddenRow& w = own.w2[i];
        HiddenRow& dw = own.dw2[i];
        HiddenRow terms;
        for (int b = 0; b < kHiddenBlocks; ++b) {
            const Lanes e = err2[b] * decay_w2[i][b];
            terms[b] = w[b] * e;
            const Lanes change = eta * e * h1[i] + mu * dw[b];
            dw[b] = change;
            w[b] = w[b] + change;
        }
        for (int k = 0; k < kHidden; ++k) {
            sum[i] += terms[k / kLanes][k % kLanes];
        }
    }
    for (int b = span.lo; b < span.hi; ++b) {
        for (int l = 0; l < kLanes; ++l) {
            sums[b][l] = sum[b * kLanes + l];
        }
    }
#endif
}

}  // namespace

Layer1Step layer1_step_for(Span span) {
    return step_for(kLayer1Steps, span);
}

Layer2Step layer2_step_for(Span span) {
    return step_for(kLayer2Steps, span);
}

void outputs(TrainerState& state, const W3Array& w3, int32_t r, bool record,
             std::array<double, kOutputs>& out) {
    const Neurons& neurons = state.values.neurons;
    const auto& decay_w3 = state.networks.dcays.decay_w3;
    const std::size_t row = static_cast<std::size_t>(r - 1);
    for (int32_t q = state.data.edges.out_first[row]; q <= state.data.edges.out_last[row]; ++q) {
        const std::size_t t = static_cast<std::size_t>(r - state.data.edges.out_centre + q - 1);
        for (int k = 0; k < kOutputs; ++k) {
            double s = 0.0;
            for (int m = 0; m < kHidden; ++m) {
                s += neurons.hidden2[m] * w3[m][k] * decay_w3[m];
            }
            s += w3[kHiddenBias - 1][k] * neurons.hidden2[kHiddenBias - 1];
            out[k] = tfunc(state.networks.gain, s);
        }
        if (record) {
            state.values.neurons.net_out[t] = out;
            state.values.filout.votes[t] += vote_value(out);
        }
    }
}

void main_errors(MainWork& work, MemberWeights& own, TrainerState& state, int32_t r,
                 const std::array<double, kOutputs>& out, const Activations& h1, Span span,
                 StepTerms& step) {
    const double g = state.networks.gain;
    const double eta = state.training.learn.learn_rate;
    const double mu = state.training.learn.momentum;
    const auto& target = targets_of(state.data, r);
    const auto& h2 = state.values.neurons.hidden2;
    const auto& decay_w3 = state.networks.dcays.decay_w3;

    // Output error terms; the error term of every hidden-2 unit (w3 enters before it changes).
    for (int k = 0; k < kOutputs; ++k) {
        step.BIRO2[k] = g * (target[k] - out[k]) * (1.0 - out[k] * out[k]);
    }
    std::array<double, kHiddenBlocks * kLanes> BIRH2{};
    for (int m = 0; m < kHidden; ++m) {
        std::array<double, kOutputs> ERRO2_row;  // ERRO2 of this unit for each output
        for (int k = 0; k < kOutputs; ++k) {
            ERRO2_row[k] = step.BIRO2[k] * decay_w3[m];
        }
        double s = 0.0;
        for (int k = 0; k < kOutputs; ++k) {
            s += own.w3[m][k] * ERRO2_row[k];
        }
        BIRH2[m] = g * (1.0 - h2[m] * h2[m]) * s;
    }
    pack(step.err2, BIRH2.data(), kHidden);

    // Rows of w2: the terms of the hidden-1 error sums from the weights before the change, then
    // the change of every weight; then the span's columns of the other rows and of the bias row.
    HiddenRow sums;
    w2_rows(own, work.decay_w2, step.err2, h1.data(), eta, mu, span, sums);
    for (int i = 0; i < kHidden; ++i) {
        if (i == span.first_unit()) {
            i = span.end_unit() - 1;
            continue;
        }
        for (int b = span.lo; b < span.hi; ++b) {
            Lanes& w = own.w2[i][b];
            Lanes& dw = own.dw2[i][b];
            const Lanes e = step.err2[b] * work.decay_w2[i][b];
            const Lanes change = eta * e * h1[i] + mu * dw;
            dw = change;
            w = w + change;
        }
    }
    {
        HiddenRow& w = own.w2[kHiddenBias - 1];
        HiddenRow& dw = own.dw2[kHiddenBias - 1];
        for (int b = span.lo; b < span.hi; ++b) {
            const Lanes change = eta * step.err2[b] + mu * dw[b];
            dw[b] = change;
            w[b] = w[b] + change;
        }
    }

    // w3, all of it: nothing reads it before the outputs of the next residue.
    for (int m = 0; m < kHidden; ++m) {
        for (int o = 0; o < kOutputs; ++o) {
            const double erro2 = step.BIRO2[o] * decay_w3[m];
            const double change = eta * erro2 * h2[m] + mu * own.dw3[m][o];
            own.dw3[m][o] = change;
            own.w3[m][o] += change;
        }
    }
    for (int o = 0; o < kOutputs; ++o) {
        const double change = eta * step.BIRO2[o] + mu * own.dw3[kHiddenBias - 1][o];
        own.dw3[kHiddenBias - 1][o] = change;
        own.w3[kHiddenBias - 1][o] += change;
    }

    HiddenRow err1;
    for (int b = span.lo; b < span.hi; ++b) {
        err1[b] = Lanes{};
        for (int l = 0; l < kLanes && b * kLanes + l < kHidden; ++l) {
            const int j = b * kLanes + l;
            err1[b][l] = g * (1.0 - h1[j] * h1[j]) * sums[b][l];
        }
    }

    const Window w = window_of(state.data, r);
    for (int p = w.lo; p <= w.hi; ++p) {
        for (int b = span.lo; b < span.hi; ++b) {
            work.coef.row(p, span)[b - span.lo] = eta * (err1[b] * work.decay_w1[p][b]);
        }
    }
    Lanes* bias = work.w1.row(w1_row(kBiasRow, 0), span);
    Lanes* dbias = work.dw1.row(w1_row(kBiasRow, 0), span);
    for (int b = 0; b < span.blocks(); ++b) {
        const Lanes change = eta * err1[span.lo + b] + mu * dbias[b];
        dbias[b] = change;
        bias[b] = bias[b] + change;
    }
}

}  // namespace quorel::pass
