/*
 * Runs and trains a network with one hidden layer over a window of three-value inputs per
 * position. calcnetf leaves its activations in state.neurons, and backpropf reads them back
 * together with the window inputs and targets, so it must follow calcnetf for the same residue.
 * Both apply the same decay factors and touch only window positions inside the chain, plus the
 * biases.
 */
#include "filter.h"

#include <array>

#include "forward.h"

namespace quorel {

void calcnetf(TrainerState& state, int32_t r) {
    const Edges& edges = state.edges;
    const Dcays& dcays = state.dcays;
    const FW1Array& fw1 = state.filtwei.fw1;
    const FW2Array& fw2 = state.filtwei.fw2;
    Neurons& neurons = state.neurons;
    const std::size_t row = static_cast<std::size_t>(r - 1);
    const int lo = edges.win_first[row] - 1;
    const int hi = edges.win_last[row] - 1;

    // Hidden layer: in-chain positions p ascending, the three inputs of each p ascending, then
    // the bias weight (no input factor).
    for (int j = 0; j < kFiltHidden; ++j) {
        double s = 0.0;
        for (int p = lo; p <= hi; ++p) {
            for (int k = 0; k < kOutputs; ++k) {
                s += neurons.filt_in[p][k] * fw1[p][k][j] * dcays.decay_fw1[p][j];
            }
        }
        // The hidden bias sits in column 0 of the last row of fw1 and takes no decay.
        s += fw1[kWinRows - 1][0][j];
        neurons.filt_hidden[j] = tfunc(state.learn, s);
    }

    // Outputs and vote, once per output-window position (always the residue itself).
    for (int32_t q = edges.out_first[row]; q <= edges.out_last[row]; ++q) {
        const std::size_t t = static_cast<std::size_t>(r - edges.out_centre + q - 1);
        for (int k = 0; k < kOutputs; ++k) {
            double s = 0.0;
            for (int m = 0; m < kFiltHidden; ++m) {
                s += neurons.filt_hidden[m] * fw2[m][k] * dcays.decay_fw2[m];
            }
            // The bias activation is read from filt_hidden, whereas step 4 of backpropf takes it
            // as 1, so that slot must hold 1 for the two to agree.
            s += fw2[kFiltHiddenBias - 1][k] * neurons.filt_hidden[kFiltHiddenBias - 1];
            neurons.filt_out[k] = tfunc(state.learn, s);
        }
        // Votes add up over calls, so a second pass on the same residue adds to the first; setio
        // starts them at zero.
        state.filout.votes[t] += vote_value(neurons.filt_out);
    }
}

void backpropf(TrainerState& state, int32_t r) {
    const double g = state.learn.gain;
    const double eta = state.learn.learn_rate;
    const double mu = state.learn.momentum;
    const Dcays& dcays = state.dcays;
    const Neurons& neurons = state.neurons;
    const auto& target = state.inout.win_targets;
    FW1Array& fw1 = state.filtwei.fw1;
    FW2Array& fw2 = state.filtwei.fw2;
    FW1Array& dfw1 = state.ofiltwei.dfw1;
    FW2Array& dfw2 = state.ofiltwei.dfw2;
    const std::size_t row = static_cast<std::size_t>(r - 1);
    const int lo = state.edges.win_first[row] - 1;
    const int hi = state.edges.win_last[row] - 1;
    const auto& out = neurons.filt_out;
    const auto& hidden = neurons.filt_hidden;

    // 1. Output error terms, and each scaled by the decay of its connection from hidden unit m.
    std::array<double, kOutputs> BIRO2;
    for (int k = 0; k < kOutputs; ++k) {
        // The slope of tanh(g * x) is g * (1 - out * out). With g = 1, target 1 and output 0.5 the
        // term is 0.5 * 0.75 = 0.375; an output of exactly 1 or -1 gives zero.
        BIRO2[k] = g * (target[k] - out[k]) * (1.0 - out[k] * out[k]);
    }
    std::array<std::array<double, kOutputs>, kFiltHidden> ERRO2;
    for (int m = 0; m < kFiltHidden; ++m) {
        for (int k = 0; k < kOutputs; ++k) {
            ERRO2[m][k] = BIRO2[k] * dcays.decay_fw2[m];
        }
    }

    // 2. Hidden layer, unit by unit (from fw2 before any change).
    std::array<double, kFiltHidden> BIRH1;
    std::array<std::array<double, kFiltHidden>, kWindow> ERRH1;
    for (int j = 0; j < kFiltHidden; ++j) {
        double s = 0.0;
        for (int k = 0; k < kOutputs; ++k) {
            // Step 3 must stay after this loop, because the error passed back has to use the
            // weights that produced the outputs.
            s += fw2[j][k] * ERRO2[j][k];
        }
        BIRH1[j] = g * (1.0 - hidden[j] * hidden[j]) * s;
        for (int p = lo; p <= hi; ++p) {
            ERRH1[p][j] = BIRH1[j] * dcays.decay_fw1[p][j];
        }
        for (int p = lo; p <= hi; ++p) {
            for (int k = 0; k < kOutputs; ++k) {
                // Each change carries mu times the previous one. With eta 0.1, error 0.5, input 1,
                // mu 0.9 and a last change of 0.1 it is 0.05 + 0.09 = 0.14. Positions outside the
                // chain keep both weight and last change.
                const double change =
                    eta * ERRH1[p][j] * neurons.filt_in[p][k] + mu * dfw1[p][k][j];
                dfw1[p][k][j] = change;
                fw1[p][k][j] += change;
            }
        }
        const double change = eta * BIRH1[j] + mu * dfw1[kWinRows - 1][0][j];
        dfw1[kWinRows - 1][0][j] = change;
        fw1[kWinRows - 1][0][j] += change;
    }

    // 3. Output weights.
    for (int m = 0; m < kFiltHidden; ++m) {
        for (int k = 0; k < kOutputs; ++k) {
            const double change = eta * ERRO2[m][k] * hidden[m] + mu * dfw2[m][k];
            dfw2[m][k] = change;
            fw2[m][k] += change;
        }
    }

    // 4. Output biases.
    for (int k = 0; k < kOutputs; ++k) {
        const double change = eta * BIRO2[k] + mu * dfw2[kFiltHiddenBias - 1][k];
        dfw2[kFiltHiddenBias - 1][k] = change;
        fw2[kFiltHiddenBias - 1][k] += change;
    }
}

}  // namespace quorel
