#include "quorel/run_summary.h"

#include <cmath>
#include <cstddef>

#include <nlohmann/json.hpp>

namespace quorel {

namespace {

using Json = nlohmann::ordered_json;

// A fraction, or null for one that is not a number.
Json fraction(double value) {
    return std::isnan(value) ? Json(nullptr) : Json(value);
}

// The set of set positions first..last (1-based, inclusive) with `residues` residues.
Json set_of(const Sinout& sinout, int32_t first, int32_t last, int32_t residues) {
    Json lines = Json::array();
    for (int32_t k = first; k <= last; ++k) {
        lines.push_back(sinout.protein_order[static_cast<std::size_t>(k - 1)]);
    }
    return {{"proteins", last - first + 1 < 0 ? 0 : last - first + 1},
            {"residues", residues},
            {"lines", std::move(lines)}};
}

Json phase_of(const PhaseResult& result) {
    const PhaseEpochs& epochs = result.epochs;
    Json lines = Json::array();
    for (std::size_t k = 0; k < epochs.accuracies.size(); ++k) {
        const EpochAccuracies& a = epochs.accuracies[k];
        lines.push_back({{"epoch", static_cast<int64_t>(k + 1)},
                         {"train", fraction(a.train)},
                         {"validation", fraction(a.valid)},
                         {"test", fraction(a.test)}});
    }
    const bool improved = epochs.best_epoch > 0;
    return {{"epochs", std::move(lines)},
            {"epoch_value", epochs.epoch},
            {"stopped_early", epochs.stopped_early},
            {"best_epoch", improved ? Json(epochs.best_epoch) : Json(nullptr)},
            {"best_validation", improved ? fraction(epochs.best) : Json(nullptr)},
            {"test", fraction(result.test_accuracy)}};
}

}  // namespace

std::string run_summary_json(const TrainerState& state, int32_t max_epochs, const PhaseResult& main,
                             const PhaseResult& filter) {
    const Sinout& s = state.data.sinout;
    Json document = Json::object();
    document["format"] = 1;
    document["seed"] = state.training.misc.run_seed;
    document["max_epochs"] = max_epochs;
    document["test_held_out"] = state.settings.hold_out_test;
    document["sets"] = {
        {"train", set_of(s, 1, s.n_train, s.train_residues)},
        {"validation", set_of(s, s.n_train + 1, s.n_trainval, s.trainval_residues - s.train_residues)},
        {"test", set_of(s, s.n_trainval + 1, s.n_proteins, s.n_residues - s.trainval_residues)}};
    document["phases"] = {{"main", phase_of(main)}, {"filter", phase_of(filter)}};
    return document.dump() + "\n";
}

}  // namespace quorel
