// A trained model of the two-stage networks, as predicting needs it: the trainer's networks
// part (TrainedNetworks, records.h: the weights of both networks, the gain and the decay
// tables), read once from the folder of a training run; and the networks run over the input
// rows of proteins, built from each residue's profile values and upstream values exactly as the
// loader encodes them. Nothing of training (momentum, training sets, the random generator) is
// read or kept. The rows go through the trainer's own forward
// passes (passes.h), so every output is the one a training run's evaluation gives, bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/environment.h"
#include "quorel/records.h"
#include "quorel/weightfiles.h"

namespace quorel {

// Where a trained model is and how to read it.
struct ModelSource {
    std::string weights_dir;  // the folder of the weight files ("": the current folder)
    // The training run's quorel.in, read for gain (line 6) and decay_scale (line 7); "": the
    // manifest's settings, else quorel.in in weights_dir.
    std::string config;
    std::optional<double> gain;         // instead of the configuration's
    std::optional<double> decay_scale;  // instead of the configuration's
    bool ignore_manifest = false;       // read the weight files without checking the manifest
    secstruct::Environment environment;  // FORT77 ... FORT88 name the weight files
};

// Reads the model (its network settings and both networks' weights, checked against the
// manifest unless source.ignore_manifest) under the weights folder's read lock. A fault ends
// the run (Stop) with the message the weight-file readers give.
TrainedNetworks load_trained_model(const ModelSource& source);

// What one residue of a protein of unknown structure brings to the networks: its letter, the
// 20 values of its profile line and the upstream values the loader takes (phi, psi and the
// area, as an upstream file holds them).
struct ResidueInputs {
    char letter = ' ';
    std::array<double, 20> profile{};
    double phi = 0.0;
    double psi = 0.0;
    double area = 0.0;
};

// The input rows of a protein of unknown structure, one per residue, encoded as the loader
// encodes a protein read without its structure file (no class known).
std::vector<FilinRow> protein_rows(const std::vector<ResidueInputs>& residues);

// What the networks give for one row: the main network's outputs and its vote (the class value
// of its class), then the filter network's.
struct RowPrediction {
    std::array<double, kOutputs> main{};
    double main_vote = 0.0;
    std::array<double, kOutputs> filter{};
    double filter_vote = 0.0;
};

// Both networks over `rows`, the rows of chains one after another (`chain_lengths`, summing to
// rows.size()); each chain's windows end at its ends. `threads` runs the main network's pass as
// QUOREL_THREADS does (any count gives the same bits).
std::vector<RowPrediction> predict_rows(const TrainedNetworks& model,
                                        const std::vector<FilinRow>& rows,
                                        const std::vector<int32_t>& chain_lengths,
                                        int32_t threads = 1);

}  // namespace quorel
