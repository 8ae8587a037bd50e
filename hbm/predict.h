// The H-bond matrix predictor's forward pass and the matrix file it writes for sheetpair.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "hbm/chains.h"
#include "hbm/model.h"
#include "hbm/pair_features.h"

namespace hbm {

// The window part of the weighted sum of one residue: sum over the window features x[k] of
// weights[k] x[k], in order.
double window_sum(const double* weights, const double* x, int count);

// The logit of the pair i < j (residue indices, both in strands): the structural sum (bias
// first, then each feature in order), plus the earlier residue's window sum, plus the later
// residue's window sum, plus the letter pair's weight, added in that order. `earlier` and
// `later` are the window sums of i and j (0 for the separation feature set); `scratch` holds
// kStructuralFeatures values.
double pair_logit(const Model& model, const ChainFeatures& features, int i, int j,
                  double earlier, double later, double* scratch);

// 1 / (1 + e^-z).
double logistic(double z);

// The M x M matrix of bridge probabilities between a chain's M strand residues (sheetpair's
// rows and columns: the strand residues in chain order), row after row; symmetric, diagonal 0.
struct PairMatrix {
    std::size_t size = 0;  // M
    std::vector<float> values;
};

// Needs the chain's letters, profile and three-state ss (the same length; otherwise the run
// ends naming the protein). Memory: M x M floats and a few values per residue.
PairMatrix predict_matrix(const Model& model, const Chain& chain);

// Writes a predicted H-bond matrix file for sheetpair: the name, the sequence, the three-state
// string, L zeros (first bridge partners: unknown), L zeros (second), then the M x M matrix
// row by row, each value with 3 decimals. `sink` receives the text line by line, at most one
// matrix row at a time.
template <class Sink>
void write_hbm(const Chain& chain, const PairMatrix& matrix, Sink&& sink);

// The whole file text of write_hbm for one chain: what a pipeline that holds a protein's
// profile and a predicted three-state string calls (chain.name, letters, profile and ss set;
// partners not used; the name must be one token without blanks, else the run ends with
// secstruct::Stop). A chain with fewer than two strand residues gets a file without matrix
// rows, which sheetpair reads and refuses with "number of beta amino acid is less than 2, FILE".
std::string hbm_text(const Model& model, const Chain& chain);

// The matrix as its file holds it and a reader gets it back: every value rounded to the 3
// decimals of write_hbm, then the float nearest that decimal number.
PairMatrix as_written(const PairMatrix& matrix);

// One value of as_written: value * 1000 (exact in double for a float) rounded half to even, as
// printf's "%.3f" rounds, then the float nearest the thousandths.
float written_value(float value);

// ---- implementation of the template ----

std::string hbm_head(const Chain& chain);
std::string hbm_row(const PairMatrix& matrix, std::size_t row);

template <class Sink>
void write_hbm(const Chain& chain, const PairMatrix& matrix, Sink&& sink) {
    sink(hbm_head(chain));
    for (std::size_t r = 0; r < matrix.size; ++r) {
        sink(hbm_row(matrix, r));
    }
}

}  // namespace hbm
