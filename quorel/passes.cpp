#include "passes.h"

#include "backprop.h"
#include "filter.h"
#include "forward.h"
#include "windows.h"

namespace quorel {

void train_pass(TrainerState& state, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        readwin(state, r);
        calcnet(state, r);
        backprop(state, r);
    }
}

void predict_pass(TrainerState& state, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        readwin(state, r);
        calcnet(state, r);
    }
}

void train_pass_filter(TrainerState& state, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        readwinf(state, r);
        calcnetf(state, r);
        backpropf(state, r);
    }
}

void predict_pass_filter(TrainerState& state, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        readwinf(state, r);
        calcnetf(state, r);
    }
}

}  // namespace quorel
