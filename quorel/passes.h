// Per-residue passes over a residue range: the inner loops of both training phases. Each pass
// ends early, after a whole residue, when state.stop_requested().
#pragma once

#include <cstdint>

#include "records.h"

namespace quorel {

// Every residue first..last (1-based, inclusive, in increasing order) goes through readwin,
// calcnet and backprop. An empty range (first > last) does nothing.
void train_pass(TrainerState& state, int32_t first, int32_t last);

// Every residue first..last goes through readwin and calcnet (no weight moves).
void predict_pass(TrainerState& state, int32_t first, int32_t last);

// The filter network's twin of train_pass: readwinf, calcnetf, backpropf per residue.
void train_pass_filter(TrainerState& state, int32_t first, int32_t last);

// The filter network's twin of predict_pass: readwinf, calcnetf per residue.
void predict_pass_filter(TrainerState& state, int32_t first, int32_t last);

}  // namespace quorel
