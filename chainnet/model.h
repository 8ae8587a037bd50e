// The whole-chain network's model file, in the frame of common/model_file.h:
//
//   chainnet model 1
//   encoding chain51-profile-logistic+letter+properties+depth
//   shape blocks B channels C kernel K
//   outputs sin_phi cos_phi sin_psi cos_psi relative_area H G I E B T S C
//   trained TEXT
//   weights N
//   N weights (32-bit floats at 9 significant digits, which restore every bit), eight a line
//   end
//   checksum HHHHHHHHHHHHHHHH
#pragma once

#include <string>
#include <vector>

#include "chainnet/network.h"

namespace chainnet {

inline constexpr const char* kEncoding = "chain51-profile-logistic+letter+properties+depth";
inline constexpr int kModelVersion = 1;
inline constexpr int kMaxBlocks = 64;
inline constexpr int kMaxChannels = 1024;
inline constexpr int kMaxKernel = 15;

struct Model {
    Shape shape;
    std::vector<float> weights;  // Network::weights() order
    std::string trained;         // one line on how it was made; may be empty
};

std::string model_text(const Model& model);

// A file that is not a chainnet model file, of another version, damaged (checksum, cut short,
// a value that does not read), of another input encoding or whose weights do not fit its shape
// ends the run (secstruct::Stop) naming the file and, where it applies, the line.
Model parse_model(const std::string& text, const std::string& path);
Model read_model(const std::string& path);

}  // namespace chainnet
