// The filter network's passes, on one thread: readwinf, calcnetf and (training) backpropf per
// residue on a working copy of fw1 and dfw1 padded to whole vectors (pass_vectors.h).
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "quorel/forward.h"
#include "quorel/lanes.h"
#include "quorel/pass_vectors.h"
#include "quorel/passes.h"
#include "quorel/windows.h"

namespace quorel {

namespace {

using namespace pass;

struct FilterWork {
    std::array<std::array<FiltRow, kOutputs>, kWinRows> fw1;
    std::array<std::array<FiltRow, kOutputs>, kWinRows> dfw1;
    std::array<FiltRow, kWindow> decay_fw1;
};

void load_filter(FilterWork& work, const TrainerState& state) {
    for (int p = 0; p < kWinRows; ++p) {
        for (int k = 0; k < kOutputs; ++k) {
            pack(work.fw1[p][k], state.networks.filtwei.fw1[p][k].data(), kFiltHidden);
            pack(work.dfw1[p][k], state.training.ofiltwei.dfw1[p][k].data(), kFiltHidden);
        }
    }
    for (int p = 0; p < kWindow; ++p) {
        pack(work.decay_fw1[p], state.networks.dcays.decay_fw1[p].data(), kFiltHidden);
    }
}

void store_filter(const FilterWork& work, TrainerState& state) {
    for (int p = 0; p < kWinRows; ++p) {
        for (int k = 0; k < kOutputs; ++k) {
            unpack(state.networks.filtwei.fw1[p][k].data(), work.fw1[p][k], kFiltHidden);
            unpack(state.training.ofiltwei.dfw1[p][k].data(), work.dfw1[p][k], kFiltHidden);
        }
    }
}

// calcnetf(r) on the working copy.
void filter_forward(const FilterWork& work, TrainerState& state, int32_t r) {
    Neurons& neurons = state.values.neurons;
    const Window w = window_of(state.data, r);
    FiltRow acc;
    for (Lanes& v : acc) {
        v = Lanes{};
    }
    for (int p = w.lo; p <= w.hi; ++p) {
        const FiltRow& decay = work.decay_fw1[p];
        for (int k = 0; k < kOutputs; ++k) {
            const double x = neurons.filt_in[p][k];
            const FiltRow& weight = work.fw1[p][k];
            for (int b = 0; b < kFiltBlocks; ++b) {
                acc[b] = acc[b] + x * weight[b] * decay[b];
            }
        }
    }
    const double gain = state.networks.gain;
    for (int b = 0; b < kFiltBlocks; ++b) {
        const Lanes net = gain * (acc[b] + work.fw1[kBiasRow][0][b]);
        for (int l = 0; l < kLanes && b * kLanes + l < kFiltHidden; ++l) {
            neurons.filt_hidden[static_cast<std::size_t>(b * kLanes + l)] = std::tanh(net[l]);
        }
    }

    const FW2Array& fw2 = state.networks.filtwei.fw2;
    const std::size_t row = static_cast<std::size_t>(r - 1);
    for (int32_t q = state.data.edges.out_first[row]; q <= state.data.edges.out_last[row]; ++q) {
        const std::size_t t = static_cast<std::size_t>(r - state.data.edges.out_centre + q - 1);
        for (int k = 0; k < kOutputs; ++k) {
            double s = 0.0;
            for (int m = 0; m < kFiltHidden; ++m) {
                s += neurons.filt_hidden[m] * fw2[m][k] * state.networks.dcays.decay_fw2[m];
            }
            s += fw2[kFiltHiddenBias - 1][k] * neurons.filt_hidden[kFiltHiddenBias - 1];
            neurons.filt_out[k] = tfunc(state.networks.gain, s);
        }
        state.values.filout.votes[t] += vote_value(neurons.filt_out);
    }
}

// backpropf(r) on the working copy.
void filter_step(FilterWork& work, TrainerState& state, int32_t r) {
    const double g = state.networks.gain;
    const double eta = state.training.learn.learn_rate;
    const double mu = state.training.learn.momentum;
    const Neurons& neurons = state.values.neurons;
    const auto& target = state.values.inout.win_targets;
    const auto& out = neurons.filt_out;
    const auto& hidden = neurons.filt_hidden;
    FW2Array& fw2 = state.networks.filtwei.fw2;
    FW2Array& dfw2 = state.training.ofiltwei.dfw2;

    std::array<double, kOutputs> BIRO2;
    for (int k = 0; k < kOutputs; ++k) {
        BIRO2[k] = g * (target[k] - out[k]) * (1.0 - out[k] * out[k]);
    }
    std::array<double, kFiltBlocks * kLanes> BIRH1{};
    for (int j = 0; j < kFiltHidden; ++j) {
        std::array<double, kOutputs> ERRO2_row;  // ERRO2 of this unit for each output
        for (int k = 0; k < kOutputs; ++k) {
            ERRO2_row[k] = BIRO2[k] * state.networks.dcays.decay_fw2[j];
        }
        double s = 0.0;
        for (int k = 0; k < kOutputs; ++k) {
            s += fw2[j][k] * ERRO2_row[k];
        }
        BIRH1[j] = g * (1.0 - hidden[j] * hidden[j]) * s;
        // fw2(j, .) has entered the error term; its change depends on nothing that follows.
        for (int k = 0; k < kOutputs; ++k) {
            const double change = eta * ERRO2_row[k] * hidden[j] + mu * dfw2[j][k];
            dfw2[j][k] = change;
            fw2[j][k] += change;
        }
    }
    for (int k = 0; k < kOutputs; ++k) {
        const double change = eta * BIRO2[k] + mu * dfw2[kFiltHiddenBias - 1][k];
        dfw2[kFiltHiddenBias - 1][k] = change;
        fw2[kFiltHiddenBias - 1][k] += change;
    }

    FiltRow err1;
    pack(err1, BIRH1.data(), kFiltHidden);
    const Window w = window_of(state.data, r);
    for (int p = w.lo; p <= w.hi; ++p) {
        FiltRow coef;
        for (int b = 0; b < kFiltBlocks; ++b) {
            coef[b] = eta * (err1[b] * work.decay_fw1[p][b]);
        }
        for (int k = 0; k < kOutputs; ++k) {
            const double x = neurons.filt_in[p][k];
            FiltRow& weight = work.fw1[p][k];
            FiltRow& previous = work.dfw1[p][k];
            for (int b = 0; b < kFiltBlocks; ++b) {
                const Lanes change = coef[b] * x + mu * previous[b];
                previous[b] = change;
                weight[b] = weight[b] + change;
            }
        }
    }
    FiltRow& bias = work.fw1[kBiasRow][0];
    FiltRow& dbias = work.dfw1[kBiasRow][0];
    for (int b = 0; b < kFiltBlocks; ++b) {
        const Lanes change = eta * err1[b] + mu * dbias[b];
        dbias[b] = change;
        bias[b] = bias[b] + change;
    }
}

}  // namespace

void train_pass_filter(TrainerState& state, int32_t first, int32_t last) {
    if (first > last) {
        return;
    }
    auto work = std::make_unique<FilterWork>();
    load_filter(*work, state);
    for (int32_t r = first; r <= last; ++r) {
        readwinf(state.data.edges, state.data.filin, state.values.neurons, state.values.inout, r);
        filter_forward(*work, state, r);
        filter_step(*work, state, r);
        if (state.settings.stop_requested()) {
            break;
        }
    }
    store_filter(*work, state);
}

namespace {

void filter_predict_range(TrainerState& state, int32_t first, int32_t last,
                          std::vector<std::array<double, kOutputs>>* outputs) {
    if (first > last) {
        return;
    }
    auto work = std::make_unique<FilterWork>();
    load_filter(*work, state);
    for (int32_t r = first; r <= last; ++r) {
        readwinf(state.data.edges, state.data.filin, state.values.neurons, state.values.inout, r);
        filter_forward(*work, state, r);
        if (outputs != nullptr) {
            (*outputs)[static_cast<std::size_t>(r - 1)] = state.values.neurons.filt_out;
        }
        if (state.settings.stop_requested()) {
            break;
        }
    }
}

}  // namespace

void predict_pass_filter(TrainerState& state, int32_t first, int32_t last) {
    filter_predict_range(state, first, last, nullptr);
}

void predict_pass_filter_outputs(TrainerState& state, int32_t first, int32_t last,
                                 std::vector<std::array<double, kOutputs>>& outputs) {
    filter_predict_range(state, first, last, &outputs);
}

}  // namespace quorel
