// Training of the upstream predictor: mini-batches of residues drawn in a seeded order, masked
// squared error, Adam steps, early stopping on held-out chains.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "common/predictor_program.h"
#include "upstream/chains.h"
#include "upstream/model.h"

namespace upstream {

// The schedule (seed, max_epochs, patience: epochs without a lower validation error before
// training stops, window, batch: residues per step) and the network's own settings.
struct TrainOptions : secstruct::TrainingSchedule {
    TrainOptions()
        : TrainingSchedule{.seed = 1, .max_epochs = 100, .patience = 10, .window = 17,
                           .batch = 32} {}
    std::vector<int> hidden = {100};
    double rate = 0.001;  // Adam step size
};

// How well a model reproduces the observed values of some chains.
struct Errors {
    double loss = 0.0;       // mean squared error over the defined outputs
    double phi_error = 0.0;  // mean absolute difference (degrees, the shorter way round)
    double psi_error = 0.0;
    double area_correlation = 0.0;  // of predicted and observed relative areas
    int64_t residues = 0;
};

Errors evaluate(const Model& model, const std::vector<Chain>& chains);

// Trains a model on `training`. With validation chains, the model of the epoch with the lowest
// validation loss is returned and training stops after `patience` epochs without a lower one;
// without, the model after max_epochs. One line per epoch goes to `progress`. The result
// depends only on the chains and the options.
Model train(const std::vector<Chain>& training, const std::vector<Chain>& validation,
            const TrainOptions& options, std::ostream& progress);

}  // namespace upstream
