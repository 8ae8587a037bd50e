/*
 * Turns three network outputs into one class value, testing H first so it wins ties.
 */
#include "quorel/forward.h"

namespace quorel {

double vote_value(const std::array<double, kOutputs>& out) {
    if (out[2] >= out[0] && out[2] >= out[1]) {
        return kClassValueH;
    }
    if (out[1] > out[0]) {
        return kClassValueC;
    }
    return kClassValueE;
}

}  // namespace quorel
