#include "quorel/passes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "common/freeformat.h"
#include "common/stop.h"
#include "quorel/forward.h"
#include "quorel/lanes.h"
#include "quorel/threads.h"
#include "quorel/windows.h"

// The passes run the kernels on a working copy of the weights in which every row of units is
// padded to whole vectors (lanes.h): one vector operation then does the same step for kLanes units,
// and every unit's sum still runs over its own terms in their own order from +0.0. The lanes
// past the last unit hold 0 in every weight, previous change and decay factor, so they compute
// 0 and are never copied back. Each pass copies the weights in at its start and out at its end;
// between the two nothing is allocated per residue (threads, when there are several, start once
// per stretch of residues) and nothing but the working copy holds w1, dw1, w2, dw2 (or fw1, dfw1
// for the filter).
//
// Training fuses two residues: the update of w1 for residue r is applied in the same sweep over
// w1 that forms the first-layer sums of residue r + 1. The sweep changes each weight before the
// sum reads it, so every sum sees exactly the weights the plain order (backprop(r), then
// calcnet(r + 1)) gives it, and w1 and dw1 are read and written once per residue instead of
// twice.

namespace quorel {

using secstruct::FreeLine;
using secstruct::stop_run;

namespace {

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

Window window_of(const TrainerState& state, int32_t r) {
    if (r == 0) {
        return {};
    }
    const std::size_t row = static_cast<std::size_t>(r - 1);
    return {state.edges.win_first[row] - 1, state.edges.win_last[row] - 1};
}

// Features of window row p (0-based) of residue r, straight from the feature store: the values
// readwin copies into inout.
const double* window_features(const TrainerState& state, int32_t r, int p) {
    const int32_t s = r - state.edges.win_centre + p;  // 0-based row of the residue at p
    return state.filin.rows[static_cast<std::size_t>(s)].features.data();
}

// The targets readwin copies into inout for residue r: those of its output window's residue.
const std::array<double, kOutputs>& targets_of(const TrainerState& state, int32_t r) {
    const std::size_t row = static_cast<std::size_t>(r - 1);
    std::size_t t = row;
    for (int32_t q = state.edges.out_first[row]; q <= state.edges.out_last[row]; ++q) {
        t = static_cast<std::size_t>(r - state.edges.out_centre + q - 1);
    }
    return state.filin.rows[t].class_targets;
}

// ---- Main network ----------------------------------------------------------------------------
//
// With several threads (state.threads) each thread owns a contiguous span of the hidden units,
// the same span in both hidden layers: the columns j of w1/dw1 and coef (kept thread by thread,
// SpanRows), and hidden1(j), hidden2(k). Steps B to D read w2 by columns (the sums of hidden
// unit k) and by rows (the error sum of hidden-1 unit j), so each thread keeps a copy of its own
// of w2, dw2, w3 and dw3, and updates in it every weight it reads: the rows of its hidden-1
// units, the columns of its hidden-2 units (and of the bias row), and all of w3. Where two
// threads update the same weight they compute the same operations on the same values, so the
// copies agree bit for bit, and no line of them moves between cores. At the end of a stretch
// each thread writes its rows and bias columns back. One residue is four steps, two of them
// behind a barrier:
//   A  the w1 sweep of its units: the pending update of the residue before, then the sums and
//      hidden1 of its units for this residue;                                        barrier
//   B  its copy of hidden1; the sums of its hidden-2 units over all rows of w2, hidden2 of its
//      units;                                                                         barrier
//   C  the outputs (every thread computes them, member 0 records them and the vote) and the
//      error terms of both output and hidden-2 units;
//   D  the change of its copy of w2 (the rows of its hidden-1 units with their error sums, and
//      the columns of its hidden-2 units) and of w3, coef and the bias weights of its hidden-1
//      units.
// Every value is written by one thread and read by another only across a barrier (hidden2 is
// read in C and D before any thread can reach B of the next residue; hidden1 is read in D from
// the copy taken in B), and every unit's sums run over their terms in the order of the
// one-thread code, so any count gives the same bits.

// The hidden units of one thread: the vectors lo .. hi - 1 of a row.
struct Span {
    int lo = 0;
    int hi = kHiddenBlocks;
    int blocks() const { return hi - lo; }
    int first_unit() const { return lo * kLanes; }
    int end_unit() const { return std::min(hi * kLanes, kHidden); }
};

// Member `member` of `count` takes a contiguous share of the 64-byte lines of units; member 0,
// which also does the team's bookkeeping, takes the smaller share when they differ.
Span span_of(int member, int count) {
    return {kHiddenGrains * member / count * kGrain, kHiddenGrains * (member + 1) / count * kGrain};
}

// Rows of vectors of hidden units kept thread by thread: every row's vectors of the first
// member's span, then every row's vectors of the next member's span, and so on, so that each
// member's share is one stretch of memory of its own (no 64-byte line, and no pair of lines that
// the processor fetches together, holds values of two members), which stays in its own core's
// cache. With one member (the span of all vectors) this is the plain layout, row after row.
template <int kRows>
struct SpanRows {
    std::array<Lanes, kRows * kHiddenBlocks> lanes;

