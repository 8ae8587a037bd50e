// Per-residue passes over a residue range: the inner loops of both training phases, and the only
// form of the network kernels that the programs run. The plain per-residue form of the kernels
// (calcnet, backprop, calcnetf, backpropf) is the library quorel_reference
// (quorel/reference/kernels.h), which no program links; the tests require the same bits from
// both. Each pass ends early, after a whole residue, when
// state.settings.stop_requested().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorel/records.h"

namespace quorel {

// The environment setting that keeps the test proteins out of training. With "1" every epoch
// predicts the test range instead of training on it (no weight moves on a test residue), so the
// test accuracies and Q10P are held-out figures; unset, empty or "0" trains on the test
// proteins as well, the default.
inline constexpr const char* kHoldOutTestVariable = "QUOREL_HOLD_OUT_TEST";

// Whether the setting (its value, nullopt when unset) is on; any other value ends the run with a
// message. Read once at the start of a run (RunSettings::hold_out_test).
bool test_held_out(const std::optional<std::string>& value);

// The main network's passes run on state.settings.threads threads (threads.h), timed against one
// thread in trials of state.settings.thread_trial_residues residues; the filter's passes run on one
// thread. The thread count never changes a bit of the results.
//
// Every residue first..last (1-based, inclusive, in increasing order) goes through readwin, the
// forward pass (calcnet) and the training step (backprop): on-line gradient descent on half the
// squared output error with momentum, every error term from the weights as they stood before
// the step; weights of window positions outside the residue's chain are neither read nor
// changed. An empty range (first > last) does nothing.
void train_pass(TrainerState& state, int32_t first, int32_t last);

// Every residue first..last goes through readwin and calcnet: hidden1, hidden2, net_out(r, .)
// and the predicted class value added to votes(r). No weight moves.
void predict_pass(TrainerState& state, int32_t first, int32_t last);

// The filter network's twin of train_pass: readwinf, calcnetf, backpropf per residue.
void train_pass_filter(TrainerState& state, int32_t first, int32_t last);

// The filter network's twin of predict_pass: readwinf, calcnetf per residue.
void predict_pass_filter(TrainerState& state, int32_t first, int32_t last);
// predict_pass_filter that also keeps each residue r's three outputs in outputs[r - 1]
// (outputs holds a value per row).
void predict_pass_filter_outputs(TrainerState& state, int32_t first, int32_t last,
                                 std::vector<std::array<double, kOutputs>>& outputs);

// Doubles per vector in the passes as this library was built (lanes.h): 8, 4 or 2.
int pass_lanes();

}  // namespace quorel
