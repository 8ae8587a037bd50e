#include "quorel/netinit.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "common/freeformat.h"
#include "common/stop.h"

namespace quorel {

using secstruct::FreeLine;
using secstruct::message_line;
using secstruct::stop_run;
using secstruct::write_line;

namespace {

constexpr int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr int64_t kMultiplier = 16807;
constexpr double kDivisor = 2147483711.0;  // 2^31 + 63: the largest state stays below 1

// The seed's constants are 32-bit floats; 2.8 is widened where it divides a 64-bit value.
constexpr float kHourDivisor = 1.74f;
constexpr float kMinuteDivisor = 4.35f;
constexpr double kSecondDivisor = static_cast<double>(2.8f);  // 2.7999999523162842

// One draw gives a weight u - 0.5 and its previous change (u - 0.5) / 10.
void draw(Misc& misc, double& weight, double& change) {
    const double u = randnm(misc);
    weight = u - 0.5;
    change = (u - 0.5) / 10.0;
}

// Takes the distance already squared. The factor is the full scale at distance 0 and scale /
// sqrt(2) at distance 1.
double decay(double scale, double distance_squared) {
    return scale / std::sqrt(1.0 + distance_squared);
}

}  // namespace

double randnm(Misc& misc) {
    int32_t x = misc.seed;
    if (x <= 0) {
        x = static_cast<int32_t>(static_cast<double>(misc.seed) + 2147483647.0);
    }
    // kMultiplier is 64 bits wide, so the product, up to about 3.6 * 10^13, does not overflow. A
    // seed of 1 becomes 16807.
    misc.seed = static_cast<int32_t>((kMultiplier * x) % kModulus);
    return static_cast<double>(x) / kDivisor;
}

std::optional<TimeArray> parse_clock(std::string_view text) {
    // The length is tested first, so the fixed positions read here and in the loop exist.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') {
        return std::nullopt;
    }
    TimeArray time{};
    for (int i = 0; i < 3; ++i) {
        const char high = text[static_cast<std::size_t>(3 * i)];
        const char low = text[static_cast<std::size_t>(3 * i + 1)];
        if (high < '0' || high > '9' || low < '0' || low > '9') {
            return std::nullopt;
        }
        time[static_cast<std::size_t>(i)] = (high - '0') * 10 + (low - '0');
    }
    if (time[0] > 23 || time[1] > 59 || time[2] > 59) {
        return std::nullopt;
    }
    return time;
}

