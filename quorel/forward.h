// What every forward pass shares: the transfer function of every unit and the vote rule.
#pragma once

#include <array>
#include <cmath>

#include "quorel/records.h"

namespace quorel {

// Transfer function of every unit of both networks: tanh(gain * x).
inline double tfunc(double gain, double x) {
    return std::tanh(gain * x);
}

// Class value of the class that three outputs (E, C, H) predict: H when output 3 is at least
// both others, otherwise C when output 2 beats output 1, otherwise E. H wins every tie, E wins a
// tie with C.
double vote_value(const std::array<double, kOutputs>& out);

}  // namespace quorel
