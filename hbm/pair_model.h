// The pair network's model file, in the frame of common/model_file.h:
//
//   sheetpair-hbm pair network 1
//   inputs residue49-profile-logistic+ss3+upstream5+letter pairs22
//   shape encoder_blocks B encoder_channels E blocks B channels C
//   output probability that two strand residues are bridge partners
//   trained TEXT
//   weights N
//   N weights (32-bit floats at 9 significant digits, which restore every bit), eight a line
//   end
//   checksum HHHHHHHHHHHHHHHH
#pragma once

#include <string>
#include <vector>

#include "hbm/pair_network.h"

namespace hbm {

inline constexpr const char* kPairFormatName = "sheetpair-hbm pair network";
inline constexpr int kPairModelVersion = 1;
inline constexpr const char* kPairInputs = "residue49-profile-logistic+ss3+upstream5+letter pairs22";
inline constexpr int kMaxPairBlocks = 8;
inline constexpr int kMaxPairChannels = 256;

struct PairModel {
    PairShape shape;
    std::vector<float> weights;  // PairNetwork::weights() order
    std::string trained;
};

std::string pair_model_text(const PairModel& model);

// A file that is not a pair network model file, of another version, damaged, of other inputs
// or whose weights do not fit its shape ends the run (secstruct::Stop) naming the file.
PairModel parse_pair_model(const std::string& text, const std::string& path);

// True when the text's first line is the pair network's format line (of any version).
inline bool is_pair_model(const std::string& text) {
    return text.rfind(std::string(kPairFormatName) + " ", 0) == 0;
}

}  // namespace hbm
