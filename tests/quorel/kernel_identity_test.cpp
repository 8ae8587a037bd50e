// The vectorised kernels against the plain ones: from the same state, the passes (over whole
// ranges, and called one residue at a time) must leave every weight, previous change,
// activation, output and vote equal bit for bit to what the plain per-residue form leaves, over
// chains of every kind, with one thread and with several (2, and 3, which does not divide the
// 13 lines of hidden units evenly). The build's vector width is printed, and CI runs this test
// at 2, 4 and the host's lanes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quorel/passes.h"
#include "quorel/reference/kernels.h"
#include "quorel/windows.h"
#include "tests/support/trainer_network.h"

namespace quorel {
namespace {

// The first element where two runs of doubles differ in any bit (-0.0 and +0.0 differ), as a
// message; empty when they agree.
std::string bit_difference(const char* what, const double* a, const double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) {
            std::ostringstream text;
            text.precision(17);
            text << what << "[" << i << "]: " << a[i] << " vs " << b[i];
            return text.str();
        }
    }
    return {};
}

template <typename T>
const double* doubles(const T& array) {
    static_assert(sizeof(T) % sizeof(double) == 0);
    return reinterpret_cast<const double*>(&array);
}

template <typename T>
std::size_t count(const T&) {
    return sizeof(T) / sizeof(double);
}

// Every value the networks compute or change, compared bit for bit.
std::string state_difference(const TrainerState& a, const TrainerState& b) {
    std::vector<std::string> found;
    auto check = [&](const char* what, const auto& x, const auto& y) {
        std::string d = bit_difference(what, doubles(x), doubles(y), count(x));
        if (!d.empty()) {
            found.push_back(d);
        }
    };
    check("w1", a.networks.weights.w1, b.networks.weights.w1);
    check("dw1", a.training.oldwei.dw1, b.training.oldwei.dw1);
    check("w2", a.networks.weights.w2, b.networks.weights.w2);
    check("dw2", a.training.oldwei.dw2, b.training.oldwei.dw2);
    check("w3", a.networks.pwei.w3, b.networks.pwei.w3);
    check("dw3", a.training.oldwei.dw3, b.training.oldwei.dw3);
    check("fw1", a.networks.filtwei.fw1, b.networks.filtwei.fw1);
    check("dfw1", a.training.ofiltwei.dfw1, b.training.ofiltwei.dfw1);
    check("fw2", a.networks.filtwei.fw2, b.networks.filtwei.fw2);
    check("dfw2", a.training.ofiltwei.dfw2, b.training.ofiltwei.dfw2);
    check("hidden1", a.values.neurons.hidden1, b.values.neurons.hidden1);
    check("hidden2", a.values.neurons.hidden2, b.values.neurons.hidden2);
    check("filt_hidden", a.values.neurons.filt_hidden, b.values.neurons.filt_hidden);
    check("filt_out", a.values.neurons.filt_out, b.values.neurons.filt_out);
    check("filt_in", a.values.neurons.filt_in, b.values.neurons.filt_in);
    check("inout", a.values.inout, b.values.inout);
    std::string d = bit_difference("net_out", a.values.neurons.net_out.data()->data(),
                                   b.values.neurons.net_out.data()->data(),
                                   3 * a.values.neurons.net_out.size());
    if (!d.empty()) {
        found.push_back(d);
    }
    d = bit_difference("votes", a.values.filout.votes.data(), b.values.filout.votes.data(),
                       a.values.filout.votes.size());
    if (!d.empty()) {
        found.push_back(d);
    }
    std::string all;
    for (const std::string& f : found) {
        all += f + "\n";
    }
    return all;
}

// Chains of every kind: one-residue chains, chains shorter than the window, chains longer than
// it, side by side. 327 residues.
const std::vector<int> kChains = {1, 2, 25, 1, 40, 12, 1, 60, 5, 30, 1, 90, 9, 50};

struct Setting {
    double gain;
    double learn_rate;
    double momentum;
    double decay_scale;
};

const Setting kSettings[] = {
    {1.0, 0.05, 0.5, 0.3},  // a usual run
    {0.7, 0.4, 0.9, 1.0},   // large steps: outputs near +-1, weights far from their start
    {1.0, 0.0, 0.8, 0.3},   // momentum alone moves the weights
};

