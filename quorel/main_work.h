// The main network's working copy of its weights for a pass, and how a team of threads shares
// its hidden units (passes.h; threads.h for the team). Only the pass files include it.
#pragma once

#include <algorithm>
#include <array>
#include <memory>

#include "quorel/lanes.h"
#include "quorel/pass_vectors.h"
#include "quorel/records.h"

namespace quorel::pass {

// With several threads (state.settings.threads) each thread owns a contiguous span of the hidden
// units, the same span in both hidden layers: the columns j of w1/dw1 and coef (kept thread by
// thread, SpanRows), and hidden1(j), hidden2(k). Steps B to D read w2 by columns (the sums of
// hidden unit k) and by rows (the error sum of hidden-1 unit j), so each thread keeps a copy of its
// own of w2, dw2, w3 and dw3, and updates in it every weight it reads: the rows of its hidden-1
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
inline Span span_of(int member, int count) {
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
void change_team(MainWork& work, int team);

// The state's w1, dw1, w2, dw2 and decay factors into the working copy, laid out for a team of
// `team`; the weights and previous changes back into the state.
void load_main(MainWork& work, const TrainerState& state, int team);
void store_main(const MainWork& work, TrainerState& state);

}  // namespace quorel::pass
