// Shared records of the trainer.
//
// Every procedure of the trainer works on one TrainerState passed by reference, or on the one
// part of it that it needs; there are no mutable globals, so any number of independent states
// can exist side by side (tests build many). The state holds its records in five parts, each a
// member (see the end of this file): the trained networks (state.networks: gain, decay tables,
// weights of both networks), what training needs (state.training: learning parameters, random
// generator, previous weight changes), the data set (state.data: protein sets, feature store,
// window bounds), the values the networks compute on it (state.values: input window, units,
// outputs and votes) and the run settings (state.settings).
//
// Index mapping. The procedures speak of 1-based indices (residue r = 1..n_residues, window
// position p = 1..21, feature f = 1..30, hidden unit j = 1..101, ...). Storage is 0-based: the
// element of 1-based index i lives at [i - 1]. Multi-index arrays are nested std::arrays with the
// LAST index innermost, which is the order of the weight files and of the inner training loops:
//     w1(p, f, j)  -> weights.w1[p - 1][f - 1][j - 1]
//     w2(m, k)     -> weights.w2[m - 1][k - 1]
//     win_inputs(p, f) -> inout.win_inputs[p - 1][f - 1]
// Signed indices (decay_w3(n), n = -50..50; decay_fw2(n), n = -10..10) are offset so that the
// centre sits in the middle: decay_w3(n) -> dcays.decay_w3[n + 50]. (Each path starts at its
// record: weights.w1 is state.networks.weights.w1, inout.win_inputs state.values.inout.win_inputs.)
//
// Data-sized stores (proteins, residues) are std::vectors that grow while loading; after setio
// nothing is resized. The network arrays have the fixed sizes of the networks. The state holds
// about 1.3 MB of fixed arrays: allocate it on the heap (std::make_unique<TrainerState>()).
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "common/environment.h"

namespace quorel {

// ---- Sizes --------------------------------------------------------------------------------
inline constexpr int kWindow = 21;       // input-window positions
inline constexpr int kWinRows = 22;      // window positions plus the bias row
inline constexpr int kFeatures = 30;     // features per residue
inline constexpr int kHidden = 101;      // units of each hidden layer of the main network
inline constexpr int kHiddenBias = 102;  // hidden units plus the bias unit
inline constexpr int kOutputs = 3;       // classes, in the order E, C, H
inline constexpr int kFiltHidden = 21;   // filter hidden units
inline constexpr int kFiltHiddenBias = 22;
inline constexpr int kWinCentre = 11;  // window position of the residue itself
inline constexpr int kOutCentre = 1;   // output-window position of the residue itself

// Class values and output slots (E, C, H).
inline constexpr double kClassValueH = 0.5;
inline constexpr double kClassValueC = -0.2;
inline constexpr double kClassValueE = -0.6;

// ============================================================================================
// Run configuration and protein-set split (configuration unit)
// ============================================================================================

// The three protein sets and the residue ranges. Set position k (1-based) -> index k - 1.
struct Sinout {
    int32_t n_train = 0;     // proteins in the training set
    int32_t n_trainval = 0;  // proteins in the training and validation sets
    int32_t n_proteins = 0;  // proteins used in all
    // Residue ranges (set by setio): training 1..train_residues, validation
    // train_residues+1..trainval_residues, test trainval_residues+1..n_residues.
    int32_t train_residues = 0;
    int32_t trainval_residues = 0;
    int32_t n_residues = 0;
    // protein_order[k - 1]: line number (1-based) in the protein list of the protein at set
    // position k. protein_names[k - 1]: that list line, trailing blanks removed.
    std::vector<int32_t> protein_order;
    std::vector<std::string> protein_names;
};

// Learning parameters (configuration lines 4, 5; the gain of line 6 is the networks',
// TrainedNetworks::gain).
struct Learn {
    double learn_rate = 0.0;
    double momentum = 0.0;
};

struct Misc {
    double accuracy = 0.0;       // result of the last calcerr, a fraction 0..1
    double test_fraction = 0.0;  // share of the proteins in the test set (configuration line 9)
    int32_t seed = 0;            // state of the random number generator
    int32_t run_seed = 0;        // the seed the run started from, as printed
};

// ============================================================================================
// Network decay tables (network set-up unit) around decay_scale (configuration unit)
// ============================================================================================

// D = decay_scale; each entry is D / sqrt(1 + d*d) with the distance d of its connection.
struct Dcays {
    // decay_w1(p, j), p = 1..21, j = 1..101, d = 0.2(j - 1) - (p - 1)  -> [p - 1][j - 1]
    std::array<std::array<double, kHidden>, kWindow> decay_w1{};
    // decay_w3(n), n = -50..50, d = 0.2 n  -> [n + 50]
    std::array<double, kHidden> decay_w3{};
    // Scale of all tables (configuration line 7). Owned by the configuration unit.
    double decay_scale = 0.0;
    // decay_w2(m, k), m, k = 1..101, d*d = 0.04 (m - k)^2  -> [m - 1][k - 1]
    std::array<std::array<double, kHidden>, kHidden> decay_w2{};
    // decay_fw1(p, j), p, j = 1..21, d = j - p  -> [p - 1][j - 1]
    std::array<std::array<double, kFiltHidden>, kWindow> decay_fw1{};
    // decay_fw2(n), n = -10..10, d = n  -> [n + 10]
    std::array<double, kFiltHidden> decay_fw2{};
};

// ============================================================================================
// Feature store (loader and feature store units)
// ============================================================================================

// Feature columns of a residue row (0-based offsets into FilinRow::features).
inline constexpr int kPropFeatures = 0;      // 7 properties of the residue letter / 0.9
inline constexpr int kProfileFeatures = 7;   // 20 profile values / 9
inline constexpr int kExposureFeature = 27;  // (u8 / max surface - 0.5) * 2
inline constexpr int kAngle1Feature = 28;    // u1 / 180
inline constexpr int kAngle2Feature = 29;    // shifted second angle

// One residue: the 30 network inputs, the targets (E, C, H) and the class value. The store
// keeps only the columns that are ever written; the feature columns are contiguous so a window
// row copies as one block.
struct FilinRow {
    std::array<double, kFeatures> features{};
    std::array<double, kOutputs> class_targets{};  // +1 for the true class, -1 for the others
    double class_code = 0.0;                       // H 0.5, C -0.2, E -0.6
};

// rows[r - 1] is residue r in load order.
struct Filin {
    std::vector<FilinRow> rows;
};

// Window bounds per residue: win_first[r - 1] etc. (values are 1-based window positions).
struct Edges {
    std::vector<int32_t> win_first;
    std::vector<int32_t> win_last;
    std::vector<int32_t> out_first;
    std::vector<int32_t> out_last;
    int32_t win_centre = 0;  // 11 once loading has started
    int32_t out_centre = 0;  // 1 once loading has started
};

// Working vector of one residue's window (main network).
// The main network's passes write inout and the hidden layers at every residue, some of it on
// several threads (main_pass.cpp): each starts on a 64-byte line of its own, so that no line holds
// both these values and others that the threads read.
struct alignas(64) Inout {
    // win_inputs(p, f) -> win_inputs[p - 1][f - 1]; rows 0..20 are window positions, row 21 is
    // the bias row. win_inputs(22, 1) is bias_input, 1.0 for the whole run; win_inputs(22, f)
    // for f >= 2 is never used.
    std::array<std::array<double, kFeatures>, kWinRows> win_inputs{};
    std::array<double, kOutputs> win_targets{};  // targets of the current residue (E, C, H)

