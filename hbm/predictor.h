// The H-bond matrix predictor of a model file, whichever kind it is: the logistic regression
// over pair features (model.h, format line "sheetpair-hbm model 1") or the pair network
// (pair_model.h, "sheetpair-hbm pair network 1"). Both give the same matrix for write_hbm.
#pragma once

#include <memory>
#include <string>

#include "hbm/chains.h"
#include "hbm/model.h"
#include "hbm/predict.h"

namespace hbm {

class MatrixPredictor {
  public:
    // Reads the model file; its format line decides the kind. The network predicts with
    // `threads` threads. A build without libtorch refuses a pair network file with a message.
    static MatrixPredictor read(const std::string& path, int threads = 1);
    // The same from a model file's text (`path` names it in errors).
    static MatrixPredictor parse(const std::string& text, const std::string& path,
                                 int threads = 1);
    explicit MatrixPredictor(Model regression);
    ~MatrixPredictor();
    MatrixPredictor(MatrixPredictor&&) noexcept;
    MatrixPredictor& operator=(MatrixPredictor&&) noexcept;

    // True for the pair network, which reads each chain's upstream values (Chain::upstream).
    bool reads_upstream() const;
    // The matrix of a chain (predict_matrix for the regression).
    PairMatrix predict(const Chain& chain) const;

  private:
    MatrixPredictor();
    struct Network;
    Model regression_;
    std::unique_ptr<Network> network_;
};

// The whole file text of write_hbm for one chain, from either kind of model.
std::string hbm_text(const MatrixPredictor& predictor, const Chain& chain);

}  // namespace hbm
