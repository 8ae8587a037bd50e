// The main network's passes: a team of threads (threads.h) runs the steps of main_steps.h over
// a range of residues, each member on its own span of the hidden units.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "quorel/forward.h"
#include "quorel/lanes.h"
#include "quorel/main_steps.h"
#include "quorel/main_work.h"
#include "quorel/pass_vectors.h"
#include "quorel/passes.h"
#include "quorel/threads.h"
#include "quorel/windows.h"

namespace quorel {

namespace {

using namespace pass;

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
    const Layer1Step layer1_step = layer1_step_for(span);
    const Layer2Step layer2_step = layer2_step_for(span);
    // Taken before the first barrier: member 0 changes the pass's weights only after it.
    const bool copy = train && !lead;
    const auto own_copy =
        copy ? std::make_unique<WeightsCopy>(WeightsCopy{work.w2, work.dw2, state.networks.pwei.w3,
                                                         state.training.oldwei.dw3})
             : nullptr;
    MemberWeights own =
        copy ? MemberWeights{own_copy->w2, own_copy->dw2, own_copy->w3, own_copy->dw3}
             : MemberWeights{work.w2, work.dw2, state.networks.pwei.w3, state.training.oldwei.dw3};
    StepTerms step;
    std::array<double, kOutputs> out{};
    Activations h1;

    // The forward pass of the first residue.
    if (lead) {
        readwin(state.data.edges, state.data.filin, state.values.inout, first);
    }
    layer1_step(work, state, team.bias_input, 0, first, span);
    barrier.arrive_and_wait(member);
    h1 = state.values.neurons.hidden1;
    layer2_step(work, own.w2, h1, state, span);
    if (lead && state.settings.stop_requested()) {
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
            readwin(state.data.edges, state.data.filin, state.values.inout, next);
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
        h1 = state.values.neurons.hidden1;
        layer2_step(work, own.w2, h1, state, span);
        if (lead && state.settings.stop_requested()) {
            team.stop = true;
        }
        barrier.arrive_and_wait(member);
        r = next;
    }
}

// A pass of the main network over first..last, in stretches of residues, each with the thread
// count ThreadChoice gives (at most one thread per line of units). Each stretch ends like a
// pass: every residue of it trained to its end; so a pass cut into stretches gives the bits of
// one pass.
void main_pass(TrainerState& state, int32_t first, int32_t last, bool train) {
    if (first > last) {
        return;
    }
    ThreadChoice choice(std::clamp(state.settings.threads, 1, kHiddenGrains),
                        state.settings.thread_trial_residues, last - first + 1);
    auto work = std::make_unique<MainWork>();
    load_main(*work, state, choice.threads());  // the layout of the first stretch's team
    MainTeam team{*work, state, state.values.inout.bias_input()};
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

}  // namespace

void train_pass(TrainerState& state, int32_t first, int32_t last) {
    main_pass(state, first, last, true);
}

void predict_pass(TrainerState& state, int32_t first, int32_t last) {
    main_pass(state, first, last, false);
}

}  // namespace quorel
