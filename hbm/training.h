// Training of the H-bond matrix predictor: every pair of strand residues of the training chains
// (the pairs that are bridge partners all, the others a share drawn from the seed and weighted
// by its inverse, so that the outputs stay probabilities), weighted logistic loss with a small
// L2 penalty, mini-batches in a seeded order, Adam steps, early stopping on held-out chains.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "common/predictor_program.h"
#include "hbm/chains.h"
#include "hbm/model.h"

namespace hbm {

// The schedule (seed, max_epochs, patience: epochs without a lower validation loss before
// training stops, window, batch: pairs per step) and the model's own settings.
struct TrainOptions : secstruct::TrainingSchedule {
    TrainOptions()
        : TrainingSchedule{.seed = 1, .max_epochs = 60, .patience = 6, .window = 5,
                           .batch = 64} {}
    FeatureSet features = FeatureSet::full;
    double rate = 0.003;          // Adam step size
    double l2 = 0.003;            // penalty on every weight but the bias
    double negative_share = 0.25;  // share of the non-partner pairs used in training
};

// One pair of strand residues of a chain, as training sees it.
struct PairSample {
    uint32_t chain = 0;
    int32_t i = 0;  // the earlier residue
    int32_t j = 0;  // the later residue
    double target = 0.0;  // 1: bridge partners
    double weight = 1.0;
};

// Every pair of strand residues of the chains, in chain order and then row by row. With
// negative_share < 1 the non-partner pairs are kept with that probability (drawn from the seed)
// and weighted 1 / negative_share.
std::vector<PairSample> pair_samples(const std::vector<Chain>& chains, double negative_share,
                                     uint64_t seed);

// How well a model gives the partners of some chains.
struct PairErrors {
    double loss = 0.0;   // mean logistic loss over every pair of strand residues
    int64_t pairs = 0;
    int64_t partners = 0;
    double mean_partner = 0.0;  // mean probability of the partner pairs
    double mean_other = 0.0;    // and of the others
};
PairErrors evaluate(const Model& model, const std::vector<Chain>& chains);

// Trains a model. With validation chains, the model of the epoch with the lowest validation
// loss is returned and training stops after `patience` epochs without a lower one; without, the
// model after max_epochs. One line per epoch goes to `progress`. The result depends only on the
// chains and the options.
Model train(const std::vector<Chain>& training, const std::vector<Chain>& validation,
            const TrainOptions& options, std::ostream& progress);

}  // namespace hbm
