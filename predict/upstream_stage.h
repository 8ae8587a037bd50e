// The upstream stage of a run from sequences: a record's backbone angles and relative areas
// from its profile, by the upstream predictor of the model file the run reads. Two predictors
// write the same upstream values: the window predictor of quorel-upstream (upstream.model) and
// the whole-chain network of chainnet (chainnet.model), which also gives each residue the
// probabilities of the eight DSSP states. The model file says which it is (its first line).
// The whole-chain network is there only in a build with libtorch (SECSTRUCT_CHAINNET); without
// it a chainnet model file is refused with a message.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "upstream/chains.h"

namespace predict {

// The file names in the models folder: the whole-chain network's, used when it is there, and
// the window predictor's.
inline constexpr const char* kChainModelFile = "chainnet.model";
inline constexpr const char* kWindowModelFile = "upstream.model";

// The two upstream predictors.
enum class UpstreamKind { window, chain };

// The predictor of a model file a user names: chain when its first line is "chainnet model ...",
// else window (whose reader then names any fault).
UpstreamKind kind_of_model_file(const std::string& path);

// The upstream model of a models folder (ending in "/"): chainnet.model when it is there (read
// as a chainnet model whatever it holds, so that a damaged or foreign one is refused), else
// upstream.model.
struct ShippedUpstream {
    std::string path;
    UpstreamKind kind = UpstreamKind::window;
};
ShippedUpstream shipped_upstream_model(const std::string& models);

// What the upstream stage gives a chain.
struct UpstreamPrediction {
    std::vector<upstream::UpstreamValues> values;  // per residue, as predicted (not yet rounded)
    // Per residue the probabilities of the eight states H G I E B T S C; empty for the window
    // predictor.
    std::vector<std::array<double, 8>> states;
};

// An upstream model read once, predicting any number of chains, from several threads at once.
class UpstreamStage {
  public:
    // Reads the model file at `path` with the reader of `kind`. A file that does not read
    // (missing, cut short, damaged, foreign) ends the run (secstruct::Stop) naming it, as does a
    // chainnet model in a build without libtorch ("this build has no whole-chain network ...").
    static UpstreamStage load(const std::string& path, UpstreamKind kind);

    UpstreamStage();
    ~UpstreamStage();
    UpstreamStage(UpstreamStage&&) noexcept;
    UpstreamStage& operator=(UpstreamStage&&) noexcept;

    // The name the made-by line gives the model: "chainnet.model" or "upstream.model".
    const char* model_name() const;
    // Whether its predictions carry the eight states' probabilities.
    bool eight_states() const;

    // A chain's upstream values (and states), from its profile as read (`chain`), the profile
    // file's text (the whole-chain network reads its depth columns) and whether the profile's
    // search found no hits. The values are those quorel-upstream predict (window model) or
    // chainnet predict (chainnet model) writes for the same profile file.
    UpstreamPrediction predict(const upstream::Chain& chain, const std::string& profile_text,
                               bool no_hits) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace predict
