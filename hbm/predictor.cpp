#include "hbm/predictor.h"

#include "common/model_file.h"
#include "common/stop.h"
#include "hbm/pair_model.h"

#ifdef SECSTRUCT_PAIRNET
#include "hbm/pair_network.h"
#include "hbm/pair_training.h"
#endif

namespace hbm {

#ifdef SECSTRUCT_PAIRNET
struct MatrixPredictor::Network {
    PairNetwork network;
};
#else
struct MatrixPredictor::Network {};
#endif

MatrixPredictor::MatrixPredictor() = default;
MatrixPredictor::MatrixPredictor(Model regression) : regression_(std::move(regression)) {}
MatrixPredictor::~MatrixPredictor() = default;
MatrixPredictor::MatrixPredictor(MatrixPredictor&&) noexcept = default;
MatrixPredictor& MatrixPredictor::operator=(MatrixPredictor&&) noexcept = default;

MatrixPredictor MatrixPredictor::read(const std::string& path, int threads) {
    return parse(secstruct::read_model_file(path), path, threads);
}

MatrixPredictor MatrixPredictor::parse(const std::string& text, const std::string& path,
                                       [[maybe_unused]] int threads) {
    if (!is_pair_model(text)) {
        return MatrixPredictor(parse_model(text, path));
    }
#ifdef SECSTRUCT_PAIRNET
    const PairModel model = parse_pair_model(text, path);
    set_pair_threads(threads);
    MatrixPredictor predictor;
    predictor.network_ = std::make_unique<Network>(Network{PairNetwork(model.shape, model.weights)});
    return predictor;
#else
    secstruct::stop_run("this build has no pair network (it was built without libtorch, "
                        "Debian's libtorch-dev): the model " + path +
                        " is a pair network model; use a build with libtorch\n");
#endif
}

bool MatrixPredictor::reads_upstream() const { return network_ != nullptr; }

PairMatrix MatrixPredictor::predict(const Chain& chain) const {
#ifdef SECSTRUCT_PAIRNET
    if (network_) {
        return predict_pair_matrix(network_->network, chain);
    }
#endif
    return predict_matrix(regression_, chain);
}

std::string hbm_text(const MatrixPredictor& predictor, const Chain& chain) {
    const PairMatrix matrix = predictor.predict(chain);
    std::string text;
    write_hbm(chain, matrix, [&text](const std::string& part) { text += part; });
    return text;
}

}  // namespace hbm