    // The vectors of `span` in row `row`, for the layout of the team that `span` belongs to.
    Lanes* row(int row, Span span) { return lanes.data() + kRows * span.lo + row * span.blocks(); }
    const Lanes* row(int row, Span span) const {
        return lanes.data() + kRows * span.lo + row * span.blocks();
    }

    // Row `row` packed from `units` values, for a team of `count`.
    void pack_row(int row, const double* values, int units, int count) {
        HiddenRow whole;
        pack(whole, values, units);
        for (int member = 0; member < count; ++member) {
            const Span span = span_of(member, count);
            std::copy(whole.begin() + span.lo, whole.begin() + span.hi, this->row(row, span));
        }
    }
    void unpack_row(double* values, int row, int units, int count) const {
        HiddenRow whole;
        gather(whole, row, count);
        unpack(values, whole, units);
    }

    // From the layout of a team of `from` to that of a team of `to`.
    void change_team(int from, int to) {
        if (from == to) {
            return;
        }
        const auto before = std::make_unique<SpanRows>(*this);
        for (int r = 0; r < kRows; ++r) {
            HiddenRow whole;
            before->gather(whole, r, from);
            for (int member = 0; member < to; ++member) {
                const Span span = span_of(member, to);
                std::copy(whole.begin() + span.lo, whole.begin() + span.hi, row(r, span));
            }
        }
    }

  private:
    void gather(HiddenRow& whole, int row, int count) const {
        for (int member = 0; member < count; ++member) {
            const Span span = span_of(member, count);
            std::copy_n(this->row(row, span), span.blocks(), whole.begin() + span.lo);
        }
    }
};

constexpr int w1_row(int p, int f) {
    return p * kFeatures + f;
}

using HiddenRows = std::array<HiddenRow, kHiddenBias>;
using Activations = std::array<double, kHiddenBias>;
using DecayRows = std::array<HiddenRow, kHidden>;

struct MainWork {
    // w1, dw1 and coef in the layout of a team of `team` members.
    SpanRows<kWinRows * kFeatures> w1;
    SpanRows<kWinRows * kFeatures> dw1;
    HiddenRows w2;
    HiddenRows dw2;
    std::array<HiddenRow, kWindow> decay_w1;
    DecayRows decay_w2;
    // learn_rate x ERRH1(p, j) of the residue whose w1 update is pending.
    SpanRows<kWindow> coef;
    int team = 1;
};

// Lays out w1 and dw1 for a team of `team` members (coef holds nothing between two stretches).
void change_team(MainWork& work, int team) {
    work.w1.change_team(work.team, team);
    work.dw1.change_team(work.team, team);
    work.team = team;
}

void load_main(MainWork& work, const TrainerState& state, int team) {
    work.team = team;
    for (int p = 0; p < kWinRows; ++p) {
        for (int f = 0; f < kFeatures; ++f) {
            work.w1.pack_row(w1_row(p, f), state.weights.w1[p][f].data(), kHidden, team);
            work.dw1.pack_row(w1_row(p, f), state.oldwei.dw1[p][f].data(), kHidden, team);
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
            work.w1.unpack_row(state.weights.w1[p][f].data(), w1_row(p, f), kHidden, work.team);
            work.dw1.unpack_row(state.oldwei.dw1[p][f].data(), w1_row(p, f), kHidden, work.team);
        }
    }
    for (int m = 0; m < kHiddenBias; ++m) {
        unpack(state.weights.w2[m].data(), work.w2[m], kHidden);
        unpack(state.oldwei.dw2[m].data(), work.dw2[m], kHidden);
    }
}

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
    const double mu = state.learn.momentum;
    const Window wu = window_of(state, updated);
    const Window ws = window_of(state, summed);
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
            const double* xu = window_features(state, updated, p);
            if (ws.holds(p)) {
                const double* xs = window_features(state, summed, p);
                layer1_row<kN, true, true>(work, p, xu, xs, mu, span, acc.data());
            } else {
                layer1_row<kN, true, false>(work, p, xu, xu, mu, span, acc.data());
            }
        } else if (ws.holds(p)) {
            const double* xs = window_features(state, summed, p);
            layer1_row<kN, false, true>(work, p, xs, xs, mu, span, acc.data());
        }
    }
    if (summed == 0) {
        return;
    }
    const double gain = state.learn.gain;
    const Lanes* bias = work.w1.row(w1_row(kBiasRow, 0), span);
    // kN, not n, when it is fixed: a loop of unknown length over the sums would keep them in
    // memory for the whole sweep.
    for (int b = 0; b < (kN > 0 ? kN : n); ++b) {
        const Lanes net = gain * (acc[b] + bias[b] * bias_input);
        const int unit = (lo + b) * kLanes;
        for (int l = 0; l < kLanes && unit + l < kHidden; ++l) {
            state.neurons.hidden1[static_cast<std::size_t>(unit + l)] = std::tanh(net[l]);
        }
    }
}

