#include "predict/upstream_stage.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/stop.h"
#include "upstream/model.h"
#include "upstream/network.h"

#ifdef SECSTRUCT_CHAINNET
#include "chainnet/inputs.h"
#include "chainnet/model.h"
#include "chainnet/network.h"
#include "chainnet/training.h"
#endif

namespace predict {

using secstruct::stop_run;

#ifdef SECSTRUCT_CHAINNET
static_assert(chainnet::kStates == 8);
#endif

struct UpstreamStage::Impl {
    std::optional<upstream::Model> window;
#ifdef SECSTRUCT_CHAINNET
    std::optional<chainnet::Network> chain;
#endif
};

UpstreamKind kind_of_model_file(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    return std::getline(in, line) && line.rfind("chainnet model ", 0) == 0 ? UpstreamKind::chain
                                                                           : UpstreamKind::window;
}

ShippedUpstream shipped_upstream_model(const std::string& models) {
    std::error_code error;
    const std::string chain = models + kChainModelFile;
    if (std::filesystem::exists(chain, error)) {
        return {chain, UpstreamKind::chain};
    }
    return {models + kWindowModelFile, UpstreamKind::window};
}

UpstreamStage UpstreamStage::load(const std::string& path, UpstreamKind kind) {
    UpstreamStage stage;
    if (kind == UpstreamKind::window) {
        stage.impl_->window = upstream::read_model(path);
        return stage;
    }
#ifdef SECSTRUCT_CHAINNET
    const chainnet::Model model = chainnet::read_model(path);
    // One thread, as chainnet predict by default: the values are then those of its files.
    chainnet::set_threads(1);
    stage.impl_->chain.emplace(model.shape, model.weights);
    return stage;
#else
    stop_run(
        "this build has no whole-chain network (it was built without libtorch, Debian's "
        "libtorch-dev): the upstream model " +
        path +
        " is a chainnet model; use a build with libtorch, or name the window predictor's "
        "model with --upstream-model (as the models folder's upstream.model)\n");
#endif
}

UpstreamStage::UpstreamStage() : impl_(std::make_unique<Impl>()) {}
UpstreamStage::~UpstreamStage() = default;
UpstreamStage::UpstreamStage(UpstreamStage&&) noexcept = default;
UpstreamStage& UpstreamStage::operator=(UpstreamStage&&) noexcept = default;

const char* UpstreamStage::model_name() const {
    return eight_states() ? kChainModelFile : kWindowModelFile;
}

bool UpstreamStage::eight_states() const {
#ifdef SECSTRUCT_CHAINNET
    return impl_->chain.has_value();
#else
    return false;
#endif
}

UpstreamPrediction UpstreamStage::predict(const upstream::Chain& chain,
                                          const std::string& profile_text, bool no_hits) const {
    UpstreamPrediction prediction;
    if (impl_->window) {
        prediction.values = upstream::predict_chain(*impl_->window, chain);
        return prediction;
    }
#ifdef SECSTRUCT_CHAINNET
    const std::vector<chainnet::ChainData> data{
        chainnet::chain_inputs_from_text(chain, profile_text, no_hits)};
    const std::vector<float> outputs = chainnet::predict_chains(*impl_->chain, data)[0];
    prediction.values = chainnet::upstream_values_of(data[0], outputs);
    for (std::size_t k = 0; k < chain.residues.size(); ++k) {
        std::array<double, 8> states{};
        for (int s = 0; s < chainnet::kStates; ++s) {
            states[static_cast<std::size_t>(s)] = outputs[k * chainnet::kOutputs + 5 + s];
        }
        prediction.states.push_back(states);
    }
#else
    (void)profile_text;
    (void)no_hits;
#endif
    return prediction;
}

}  // namespace predict