    double& bias_input() { return win_inputs[kWinRows - 1][0]; }
    double bias_input() const { return win_inputs[kWinRows - 1][0]; }
};

// ============================================================================================
// Networks (network set-up, forward pass, back-propagation, filter network, weight files)
// ============================================================================================

struct alignas(64) Neurons {
    alignas(64) std::array<double, kHiddenBias> hidden1{};  // [101] is the bias unit, 1.0
    alignas(64) std::array<double, kHiddenBias> hidden2{};  // [101] is the bias unit, 1.0
    // net_out(r, k) -> net_out[r - 1][k - 1]; sized to n_residues by setio.
    std::vector<std::array<double, kOutputs>> net_out;
    std::array<double, kFiltHiddenBias> filt_hidden{};  // [21] is the bias unit, 1.0
    std::array<double, kOutputs> filt_out{};
    // filt_in(p, k) -> filt_in[p - 1][k - 1]
    std::array<std::array<double, kOutputs>, kWindow> filt_in{};
};

// w1(p, f, j): feature f at window position p -> hidden-1 unit j; w1(22, 1, j) is the bias.
// w2(m, k): hidden-1 unit m -> hidden-2 unit k; w2(102, k) is the bias.
using W1Array = std::array<std::array<std::array<double, kHidden>, kFeatures>, kWinRows>;
using W2Array = std::array<std::array<double, kHidden>, kHiddenBias>;
// w3(m, k): hidden-2 unit m -> output k; w3(102, k) is the bias.
using W3Array = std::array<std::array<double, kOutputs>, kHiddenBias>;
// fw1(p, k, j): filter input (position p, main output k) -> filter hidden unit j.
using FW1Array = std::array<std::array<std::array<double, kFiltHidden>, kOutputs>, kWinRows>;
// fw2(m, k): filter hidden unit m -> filter output k; fw2(22, k) is the bias.
using FW2Array = std::array<std::array<double, kOutputs>, kFiltHiddenBias>;

struct Weights {
    W1Array w1{};
    W2Array w2{};
};

// Last change applied to each weight of w1, w2 and w3 (momentum memory).
struct Oldwei {
    W1Array dw1{};
    W2Array dw2{};
    W3Array dw3{};
};

struct Pwei {
    W3Array w3{};
};

struct Filtwei {
    FW1Array fw1{};
    FW2Array fw2{};
};

struct Ofiltwei {
    FW1Array dfw1{};
    FW2Array dfw2{};
};

// votes[r - 1]: class value of the class predicted for residue r; sized to n_residues by setio.
struct Filout {
    std::vector<double> votes;
};

// ============================================================================================
// The parts of the trainer state
// ============================================================================================

// The trained networks: everything that running the main and the filter network needs, and
// nothing of training. This is what a model folder holds (weight files, gain and decay_scale of
// the manifest) and what predicting reads (trained_model.h).
struct TrainedNetworks {
    // Gain of the transfer function of every unit (tfunc, configuration line 6).
    double gain = 0.0;
    // The distance decay of every connection, which the forward passes apply to its weight.
    Dcays dcays;
    Weights weights;
    Pwei pwei;
    Filtwei filtwei;
};

// What training needs besides the networks it changes: the learning parameters, the random
// generator and the accuracy of the last evaluation, and the previous change of every weight.
struct Training {
    Learn learn;
    Misc misc;
    Oldwei oldwei;
    Ofiltwei ofiltwei;
};

// The data set: the proteins of the run, their split into sets, every residue's inputs and
// targets, and the window bounds at the ends of their chains.
struct DataSet {
    Sinout sinout;
    Filin filin;
    Edges edges;
};

// The values the networks compute on the data set, for training and predicting alike: the
// input window of the residue in hand, the units of both networks, every residue's outputs of
// the main network and its votes. Inout and Neurons start on 64-byte lines of their own, so the
// part does too; the state that holds it is allocated with that alignment (operator new of an
// over-aligned type).
struct NetworkValues {
    Inout inout;
    Neurons neurons;
    Filout filout;
};

// How the program runs: its name, its folders and environment, its threads, the test proteins'
// part in training and the signals that stop it.
struct RunSettings {
    // The program's name in the messages that name it: "quorel", or the front door's
    // "secstruct train".
    std::string program = "quorel";
    // Directory under which the per-protein files lie (dssp_data/, new_prf/, uprout/); always
    // ends with "/". The program sets it from QUOREL_DATA_ROOT (see secstruct::data_root).
    std::string data_root = "./";
    // Directory of the run's own files (quorel.in, the protein list, results and weight files)
    // when they are named by a relative path; empty means the current directory.
    std::string run_dir;