// Three ranges as the driver forms them (training, validation, test); the cuts fall inside
// chains as well as between them.
struct Ranges {
    int32_t train_last;
    int32_t val_last;
};

const Ranges kRanges[] = {{200, 260}, {1, 2}, {326, 326}, {29, 29}, {0, 100}};

using Pass = void (*)(TrainerState&, int32_t, int32_t);

struct Passes {
    Pass train;
    Pass predict;
};

// Two epochs of a phase: votes cleared, the training range trained, the validation range
// predicted, the test range trained; then a final prediction pass over all residues.
void run_phase(TrainerState& s, const Ranges& ranges, Passes passes) {
    const int32_t n = s.data.sinout.n_residues;
    for (int epoch = 0; epoch < 2; ++epoch) {
        std::fill(s.values.filout.votes.begin(), s.values.filout.votes.end(), 0.0);
        passes.train(s, 1, ranges.train_last);
        passes.predict(s, ranges.train_last + 1, ranges.val_last);
        passes.train(s, ranges.val_last + 1, n);
    }
    std::fill(s.values.filout.votes.begin(), s.values.filout.votes.end(), 0.0);
    passes.predict(s, 1, ranges.train_last);
    passes.predict(s, ranges.train_last + 1, n);
}

// The library's passes called one residue at a time: every pass loads and stores its working
// copy of the weights, and the training pass has no next residue to fuse an update with.
void train_each(TrainerState& s, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        train_pass(s, r, r);
    }
}

void predict_each(TrainerState& s, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        predict_pass(s, r, r);
    }
}

void train_each_filter(TrainerState& s, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        train_pass_filter(s, r, r);
    }
}

void predict_each_filter(TrainerState& s, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        predict_pass_filter(s, r, r);
    }
}

std::unique_ptr<TrainerState> make_state(const Setting& setting) {
    return testing::make_network_state({.chains = kChains,
                                        .decay_scale = setting.decay_scale,
                                        .gain = setting.gain,
                                        .learn_rate = setting.learn_rate,
                                        .momentum = setting.momentum});
}

// The vector width as the library was built, and the width a CI build asks for
// (QUOREL_EXPECT_LANES), so that a build meant for 2 or 4 lanes cannot run another width.
void check_lanes() {
    std::printf("[          ] the passes run vectors of %d lanes\n", pass_lanes());
    if (const char* expected = std::getenv("QUOREL_EXPECT_LANES")) {
        ASSERT_EQ(pass_lanes(), std::atoi(expected));
    }
}

// The main network: setting, ranges and thread count.
class KernelIdentity : public ::testing::TestWithParam<std::tuple<int, int, int>> {
  protected:
    static void SetUpTestSuite() { check_lanes(); }
    const Setting& setting() const { return kSettings[std::get<0>(GetParam())]; }
    const Ranges& ranges() const { return kRanges[std::get<1>(GetParam())]; }
    int threads() const { return std::get<2>(GetParam()); }
};

// The filter network, which runs on one thread: setting and ranges.
class FilterIdentity : public ::testing::TestWithParam<std::tuple<int, int>> {
  protected:
    static void SetUpTestSuite() { check_lanes(); }
    const Setting& setting() const { return kSettings[std::get<0>(GetParam())]; }
    const Ranges& ranges() const { return kRanges[std::get<1>(GetParam())]; }
};

TEST_P(KernelIdentity, MainNetworkPassesGiveThePlainBits) {
    auto plain = make_state(setting());
    ASSERT_EQ(plain->data.sinout.n_residues, 327);
    const W1Array start = plain->networks.weights.w1;
    auto fast = std::make_unique<TrainerState>(*plain);
    auto single = std::make_unique<TrainerState>(*plain);
    // Every pass on all threads, even a pass of one residue, without trials against one thread
    // (passes of one residue each on threads for the first setting only: each starts its
    // threads anew, which is slow on a busy machine).
    fast->settings.threads = threads();
    single->settings.threads = std::get<0>(GetParam()) == 0 ? threads() : 1;
    fast->settings.thread_trial_residues = 0;
    single->settings.thread_trial_residues = 0;

    run_phase(*plain, ranges(), {reference::train_pass, reference::predict_pass});
    run_phase(*fast, ranges(), {train_pass, predict_pass});
    run_phase(*single, ranges(), {train_each, predict_each});

    // The runs did move the weights, so the comparison is not between two starting states.
    EXPECT_NE(
        bit_difference("w1", doubles(start), doubles(plain->networks.weights.w1), count(start)),
        "");
    EXPECT_EQ(state_difference(*plain, *fast), "");
    EXPECT_EQ(state_difference(*plain, *single), "");
}

