// What the whole-chain network reads per chain: its inputs per residue and, for training and
// evaluation, its targets.
//
// Inputs per residue (kInputs = 51, in this order):
//   20  the profile file's 20 values through the logistic function 1/(1+e^-x), as the window
//       predictor of quorel-upstream maps them
//   21  the residue letter, one-hot over ARNDCQEGHILKMFPSTWYV, and a last one for any other
//    7  the trainer's seven physico-chemical values of the letter (zeros for other letters)
//    3  the profile's depth there: psiblast's information per position / log2(20), and
//       log(1 + its relative weight of gapless real matches to pseudocounts) (the last two
//       numbers of a residue line of the ASCII PSSM; both 0 when the line has no such columns),
//       and 1 when the profile found no hits (new_prf/NAME.no-hits exists), else 0
//
// Targets: sin and cos of phi and psi (where the observed angle is defined), the relative area
// (area / the residue's maximum, clipped to [0, 1]) and the eight-state letter of
// observed/NAME.bridges (H G I E B T S; every other letter, '-' for none, is C).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chainnet/network.h"
#include "upstream/chains.h"

namespace chainnet {

// The eight states in output order; three-state class of each: H G I -> H, E B -> E, else C.
inline constexpr const char* kStateLetters = "HGIEBTSC";
int state_index(char dssp_letter);  // 0-7
char three_state(int state);        // 'H', 'E' or 'C'

struct ChainData {
    upstream::Chain chain;       // letters, profile and (training) observed angles and areas
    std::vector<float> inputs;   // kInputs x length
    std::vector<int8_t> states;  // length; -1 where unknown (no bridges file, or past its end)
    bool no_hits = false;

    std::size_t length() const { return chain.residues.size(); }
};

// The inputs of a chain already read (its profile values and letters), with the depth columns
// of its profile file's text and whether the profile's search found no hits: for profiles held
// in memory.
ChainData chain_inputs_from_text(upstream::Chain chain, const std::string& profile_text,
                                 bool no_hits);

// The same with the profile file's depth columns and the no-hits marker read from `root`.
ChainData chain_inputs(upstream::Chain chain, const std::string& root);

// A chain to predict: its profile file alone.
ChainData read_chain(const std::string& root, const std::string& name);

// A chain for training or evaluation: upstream::read_training_chain (observed angles and areas;
// nothing when the observed file is missing, after a warning), then the states of
// observed/NAME.bridges when it exists. A bridges line that does not read or whose letter
// differs from the profile's ends the run naming the file and line.
std::optional<ChainData> read_training_data(const std::string& root, const std::string& name,
                                            const std::string& program);

// The chains `chains[order[first..last)]` as one padded batch, with their targets when `targets`.
Batch make_batch(const std::vector<ChainData>& chains, const std::vector<std::size_t>& order,
                 std::size_t first, std::size_t last, bool targets);

}  // namespace chainnet
