// Training and scoring of the whole-chain network: batches of whole chains in an order drawn
// from the seed, Adam on the masked losses, early stopping on validation chains, and a
// checkpoint after every epoch from which a stopped or killed run resumes to the same model.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "chainnet/inputs.h"
#include "chainnet/model.h"
#include "chainnet/network.h"
#include "upstream/network.h"

namespace chainnet {

struct TrainOptions {
    Shape shape;
    uint64_t seed = 1;     // initial weights and the order of the chains
    int max_epochs = 100;
    int patience = 10;     // epochs without a better validation epoch before training stops
    // What makes an epoch better: a lower validation loss, or a higher validation Q3 (the
    // network's three states from its eight; the loss can rise while the accuracy still does).
    enum class StopOn { loss, q3 };
    StopOn stop_on = StopOn::loss;
    int batch = 8;         // chains per step
    double rate = 0.001;   // Adam step size (the first epoch's)
    // Halve the step size after every `rate_patience` epochs in a row without a lower
    // validation loss (0: never).
    int rate_patience = 0;
    Regularisation regularisation;  // weight decay and dropout (none)
    int threads = 1;
    std::string checkpoint;  // written after every epoch, resumed from; empty: none
    int stop_after = 0;      // end the run after this epoch, its checkpoint kept (0: never)
};

// Figures of predictions against observed values.
struct Scores {
    double phi = 0.0, psi = 0.0;  // mean absolute error, degrees, the shorter way round
    double area_r = 0.0;          // correlation of predicted and observed relative areas
    double q3 = 0.0, q8 = 0.0;    // share of residues with a known state predicted right
    int64_t chains = 0, residues = 0;
};

// Per chain, length x kOutputs (Network::predict's values), each chain predicted alone: its
// values, bit for bit, do not depend on the other chains.
std::vector<std::vector<float>> predict_chains(const Network& network,
                                               const std::vector<ChainData>& chains);

// A chain's upstream values (phi, psi, relative area, the sines and cosines and the area, as
// quorel-upstream's upstream file holds them) from its outputs (predict_chains).
std::vector<upstream::UpstreamValues> upstream_values_of(const ChainData& chain,
                                                         const std::vector<float>& outputs);

// The three-state class chosen from the eight probabilities: the largest of H+G+I, E+B and
// T+S+C.
char three_state_of(const float* probabilities);

// The scores of the chains of a subset: all, those whose profile found no hits, the others.
enum class Subset { all, no_hits, hits };
Scores score(const std::vector<ChainData>& chains, const std::vector<std::vector<float>>& outputs,
             Subset subset = Subset::all);

struct TrainResult {
    Model model;
    bool finished = false;  // false: stopped after --stop-after's epoch, the checkpoint kept
};

// The seed of the dropout masks of step `step` (from 0) of epoch `epoch` (from 1): a resumed
// run draws the same masks.
uint64_t dropout_seed(uint64_t seed, int epoch, std::size_t step);

// Trains on `training`; with validation chains the model of the best epoch (the lowest
// validation loss, or with StopOn::q3 the highest validation Q3) is kept and training stops
// after `patience` epochs without a better one;
// without, the model after max_epochs. `settings` (a line) is written into the checkpoint and
// must match for a resume. One line per epoch goes to `progress`. The result depends only on the
// chains, the options and the thread count.
TrainResult train(const std::vector<ChainData>& training, const std::vector<ChainData>& validation,
                  const TrainOptions& options, const std::string& settings,
                  std::ostream& progress);

}  // namespace chainnet