TEST_P(FilterIdentity, FilterPassesGiveThePlainBits) {
    auto plain = make_state(setting());
    const FW1Array start = plain->networks.filtwei.fw1;
    auto fast = std::make_unique<TrainerState>(*plain);
    auto single = std::make_unique<TrainerState>(*plain);

    run_phase(*plain, ranges(), {reference::train_pass_filter, reference::predict_pass_filter});
    run_phase(*fast, ranges(), {train_pass_filter, predict_pass_filter});
    run_phase(*single, ranges(), {train_each_filter, predict_each_filter});

    EXPECT_NE(
        bit_difference("fw1", doubles(start), doubles(plain->networks.filtwei.fw1), count(start)),
        "");
    EXPECT_EQ(state_difference(*plain, *fast), "");
    EXPECT_EQ(state_difference(*plain, *single), "");
}

INSTANTIATE_TEST_SUITE_P(SettingsRangesAndThreads, KernelIdentity,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, 5),
                                            ::testing::Values(1, 2, 3)));
INSTANTIATE_TEST_SUITE_P(SettingsAndRanges, FilterIdentity,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, 5)));

// A state of `setting` after a phase of the plain kernels over kRanges[0], and a copy of the
// state before it, set to run the passes on `threads` threads with trials of `trial` residues
// (0: none).
struct PlainAndThreaded {
    std::unique_ptr<TrainerState> plain;
    std::unique_ptr<TrainerState> fast;
};

PlainAndThreaded plain_and_threaded(const Setting& setting, int threads, int32_t trial) {
    PlainAndThreaded states{make_state(setting), nullptr};
    states.fast = std::make_unique<TrainerState>(*states.plain);
    states.fast->settings.threads = threads;
    states.fast->settings.thread_trial_residues = trial;
    run_phase(*states.plain, kRanges[0], {reference::train_pass, reference::predict_pass});
    return states;
}

// More threads than lines of hidden units: the pass runs one line per thread (13), each thread
// then holds a single vector, and the last one only the units past the last whole vector.
TEST(KernelIdentityThreads, OneLineOfUnitsPerThreadGivesThePlainBits) {
    auto [plain, fast] = plain_and_threaded(kSettings[0], 40, 0);
    run_phase(*fast, kRanges[0], {train_pass, predict_pass});
    EXPECT_EQ(state_difference(*plain, *fast), "");
}

// Short timed trials: every pass runs in stretches of 3 threads and of one thread, cut
// wherever the trials end, and which count runs a stretch after the trials depends on the
// clock; the bits do not.
TEST(KernelIdentityThreads, PassesCutIntoStretchesOfOneAndThreeThreadsGiveThePlainBits) {
    for (const int32_t trial : {1, 4, 9}) {
        auto [plain, fast] = plain_and_threaded(kSettings[1], 3, trial);
        run_phase(*fast, kRanges[0], {train_pass, predict_pass});
        EXPECT_EQ(state_difference(*plain, *fast), "") << "trials of " << trial;
    }
}

// When the threads of a team cannot be started, the first member runs the stretch alone, in
// the layout of one thread, and the results stay the plain bits. The child process that runs
// the passes asks for thread stacks of 1 GiB and has an address space with room for the pass's
// working copy (a few MiB) but not for such a stack.
TEST(KernelIdentityThreads, AStretchWhoseThreadsCannotStartRunsAloneWithThePlainBits) {
    auto [plain, fast] = plain_and_threaded(kSettings[2], 2, 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        pthread_attr_t attributes;
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (64u << 20);
        const rlimit limit{room, room};
        if (pthread_attr_init(&attributes) != 0 ||
            pthread_attr_setstacksize(&attributes, std::size_t{1} << 30) != 0 ||
            pthread_setattr_default_np(&attributes) != 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(3);
        }
        try {
            run_phase(*fast, kRanges[0], {train_pass, predict_pass});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            _exit(2);
        }
        const std::string difference = state_difference(*plain, *fast);
        std::fprintf(stderr, "%s\n", difference.c_str());
        _exit(difference.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: bits differ; 2: the pass failed; 3: no limits set";
}

}  // namespace
}  // namespace quorel
