/*
 * Computes the bridge probabilities of a chain and formats them as the matrix file.
 * predict_matrix() prepares the chain's features and window sums, then passes each pair through
 * pair_logit() and logistic(). hbm_head() and hbm_row() supply the pieces that write_hbm() sends
 * to its sink, and as_written() gives the matrix with the precision that survives the file.
 */
#include "hbm/predict.h"

#include <cmath>
#include <cstdio>

#include "common/stop.h"

namespace hbm {

double window_sum(const double* weights, const double* x, int count) {
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
        sum += weights[k] * x[k];
    }
    return sum;
}

// A z of 0 gives 0.5. For a very negative z the exponential overflows to infinity and the quotient
// becomes 0.
double logistic(double z) {
    return 1.0 / (1.0 + std::exp(-z));
}

double pair_logit(const Model& model, const ChainFeatures& features, int i, int j,
                  double earlier, double later, double* scratch) {
    const bool full = model.features == FeatureSet::full;
    const int count = full ? kStructuralFeatures : kSeparationFeatures;
    structural_features(features, i, j, model.features, scratch);
    double z = 0.0;
    for (int k = 0; k < count; ++k) {
        z += model.weights[static_cast<std::size_t>(k)] * scratch[k];
    }
    if (!full) {
        return z;
    }
    z += earlier;
    z += later;
    // The letter weights follow the structural ones and both windows: with window 5 and 24 values
    // a position they start at 96 + 240 = 336.
    const std::size_t letters = static_cast<std::size_t>(kStructuralFeatures) +
                                2 * static_cast<std::size_t>(model.window) * kWindowFeaturesPerPosition;
    z += model.weights[letters + static_cast<std::size_t>(letter_pair_index(
                                     features.letter_index[static_cast<std::size_t>(i)],
                                     features.letter_index[static_cast<std::size_t>(j)]))];
    return z;
}

PairMatrix predict_matrix(const Model& model, const Chain& chain) {
    // chain_features() indexes the letters and the profile by positions of the string, so the
    // three lengths must agree before it runs.
    if (chain.ss.size() != chain.letters.size() || chain.profile.size() != chain.letters.size()) {
        secstruct::stop_run("protein " + chain.name + ": the secondary-structure string has " +
                            std::to_string(chain.ss.size()) + " residues, the profile " +
                            std::to_string(chain.profile.size()) + "\n");
    }
    const ChainFeatures features = chain_features(chain, model.window);
    const std::size_t m = features.beta.size();
    // The window sums of every strand residue, as the earlier and as the later residue.
    const int per_residue = model.window * kWindowFeaturesPerPosition;
    std::vector<double> earlier(m, 0.0);
    std::vector<double> later(m, 0.0);
    // A window sum depends on one residue only, so 2M sums made here replace two sums for each
    // pair in the loop below.
    if (model.features == FeatureSet::full) {
        const double* w_earlier = model.weights.data() + kStructuralFeatures;
        const double* w_later = w_earlier + per_residue;
        for (std::size_t r = 0; r < m; ++r) {
            const double* x = features.windows.data() +
                              static_cast<std::size_t>(features.beta[r]) * per_residue;
            earlier[r] = window_sum(w_earlier, x, per_residue);
            later[r] = window_sum(w_later, x, per_residue);
        }
    }
    PairMatrix matrix;
    matrix.size = m;
    matrix.values.assign(m * m, 0.0f);
    double scratch[kStructuralFeatures];
    for (std::size_t r = 0; r < m; ++r) {
        // beta ascends, so c > r meets the i < j condition of pair_logit(), and the diagonal is
        // not visited and keeps its 0. With M = 3, the pair (0, 2) fills entries 2 and 6.
        for (std::size_t c = r + 1; c < m; ++c) {
            const double p = logistic(pair_logit(model, features, features.beta[r],
                                                 features.beta[c], earlier[r], later[c], scratch));
            matrix.values[r * m + c] = static_cast<float>(p);
            matrix.values[c * m + r] = static_cast<float>(p);
        }
    }
    return matrix;
}

std::string hbm_head(const Chain& chain) {
    if (chain.name.empty() || chain.name.find_first_of(" \t\n\r\v\f") != std::string::npos) {
        secstruct::stop_run("protein \"" + chain.name +
                            "\": the matrix file needs a name of one token without blanks\n");
    }
    std::string text = chain.name + "\n" + chain.letters + "\n" + chain.ss + "\n";
    for (int line = 0; line < 2; ++line) {
        for (std::size_t k = 0; k < chain.letters.size(); ++k) {
            // A line holds up to 25 zeros: 30 residues give lines of 25 and 5, and 50 residues
            // give two full lines with no empty one after them.
            text += (k % 25 == 24 || k + 1 == chain.letters.size()) ? "0\n" : "0 ";
        }
    }
    return text;
}

std::string hbm_row(const PairMatrix& matrix, std::size_t row) {
    const std::size_t m = matrix.size;
    std::string text;
    // Six characters an entry: a digit, the point, three decimals, and the blank or line break.
    text.reserve(6 * m);
    char number[16];
    for (std::size_t c = 0; c < m; ++c) {
        std::snprintf(number, sizeof number, "%.3f", static_cast<double>(matrix.values[row * m + c]));
        text += number;
        text += c + 1 == m ? '\n' : ' ';
    }
    return text;
}

float written_value(float value) {
    // In the default rounding mode 0.0625 gives 62.5, then 62, and so 0.062.
    const double thousandths = std::nearbyint(static_cast<double>(value) * 1000.0);
    return static_cast<float>(thousandths / 1000.0);
}

PairMatrix as_written(const PairMatrix& matrix) {
    PairMatrix written = matrix;
    for (float& value : written.values) {
        value = written_value(value);
    }
    return written;
}

std::string hbm_text(const Model& model, const Chain& chain) {
    const PairMatrix matrix = predict_matrix(model, chain);
    std::string text;
    write_hbm(chain, matrix, [&text](const std::string& part) { text += part; });
    return text;
}

}  // namespace hbm