    // Threads of the main network's passes (passes.h); the programs set it from QUOREL_THREADS
    // (threads.h). Any count gives the same results bit for bit.
    int32_t threads = 1;
    // Residues of a pass's timed trials of `threads` against one thread (passes.h); 0 runs every
    // pass with `threads`, without trials.
    int32_t thread_trial_residues = 250;
    // Keep the test proteins out of training (QUOREL_HOLD_OUT_TEST, passes.h): read once when
    // the run starts, then consulted every epoch.
    bool hold_out_test = false;
    // The program's environment (common/environment.h), which the run consults for the names of
    // the weight files (FORT77 ... FORT88), the pinned clock (QUOREL_CLOCK), QUOREL_HOLD_OUT_TEST
    // and QUOREL_IGNORE_MANIFEST; every variable is unset until the program sets it.
    secstruct::Environment environment;

    // Set by a program that stops on signals (see stop_signals.h): non-zero once SIGINT or
    // SIGTERM has arrived. The passes and the loader then end at the next residue (protein).
    const volatile std::sig_atomic_t* stop_signal = nullptr;
    bool stop_requested() const { return stop_signal != nullptr && *stop_signal != 0; }
};

// ============================================================================================
// The trainer state
// ============================================================================================

// The whole trainer: its parts side by side, each a member (state.networks.weights,
// state.data.filin, ...). A procedure that needs one part alone takes that part.
struct TrainerState {
    RunSettings settings;
    DataSet data;
    TrainedNetworks networks;
    Training training;
    NetworkValues values;
};

// Path of a run file: names that are absolute, or with no run_dir set, stand as they are.
inline std::string run_path(const RunSettings& settings, const std::string& name) {
    if (settings.run_dir.empty() || (!name.empty() && name.front() == '/')) {
        return name;
    }
    std::string path = settings.run_dir;
    if (path.back() != '/') {
        path += '/';
    }
    return path + name;
}

}  // namespace quorel