void itime(const std::optional<std::string>& pinned, TimeArray& timearray) {
    if (pinned) {
        const std::optional<TimeArray> time = parse_clock(*pinned);
        if (!time) {
            // The dereference below relies on stop_run not returning.
            stop_run(message_line(std::string(kClockVariable) + " must be a time of day HH:MM:SS " +
                                  "(hour 00-23, minute and second 00-59), not \"" + *pinned +
                                  "\""));
        }
        timearray = *time;
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    timearray = {local.tm_hour, local.tm_min, local.tm_sec};
}

int32_t time_seed(const TimeArray& timearray, int32_t seed_offset) {
    const int32_t h = timearray[0];
    const int32_t m = timearray[1];
    const int32_t s = timearray[2];

    const float a = static_cast<float>(h) / kHourDivisor;
    const float b = static_cast<float>(m) / kMinuteDivisor;
    const auto e = static_cast<int32_t>(std::exp(static_cast<double>(s) / kSecondDivisor));
    // The remainder keeps c at 60 / 2.8 or less, about 21.4, and exp(c) near 2.02 * 10^9 at most,
    // inside the 32-bit range. Without it, exp(c) would leave that range from second 12 on.
    const int32_t r = e % 61;
    const double c = static_cast<double>(r) / kSecondDivisor;

    // At 00:00:00, e = 1 and c is about 0.357. Offset 0 gives S = 3.429, P = 1 and the value 0.357
    // + 3 = 3.357, so seed 3. Offset 10 gives S = 13.429, P = 10 and 0.357 + |4.292 - 13.429| =
    // 9.494, so seed 9.
    const double sum = static_cast<double>(seed_offset) + std::exp(static_cast<double>(a)) +
                       std::exp(static_cast<double>(b)) + std::exp(c);

    // P = 10^K with K = log10(S) truncated; a negative K (also S <= 0, whose logarithm is not a
    // number or minus infinity) gives P = 0.
    const double lg = std::log10(sum);
    int32_t power = 0;
    // A logarithm between -1 and 0 truncates to 0 and gives P = 1. Below 10, K is at most 9, so P
    // fits in 32 bits.
    if (lg > -1.0 && lg < 10.0) {
        power = 1;
        for (int32_t k = static_cast<int32_t>(lg); k > 0; --k) {
            power *= 10;
        }
    } else if (lg >= 10.0) {
        power = -1;  // S far beyond the 32-bit range: refused below
    }

    const double value = c + std::fabs(static_cast<double>(power) * (sum - std::trunc(sum)) - sum);
    // Tested before the cast, since converting a double outside the int32_t range is undefined.
    if (power < 0 || !(value < 2147483648.0)) {
        stop_run(message_line("Seed offset " + std::to_string(seed_offset) +
                              " is too large: the random seed would leave the 32-bit range."));
    }
    return static_cast<int32_t>(value);
}

void build_decay_tables(Dcays& dcays) {
    const double scale = dcays.decay_scale;
    for (int p = 1; p <= kWindow; ++p) {
        for (int j = 1; j <= kHidden; ++j) {
            // Hidden units stand 0.2 window rows apart, five to a row: unit 6 lies exactly over
            // row 2 and gets the full scale.
            const double d = 0.2 * (j - 1) - (p - 1);
            dcays.decay_w1[p - 1][j - 1] = decay(scale, d * d);
        }
    }
    for (int n = -50; n <= 50; ++n) {
        // n counts units from the middle one, which is stored at index 50.
        const double d = 0.2 * n;
        dcays.decay_w3[n + 50] = decay(scale, d * d);
    }
    for (int m = 1; m <= kHidden; ++m) {
        for (int k = 1; k <= kHidden; ++k) {
            // 0.04 is 0.2 squared, the same spacing as above: units 5 apart are at distance 1.
            dcays.decay_w2[m - 1][k - 1] = decay(scale, 0.04 * ((m - k) * (m - k)));
        }
    }
    for (int p = 1; p <= kWindow; ++p) {
        for (int j = 1; j <= kFiltHidden; ++j) {
            const double d = j - p;
            dcays.decay_fw1[p - 1][j - 1] = decay(scale, d * d);
        }
    }
    for (int n = -10; n <= 10; ++n) {
        const double d = n;
        dcays.decay_fw2[n + 10] = decay(scale, d * d);
    }
}

void netinit(TrainerState& state, int32_t seed_offset) {
    TimeArray timearray{};
    itime(state.settings.environment.quorel_clock, timearray);
    state.training.misc.seed = time_seed(timearray, seed_offset);
    state.training.misc.run_seed = state.training.misc.seed;
    write_line(std::cout, FreeLine().text("random seed = ").integer(state.training.misc.seed));

    state.values.inout.bias_input() = 1.0;
    state.values.neurons.hidden1[kHiddenBias - 1] = 1.0;
    state.values.neurons.hidden2[kHiddenBias - 1] = 1.0;
    state.values.neurons.filt_hidden[kFiltHiddenBias - 1] = 1.0;

    // Weights are drawn with the last index innermost, the order of the weight files.
    TrainedNetworks& networks = state.networks;
    Training& training = state.training;
    Misc& misc = training.misc;
    for (int p = 0; p < kWinRows; ++p) {
        for (int f = 0; f < kFeatures; ++f) {
            for (int j = 0; j < kHidden; ++j) {
                draw(misc, networks.weights.w1[p][f][j], training.oldwei.dw1[p][f][j]);
            }
        }
    }
    for (int m = 0; m < kHiddenBias; ++m) {
        for (int k = 0; k < kHidden; ++k) {
            draw(misc, networks.weights.w2[m][k], training.oldwei.dw2[m][k]);
        }
    }
    for (int m = 0; m < kHiddenBias; ++m) {
        for (int k = 0; k < kOutputs; ++k) {
            draw(misc, networks.pwei.w3[m][k], training.oldwei.dw3[m][k]);
        }
    }
    for (int p = 0; p < kWinRows; ++p) {
        for (int k = 0; k < kOutputs; ++k) {
            for (int j = 0; j < kFiltHidden; ++j) {
                draw(misc, networks.filtwei.fw1[p][k][j], training.ofiltwei.dfw1[p][k][j]);
            }
        }
    }
    for (int m = 0; m < kFiltHiddenBias; ++m) {
        for (int k = 0; k < kOutputs; ++k) {
            draw(misc, networks.filtwei.fw2[m][k], training.ofiltwei.dfw2[m][k]);
        }
    }

    build_decay_tables(networks.dcays);
}

}  // namespace quorel
