#include "quorel/trained_model.h"

#include <fstream>
#include <memory>

#include "common/freeformat.h"
#include "common/safe_save.h"
#include "common/stop.h"
#include "quorel/feature_store.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/reports.h"

namespace quorel {

using secstruct::FreeReader;
using secstruct::open_input;
using secstruct::stop_run;

namespace {

// Gain and decay_scale: from the source, else from the configuration it names, else from the
// model manifest, else from quorel.in in the weights folder.
void read_network_settings(TrainerState& state, const ModelSource& source,
                           const ModelManifest* manifest) {
    if (!source.gain || !source.decay_scale) {
        if (source.config.empty() && manifest != nullptr) {
            state.networks.gain = manifest->gain;
            state.networks.dcays.decay_scale = manifest->decay_scale;
        } else {
            const std::string path =
                source.config.empty() ? run_path(state.settings, "quorel.in") : source.config;
            std::ifstream file;
            if (!open_input(file, path)) {
                stop_run("read error: file " + path +
                         " cannot be opened for reading: the network settings gain and "
                         "decay_scale come from the model manifest quorel.model, the training "
                         "run's quorel.in (--config FILE) or --gain and --decay-scale\n");
            }
            FreeReader in(file, path);
            int32_t ignored_count = 0;
            double ignored_rate = 0.0;
            double gain = 0.0;
            double decay_scale = 0.0;
            in.read_or_stop(ignored_count);  // max_epochs
            in.read_or_stop(ignored_count);  // n_requested
            in.read_or_stop(ignored_count);  // not used
            in.read_or_stop(ignored_rate);   // learn_rate
            in.read_or_stop(ignored_rate);   // momentum
            in.read_or_stop(gain);
            in.read_or_stop(decay_scale);
            state.networks.gain = gain;
            state.networks.dcays.decay_scale = decay_scale;
        }
    }
    if (source.gain) {
        state.networks.gain = *source.gain;
    }
    if (source.decay_scale) {
        state.networks.dcays.decay_scale = *source.decay_scale;
    }
}

// The forward passes' working record: the model's networks with their bias units set. The
// passes take the trainer's record; only its networks, data set and values are filled here.
std::unique_ptr<TrainerState> network_workspace(const TrainedNetworks& model, int32_t threads) {
    auto state = std::make_unique<TrainerState>();
    state->networks = model;
    state->values.inout.bias_input() = 1.0;
    state->values.neurons.hidden1[kHiddenBias - 1] = 1.0;
    state->values.neurons.hidden2[kHiddenBias - 1] = 1.0;
    state->values.neurons.filt_hidden[kFiltHiddenBias - 1] = 1.0;
    state->settings.threads = threads;
    return state;
}

}  // namespace

TrainedNetworks load_trained_model(const ModelSource& source) {
    // The weight-file readers fill the trainer's record; the model is its networks alone.
    auto state = std::make_unique<TrainerState>();
    state->settings.environment = source.environment;
    state->settings.run_dir = source.weights_dir;
    // The model is read whole, and never while a training run holds its folder.
    const secstruct::ReadLock lock(source.weights_dir, "the model");
    std::optional<ModelManifest> manifest;
    if (!source.ignore_manifest) {
        manifest = read_manifest(run_path(state->settings, kManifestName));
    }
    const ModelManifest* checked = manifest ? &*manifest : nullptr;
    read_network_settings(*state, source, checked);
    build_decay_tables(state->networks.dcays);
    readwei(*state, checked);
    readweif(*state, checked);
    return state->networks;
}

std::vector<FilinRow> protein_rows(const std::vector<ResidueInputs>& residues) {
    std::vector<FilinRow> rows(residues.size());
    for (std::size_t i = 0; i < residues.size(); ++i) {
        const ResidueInputs& residue = residues[i];
        // The features alone: any class letter encodes them; the class is then cleared.
        encode_residue(rows[i], residue.letter, residue.profile, residue.phi, residue.psi,
                       residue.area, 'C');
        rows[i].class_targets = {};
        rows[i].class_code = 0.0;
    }
    return rows;
}

std::vector<RowPrediction> predict_rows(const TrainedNetworks& model,
                                        const std::vector<FilinRow>& rows,
                                        const std::vector<int32_t>& chain_lengths,
                                        int32_t threads) {
    const auto state = network_workspace(model, threads);
    state->data.filin.rows = rows;
    setup_feature_tables(state->data.edges);
    int32_t n = 0;
    for (const int32_t length : chain_lengths) {
        append_window_bounds(state->data.edges, length);
        n += length;
    }
    if (n != static_cast<int32_t>(rows.size())) {
        stop_run("predict_rows: the chains hold " + std::to_string(n) + " rows, not " +
                 std::to_string(rows.size()) + "\n");
    }
    state->data.sinout.n_residues = n;
    state->values.neurons.net_out.assign(rows.size(), {});
    state->values.filout.votes.assign(rows.size(), 0.0);

    // The main network over every row; its outputs stay in net_out for the filter's windows.
    predict_pass(*state, 1, n);
    std::vector<RowPrediction> predictions(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        predictions[i].main = state->values.neurons.net_out[i];
        predictions[i].main_vote = state->values.filout.votes[i];
    }
    // Then the filter network, in one pass over every row.
    initphi(*state);
    std::vector<std::array<double, kOutputs>> filter_outputs(rows.size());
    predict_pass_filter_outputs(*state, 1, n, filter_outputs);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        predictions[i].filter = filter_outputs[i];
        predictions[i].filter_vote = state->values.filout.votes[i];
    }
    return predictions;
}

}  // namespace quorel
