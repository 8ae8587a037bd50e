// Network set-up: the random number generator, the clock reading behind the random seed, the
// initial weights of both networks, the bias units and the distance-decay tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/records.h"

namespace quorel {

// Hour (0..23), minute and second of the local time, in this order.
using TimeArray = std::array<int32_t, 3>;

// Name of the environment setting that pins the time of day: QUOREL_CLOCK=HH:MM:SS.
inline constexpr const char* kClockVariable = "QUOREL_CLOCK";

// Lehmer minimal-standard generator (multiplier 16807, modulus 2^31 - 1). Returns the state
// before the step divided by 2147483711, a value in (0, 1), and advances misc.seed. A state of
// 0 or below is first moved up by 2147483647.
double randnm(Misc& misc);

// Fills `timearray` with the time of day: `pinned` (the value of QUOREL_CLOCK) when that
// setting is present, otherwise the local time. A malformed QUOREL_CLOCK ends the run.
void itime(const std::optional<std::string>& pinned, TimeArray& timearray);

// Reads "HH:MM:SS" (two digits each, hour 00..23, minute and second 00..59). Returns nothing
// for any other text.
std::optional<TimeArray> parse_clock(std::string_view text);

// The random seed for a time of day and the seed offset of the command line. An offset that
// takes the seed out of the 32-bit range ends the run.
int32_t time_seed(const TimeArray& timearray, int32_t seed_offset);

// Fills every decay table of `dcays` from its decay_scale.
void build_decay_tables(Dcays& dcays);

// Start-up of both networks: seeds the generator from the clock (itime, with the QUOREL_CLOCK of
// state.settings.environment) and `seed_offset` and prints
// the "random seed = " line, sets the bias units, draws every weight (each previous change
// starts at a tenth of its weight) and builds the decay tables. Needs dcays.decay_scale.
void netinit(TrainerState& state, int32_t seed_offset);

}  // namespace quorel
