// The trained model run on rows (trained_model.h) against the trainer's record as prediction used
// it: the shipped model's weights in a TrainerState, the proteins loaded by setio, the main pass
// over every residue and the filter pass one residue at a time. Both must give the same bits, on
// the example set's proteins, for any thread count; and the rows built from a protein's profile
// and upstream values as records must be the rows the loader reads from its files.
#include "quorel/trained_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/profile_file.h"
#include "common/stop.h"
#include "quorel/loader.h"
#include "quorel/netinit.h"
#include "quorel/passes.h"
#include "quorel/reports.h"
#include "quorel/weightfiles.h"
#include "tests/support/files.h"
#include "tests/support/trainer_runs.h"

namespace quorel {
namespace {

using test_support::TempDir;
using test_support::copy_trainer_data;
using test_support::lines_of;
using test_support::file_text;

const std::string kExamples = QUOREL_EXAMPLES;
const std::string kModel = QUOREL_EXAMPLES "/../../models/quorel";

// Bitwise equality of doubles (and of arrays of them), so that -0.0 and 0.0 differ.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
template <std::size_t N>
bool same_bits(const std::array<double, N>& a, const std::array<double, N>& b) {
    return std::memcmp(a.data(), b.data(), sizeof(double) * N) == 0;
}

std::vector<std::string> example_names(std::size_t count) {
    std::vector<std::string> names;
    for (const std::string& line : lines_of(file_text(kExamples + "/proteins.list"))) {
        if (!line.empty() && names.size() < count) {
            names.push_back(line);
        }
    }
    return names;
}

// The proteins `names` under `root` loaded by the trainer's loader (structure files optional).
std::unique_ptr<TrainerState> loaded(const std::string& root,
                                     const std::vector<std::string>& names,
                                     std::vector<LoadedProtein>& proteins) {
    auto state = std::make_unique<TrainerState>();
    state->settings.data_root = root + "/";
    state->data.sinout.n_proteins = static_cast<int32_t>(names.size());
    state->data.sinout.n_train = state->data.sinout.n_proteins;
    state->data.sinout.n_trainval = state->data.sinout.n_proteins;
    state->data.sinout.protein_names = names;
    LoadOptions options;
    options.structure_optional = true;
    options.warnings = false;
    setio(*state, options, proteins);
    return state;
}

// Prediction through the trainer's record: the model read into the state that holds the
// proteins, the bias units and decay tables set, the main pass over every residue, then the
// filter pass residue by residue to keep each residue's outputs.
std::vector<RowPrediction> through_trainer_state(TrainerState& state) {
    state.settings.run_dir = kModel;
    const std::optional<ModelManifest> manifest =
        read_manifest(run_path(state.settings, kManifestName));
    state.networks.gain = manifest->gain;
    state.networks.dcays.decay_scale = manifest->decay_scale;
    state.values.inout.bias_input() = 1.0;
    state.values.neurons.hidden1[kHiddenBias - 1] = 1.0;
    state.values.neurons.hidden2[kHiddenBias - 1] = 1.0;
    state.values.neurons.filt_hidden[kFiltHiddenBias - 1] = 1.0;
    build_decay_tables(state.networks.dcays);
    readwei(state, &*manifest);
    readweif(state, &*manifest);
    const int32_t n = state.data.sinout.n_residues;
    std::vector<RowPrediction> rows(static_cast<std::size_t>(n));
    initphi(state);
    predict_pass(state, 1, n);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].main = state.values.neurons.net_out[i];
        rows[i].main_vote = state.values.filout.votes[i];
    }
    initphi(state);
    for (int32_t r = 1; r <= n; ++r) {
        predict_pass_filter(state, r, r);
        rows[static_cast<std::size_t>(r - 1)].filter = state.values.neurons.filt_out;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].filter_vote = state.values.filout.votes[i];
    }
    return rows;
}

