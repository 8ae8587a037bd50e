// Training of the pair network: each training chain's map once an epoch (a map wider than `crop`
// rows is cut to a window of `crop` rows drawn from the seed and the epoch), batches of maps of
// like size in an order drawn from the seed, Adam on the mean binary cross entropy over the
// pairs i != j, early stopping on the validation chains' whole maps, and a checkpoint after every
// epoch from which a stopped or killed run resumes to the same model.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hbm/chains.h"
#include "hbm/pair_inputs.h"
#include "hbm/pair_model.h"
#include "hbm/predict.h"

namespace hbm {

struct PairTrainOptions {
    PairShape shape;
    uint64_t seed = 1;     // initial weights, the order of the maps and their windows
    int max_epochs = 30;
    int patience = 4;      // epochs without a lower validation loss before training stops
    int batch = 8;         // maps per step
    double rate = 0.001;   // Adam step size
    int threads = 1;
    int crop = 64;         // most rows of a training map
    std::string checkpoint;  // written after every epoch, resumed from; empty: none
    int stop_after = 0;      // end the run after this epoch, its checkpoint kept (0: never)
};

// The matrix of one chain (its ss, profile and upstream values set), as predict_matrix gives it.
PairMatrix predict_pair_matrix(const PairNetwork& network, const Chain& chain);

// How well the network gives the partners of some chains (whole maps): the mean logistic loss
// over every pair i < j of strand residues, and the residue pairs' precision and recall with
// the pairs of probability 0.5 or more called partners.
struct PairScores {
    double loss = 0.0;
    int64_t pairs = 0, partners = 0, called = 0, right = 0;
    double precision() const { return called > 0 ? static_cast<double>(right) / called : 0.0; }
    double recall() const { return partners > 0 ? static_cast<double>(right) / partners : 0.0; }
};
PairScores score_pairs(const PairNetwork& network, const std::vector<PairChain>& chains);

struct PairTrainResult {
    PairModel model;
    bool finished = false;  // false: stopped after stop_after's epoch, the checkpoint kept
};

// Trains on the chains (PairChain with partners; chains of fewer than two strand residues are
// passed over). `settings` (a line) goes into the checkpoint and must match for a resume. One
// line per epoch goes to `progress`. The result depends only on the chains, the options and the
// thread count.
PairTrainResult train_pairs(const std::vector<PairChain>& training,
                            const std::vector<PairChain>& validation,
                            const PairTrainOptions& options, const std::string& settings,
                            std::ostream& progress);

}  // namespace hbm