// Step B for the units of `span`: hidden layer 2 from hidden layer 1.
template <int kN>
void layer2(const MainWork& work, const HiddenRows& w2, const Activations& h1,
            TrainerState& state, Span span) {
    Neurons& neurons = state.neurons;
    const double gain = state.learn.gain;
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

// Steps A and B for any span: with 8 lanes a version for each number of vectors (up to 13),
// which keeps the sums in registers; narrower vectors take the one general version.
using Layer1Step = void (*)(MainWork&, TrainerState&, double, int32_t, int32_t, Span);
using Layer2Step = void (*)(const MainWork&, const HiddenRows&, const Activations&, TrainerState&,
                            Span);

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

// The weights of steps B to D as one member reads and changes them: w2 and dw2 (padded), w3
// and dw3. Member 0 and every member of a forward pass use the pass's own (MainWork and the
// state); the other members of a training pass a copy of their own (WeightsCopy).
struct MemberWeights {
    HiddenRows& w2;
    HiddenRows& dw2;
    W3Array& w3;
    W3Array& dw3;
};

struct WeightsCopy {
    HiddenRows w2;
    HiddenRows dw2;
    W3Array w3;
    W3Array dw3;
};

// Step C: the outputs of residue r from hidden layer 2. Member 0 (`record`) stores them in
// net_out and adds the vote; every member gets them in `out`.
void outputs(TrainerState& state, const W3Array& w3, int32_t r, bool record,
             std::array<double, kOutputs>& out) {
    const Neurons& neurons = state.neurons;
    const auto& decay_w3 = state.dcays.decay_w3;
    const std::size_t row = static_cast<std::size_t>(r - 1);
    for (int32_t q = state.edges.out_first[row]; q <= state.edges.out_last[row]; ++q) {
        const std::size_t t = static_cast<std::size_t>(r - state.edges.out_centre + q - 1);
        for (int k = 0; k < kOutputs; ++k) {
            double s = 0.0;
            for (int m = 0; m < kHidden; ++m) {
                s += neurons.hidden2[m] * w3[m][k] * decay_w3[m];
            }
            s += w3[kHiddenBias - 1][k] * neurons.hidden2[kHiddenBias - 1];
            out[k] = tfunc(state.learn, s);
        }
        if (record) {
            state.neurons.net_out[t] = out;
            state.filout.votes[t] += vote_value(out);
        }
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

// What one member keeps of the training step of a residue: the output error terms and, packed,
// the error terms of all hidden-2 units.
struct StepTerms {
    std::array<double, kOutputs> BIRO2{};
    HiddenRow err2{};
};

// Steps C and D of the training step of residue r for the units of `span`, with `out` the
// outputs of step C and `h1` hidden layer 1: every error term from the weights as they stood
// before the step; in the member's weights the change of the rows of w2 of the span's hidden-1
// units, of the other rows' columns of its hidden-2 units and of those columns of w2's bias row,
// then of all of w3; the change of the span's hidden-1 bias weights, and coef for the pending
// update of w1's window rows, which step A applies.
void main_errors(MainWork& work, MemberWeights& own, TrainerState& state, int32_t r,
                 const std::array<double, kOutputs>& out, const Activations& h1, Span span,
                 StepTerms& step) {
    const double g = state.learn.gain;
    const double eta = state.learn.learn_rate;
    const double mu = state.learn.momentum;
    const auto& target = targets_of(state, r);
    const auto& h2 = state.neurons.hidden2;
    const auto& decay_w3 = state.dcays.decay_w3;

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

    const Window w = window_of(state, r);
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

// What the members of a pass share besides the state.
struct MainTeam {
    MainWork& work;
    TrainerState& state;
    double bias_input;
    // Member 0 sets it, before a barrier, when a stop has been asked for; the residue in hand is
    // then the last.
    bool stop = false;
};

// One member's part of a pass over residues first..last: training steps with `train`, forward
// passes otherwise. Member 0 also fills inout (readwin), records the outputs and votes and
// watches for a stop.
void main_member(MainTeam& team, int member, int count, Barrier& barrier, int32_t first,
                 int32_t last, bool train) {
    MainWork& work = team.work;
    TrainerState& state = team.state;
    if (count != work.team) {
        change_team(work, count);  // a team that could not start: member 0 alone
    }
    const Span span = span_of(member, count);
    const bool lead = member == 0;
    const Layer1Step layer1_step = step_for(kLayer1Steps, span);
    const Layer2Step layer2_step = step_for(kLayer2Steps, span);
    // Taken before the first barrier: member 0 changes the pass's weights only after it.
    const bool copy = train && !lead;
    const auto own_copy = copy ? std::make_unique<WeightsCopy>(
                                     WeightsCopy{work.w2, work.dw2, state.pwei.w3, state.pwei.dw3})
                               : nullptr;
    MemberWeights own = copy ? MemberWeights{own_copy->w2, own_copy->dw2, own_copy->w3,
                                             own_copy->dw3}
                             : MemberWeights{work.w2, work.dw2, state.pwei.w3, state.pwei.dw3};
    StepTerms step;
    std::array<double, kOutputs> out{};
    Activations h1;

    // The forward pass of the first residue.
    if (lead) {
        readwin(state.edges, state.filin, state.inout, first);
    }
    layer1_step(work, state, team.bias_input, 0, first, span);
    barrier.arrive_and_wait(member);
    h1 = state.neurons.hidden1;
    layer2_step(work, own.w2, h1, state, span);
    if (lead && state.stop_requested()) {
        team.stop = true;  // written only then: the others read this line at every residue
    }
    barrier.arrive_and_wait(member);

    for (int32_t r = first;;) {
        outputs(state, own.w3, r, lead, out);
        if (train) {
            main_errors(work, own, state, r, out, h1, span, step);
        }
        const int32_t next = r < last && !team.stop ? r + 1 : 0;
        if (lead && next != 0) {
            readwin(state.edges, state.filin, state.inout, next);
        }
        if (train || next != 0) {
            layer1_step(work, state, team.bias_input, train ? r : 0, next, span);
        }
        if (next == 0) {
            if (copy) {
                // Every member is done with the pass's weights: the rows and bias columns of
                // this member's units go back.
                barrier.arrive_and_wait(member);
                for (int i = span.first_unit(); i < span.end_unit(); ++i) {
                    work.w2[i] = own.w2[i];
                    work.dw2[i] = own.dw2[i];
                }
                for (int b = span.lo; b < span.hi; ++b) {
                    work.w2[kHiddenBias - 1][b] = own.w2[kHiddenBias - 1][b];
                    work.dw2[kHiddenBias - 1][b] = own.dw2[kHiddenBias - 1][b];
                }
            } else if (train && count > 1) {
                barrier.arrive_and_wait(member);
            }
            return;
        }
        barrier.arrive_and_wait(member);
        h1 = state.neurons.hidden1;
        layer2_step(work, own.w2, h1, state, span);
        if (lead && state.stop_requested()) {
            team.stop = true;
        }
        barrier.arrive_and_wait(member);
        r = next;
    }
}

// Which thread count runs the next stretch of a pass. On a machine whose cores are busy with
// other work, threads that meet at two barriers per residue wait for each other's turn on a
// core and can run far slower than one thread; so a pass times a trial stretch with the
// state's count and one with a single thread, runs the faster for kRunTrials trial lengths,
// and tries again (after a trial that one thread won, the run stretch doubles, up to
// kMaxBackoff times, so that a lasting load costs few slow trials). A pass shorter than two
// trials runs on one thread; a trial length of 0 runs the whole pass with the state's count.
// Any count gives the same bits, so the choice changes only the speed.
class ThreadChoice {
  public:
    static constexpr int32_t kRunTrials = 24;
    static constexpr int32_t kMaxBackoff = 16;

    ThreadChoice(int threads, int32_t trial, int32_t residues)
        : threads_(threads), trial_(trial) {
        if (threads_ > 1 && trial_ > 0 && residues < 2 * trial_) {
            threads_ = 1;
        }
    }

    // Threads and residues of the next stretch.
    int threads() const {
        return phase_ == Phase::trial_one || phase_ == Phase::run_one ? 1 : threads_;
    }
    int32_t length() const {
        if (threads_ == 1 || trial_ <= 0) {
            return std::numeric_limits<int32_t>::max();
        }
        return phase_ == Phase::trial_many || phase_ == Phase::trial_one
                   ? trial_
                   : kRunTrials * trial_ * (phase_ == Phase::run_one ? backoff_ : 1);
    }

    // The stretch just run took `seconds` of wall-clock time.
    void done(double seconds) {
        switch (phase_) {
            case Phase::trial_many:
                many_seconds_ = seconds;
                phase_ = Phase::trial_one;
                break;
            case Phase::trial_one:
                if (seconds < many_seconds_) {
                    phase_ = Phase::run_one;
                } else {
                    phase_ = Phase::run_many;
                    backoff_ = 1;
                }
                break;
            case Phase::run_one:
                backoff_ = std::min(2 * backoff_, kMaxBackoff);
                phase_ = Phase::trial_many;
                break;
            case Phase::run_many:
                phase_ = Phase::trial_many;
                break;
        }
    }
  private:
    enum class Phase { trial_many, trial_one, run_many, run_one };
    int threads_;
    int32_t trial_;
    Phase phase_ = Phase::trial_many;
    int32_t backoff_ = 1;
    double many_seconds_ = 0.0;
};

// A pass of the main network over first..last, in stretches of residues, each with the thread
// count ThreadChoice gives (at most one thread per line of units). Each stretch ends like a
// pass: every residue of it trained to its end; so a pass cut into stretches gives the bits of
// one pass.
void main_pass(TrainerState& state, int32_t first, int32_t last, bool train) {
    if (first > last) {
        return;
    }
    ThreadChoice choice(std::clamp(state.threads, 1, kHiddenGrains), state.thread_trial_residues,
                        last - first + 1);
    auto work = std::make_unique<MainWork>();
    load_main(*work, state, choice.threads());  // the layout of the first stretch's team
    MainTeam team{*work, state, state.inout.bias_input()};
    for (int32_t from = first; from <= last && !team.stop;) {
        const int32_t to = last - from < choice.length() ? last : from + choice.length() - 1;
        const auto start = std::chrono::steady_clock::now();
        change_team(*work, choice.threads());
        run_team(choice.threads(), [&](int member, int count, Barrier& barrier) {
            main_member(team, member, count, barrier, from, to, train);
        });
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        choice.done(seconds.count());
        from = to + 1;
    }
    if (train) {
        store_main(*work, state);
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
    main_pass(state, first, last, true);
}

void predict_pass(TrainerState& state, int32_t first, int32_t last) {
    main_pass(state, first, last, false);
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

bool test_held_out(const std::optional<std::string>& value) {
    if (!value || value->empty() || *value == "0") {
        return false;
    }
    if (*value != "1") {
        stop_run(FreeLine()
                     .text(std::string(kHoldOutTestVariable) +
                           " must be 1 (test proteins held out of training) or 0, not \"" + *value +
                           "\"")
                     .str() +
                 "\n");
    }
    return true;
}

}  // namespace quorel
