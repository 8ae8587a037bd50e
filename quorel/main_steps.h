// The main network's steps of one residue for the units of one team member (main_work.h): A, the
// sweep over w1 with its pending update and the sums of hidden layer 1; B, hidden layer 2; C, the
// outputs; D, the error terms and the changes of w2, w3 and the bias weights. Only the pass files
// include it.
#pragma once

#include <array>
#include <cstdint>

#include "quorel/main_work.h"
#include "quorel/pass_vectors.h"
#include "quorel/records.h"

namespace quorel::pass {

// Step A for the units of `span`: the sweep over the window rows of w1 applies the pending
// update of residue `updated` (0 for none) and forms hidden layer 1 of residue `summed` (0 for
// none). Step B for the units of `span`: hidden layer 2 from hidden layer 1.
using Layer1Step = void (*)(MainWork&, TrainerState&, double, int32_t, int32_t, Span);
using Layer2Step = void (*)(const MainWork&, const HiddenRows&, const Activations&, TrainerState&,
                            Span);

// Steps A and B for `span`: with 8 lanes a version for each number of vectors (up to 13), which
// keeps the sums in registers; narrower vectors take the one general version.
Layer1Step layer1_step_for(Span span);
Layer2Step layer2_step_for(Span span);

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
             std::array<double, kOutputs>& out);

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
                 StepTerms& step);

}  // namespace quorel::pass