TEST(TrainedModel, RowsGiveTheBitsOfTheTrainersRecordForAnyThreadCount) {
    const std::vector<std::string> names = example_names(12);
    std::vector<LoadedProtein> proteins;
    auto state = loaded(kExamples, names, proteins);
    std::vector<int32_t> lengths;
    for (const LoadedProtein& protein : proteins) {
        ASSERT_GT(protein.residues, 0) << "example protein without residues";
        lengths.push_back(protein.residues);
    }
    const std::vector<FilinRow> rows = state->data.filin.rows;
    const std::vector<RowPrediction> expected = through_trainer_state(*state);

    ModelSource source;
    source.weights_dir = kModel;
    const TrainedNetworks model = load_trained_model(source);
    for (const int32_t threads : {1, 3}) {
        const std::vector<RowPrediction> got = predict_rows(model, rows, lengths, threads);
        ASSERT_EQ(got.size(), expected.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            differing += same_bits(got[i].main, expected[i].main) &&
                                 same_bits(got[i].main_vote, expected[i].main_vote) &&
                                 same_bits(got[i].filter, expected[i].filter) &&
                                 same_bits(got[i].filter_vote, expected[i].filter_vote)
                             ? 0
                             : 1;
        }
        EXPECT_EQ(differing, 0u) << "rows differing with " << threads << " threads";
    }
    // One chain at a time gives the bits of all chains at once: windows end at a chain's ends.
    std::size_t first = 0;
    for (const int32_t length : {lengths[0], lengths[1]}) {
        const std::vector<FilinRow> one(rows.begin() + static_cast<std::ptrdiff_t>(first),
                                        rows.begin() + static_cast<std::ptrdiff_t>(first) + length);
        const std::vector<RowPrediction> got = predict_rows(model, one, {length});
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(same_bits(got[i].filter, expected[first + i].filter)) << "row " << first + i;
        }
        first += static_cast<std::size_t>(length);
    }
}

TEST(TrainedModel, RowsFromRecordsAreTheRowsTheLoaderReads) {
    const std::vector<std::string> names = example_names(4);
    TempDir root;
    copy_trainer_data(kExamples, root.str(), names, names);  // no structure files
    std::vector<LoadedProtein> proteins;
    const auto state = loaded(root.str(), names, proteins);
    std::size_t row = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // The profile as a record, and the upstream values of each line of the upstream file.
        const secstruct::Profile profile = secstruct::read_profile_file(kExamples + "/", names[k]);
        const std::vector<std::string> lines =
            lines_of(file_text(kExamples + "/uprout/" + names[k] + ".uprout"));
        std::vector<ResidueInputs> residues;
        for (std::size_t i = 0; i < profile.residues.size(); ++i) {
            ResidueInputs residue;
            residue.letter = profile.residues[i].letter;
            residue.profile = profile.residues[i].values;
            ASSERT_EQ(std::sscanf(lines[i + 1].c_str(), "%*d %*c %*s %lf %lf %*f %*f %*f %*f %*f %lf",
                                  &residue.phi, &residue.psi, &residue.area),
                      3)
                << lines[i + 1];
            residues.push_back(residue);
        }
        ASSERT_EQ(static_cast<int32_t>(residues.size()), proteins[k].residues) << names[k];
        const std::vector<FilinRow> rows = protein_rows(residues);
        for (const FilinRow& made : rows) {
            const FilinRow& read = state->data.filin.rows[row++];
            EXPECT_TRUE(same_bits(made.features, read.features)) << names[k] << " row " << row;
            EXPECT_TRUE(same_bits(made.class_targets, read.class_targets));
            EXPECT_TRUE(same_bits(made.class_code, read.class_code));
        }
    }
    EXPECT_EQ(row, state->data.filin.rows.size());
}

TEST(TrainedModel, ChainsThatDoNotCoverTheRowsAreRefused) {
    ModelSource source;
    source.weights_dir = kModel;
    const TrainedNetworks model = load_trained_model(source);
    const std::vector<FilinRow> rows(5);
    EXPECT_THROW(predict_rows(model, rows, {2, 2}), secstruct::Stop);
}

}  // namespace
}  // namespace quorel
