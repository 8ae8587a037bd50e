// The blocked layer kernels against plain loops that state the order of every sum: the same bits
// for any batch size, with inputs of zero (positions outside the chain) anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "upstream/network.h"

namespace upstream {
namespace {

// States the order that layer_sums must keep: each sum starts at the unit's bias and takes the
// inputs by rising index. Rounding depends on that order, so another one could change the last
// bits. The weight from input i to unit j lies at i * units + j, and `in` and `out` hold one row
// per batch entry.
void plain_layer_sums(const double* in, std::size_t count, std::size_t inputs, std::size_t units,
                      const double* weights, const double* bias, double* out) {
    for (std::size_t b = 0; b < count; ++b) {
        for (std::size_t j = 0; j < units; ++j) {
            double sum = bias[j];
            for (std::size_t i = 0; i < inputs; ++i) {
                // Skipping a zero input is not the same as adding its product: a sum of -0.0 plus
                // a product of 0.0 gives 0.0, which same_bits would report.
                if (in[b * inputs + i] != 0.0) {
                    sum += in[b * inputs + i] * weights[i * units + j];
                }
            }
            out[b * units + j] = sum;
        }
    }
}

// Adds to what `gradient` already holds. Each sum starts from the old value and takes the batch
// entries in order; summing the batch apart and adding the total at the end would round
// differently.
void plain_weight_gradient(const double* a, const double* d, std::size_t count,
                           std::size_t inputs, std::size_t units, double* gradient) {
    for (std::size_t i = 0; i < inputs; ++i) {
        for (std::size_t j = 0; j < units; ++j) {
            double sum = gradient[i * units + j];
            for (std::size_t b = 0; b < count; ++b) {
                if (a[b * inputs + i] != 0.0) {
                    sum += a[b * inputs + i] * d[b * units + j];
                }
            }
            gradient[i * units + j] = sum;
        }
    }
}

// Values of mixed signs and magnitudes (so that the order of a sum shows in its last bits), a
// share of them zero.
std::vector<double> values(std::size_t n, double zero_share, std::mt19937_64& random) {
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) {
        // The share drawn is below 1, so a zero_share of 1.0 makes every value zero, while 0.0
        // never takes the zero branch. About a tenth of the other values are scaled by a million.
        x = share(random) < zero_share ? 0.0 : value(random) * (share(random) < 0.1 ? 1e6 : 1.0);
    }
    return v;
}

// Compares bytes because == takes 0.0 and -0.0 as equal. The size test comes first so that memcmp
// never reads past the shorter vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(LayerKernels, GiveThePlainLoopsBitsForEveryBatchSizeAndZeroPattern) {
    std::mt19937_64 random(5);
    for (const std::size_t units : {1u, 5u, 13u, 100u}) {
        // For a block width from 2 to 8, batches of 1 to 9 include a partial block, a whole one,
        // and a whole one with one entry left over.
        for (std::size_t count = 1; count <= 9; ++count) {
            for (const double zero_share : {0.0, 0.3, 1.0}) {
                const std::size_t inputs = 23;
                const std::vector<double> in = values(count * inputs, zero_share, random);
                const std::vector<double> weights = values(inputs * units, 0.0, random);
                const std::vector<double> bias = values(units, 0.0, random);
                const std::vector<double> deltas = values(count * units, 0.0, random);
                const std::string what = "units " + std::to_string(units) + ", batch " +
                                         std::to_string(count) + ", zero share " +
                                         std::to_string(zero_share);

                std::vector<double> fast(count * units), plain(count * units);
                layer_sums(in.data(), count, inputs, units, weights.data(), bias.data(),
                           fast.data());
                plain_layer_sums(in.data(), count, inputs, units, weights.data(), bias.data(),
                                 plain.data());
                EXPECT_TRUE(same_bits(fast, plain)) << what;

                // The gradient starts from nonzero values, and both sides from the same ones, so a
                // kernel that overwrites instead of adding is found out.
                std::vector<double> fast_g = values(inputs * units, 0.0, random);
                std::vector<double> plain_g = fast_g;
                add_weight_gradient(in.data(), deltas.data(), count, inputs, units,
                                    fast_g.data());
                plain_weight_gradient(in.data(), deltas.data(), count, inputs, units,
                                      plain_g.data());
                EXPECT_TRUE(same_bits(fast_g, plain_g)) << what;
            }
        }
    }
}

}  // namespace
}  // namespace upstream
