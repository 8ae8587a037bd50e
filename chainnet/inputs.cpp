#include "chainnet/inputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/profile_file.h"
#include "common/stop.h"
#include "quorel/feature_store.h"

namespace chainnet {

using secstruct::stop_run;

namespace {

constexpr const char* kLetters = "ARNDCQEGHILKMFPSTWYV";
constexpr int kProfileAt = 0;
constexpr int kLetterAt = 20;
constexpr int kPropertiesAt = 41;
constexpr int kDepthAt = 48;
static_assert(kDepthAt + 3 == kInputs);

int letter_index(char letter) {
    const char* at = std::strchr(kLetters, letter);
    return (at == nullptr || letter == '\0') ? 20 : static_cast<int>(at - kLetters);
}

// The last two numbers of each residue line of the profile file's text (information per
// position and relative weight), for the first `count` residues; 0 and 0 for a line without them.
std::vector<std::array<double, 2>> depth_columns(const std::string& text, std::size_t count) {
    std::vector<std::array<double, 2>> depth(count, {0.0, 0.0});
    std::istringstream in(text);
    std::string line;
    for (int k = 0; k < 3 && std::getline(in, line); ++k) {
    }
    for (std::size_t k = 0; k < count && std::getline(in, line); ++k) {
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string word; words >> word;) {
            tokens.push_back(word);
        }
        // Position, letter, 20 scores, 20 percentages, information, relative weight.
        if (tokens.size() < 44) {
            continue;
        }
        for (int j = 0; j < 2; ++j) {
            char* end = nullptr;
            const double value = std::strtod(tokens[42 + j].c_str(), &end);
            if (end != tokens[42 + j].c_str() && *end == '\0' && std::isfinite(value) &&
                value >= 0.0) {
                depth[k][j] = value;
            }
        }
    }
    return depth;
}

}  // namespace

int state_index(char dssp_letter) {
    const char* at = std::strchr(kStateLetters, dssp_letter);
    return (at == nullptr || dssp_letter == '\0' || dssp_letter == 'C')
               ? 7
               : static_cast<int>(at - kStateLetters);
}

char three_state(int state) {
    return state <= 2 ? 'H' : state <= 4 ? 'E' : 'C';
}

ChainData chain_inputs_from_text(upstream::Chain chain, const std::string& profile_text,
                                 bool no_hits) {
    ChainData data;
    const std::size_t n = chain.residues.size();
    data.inputs.assign(static_cast<std::size_t>(kInputs) * n, 0.0f);
    data.states.assign(n, -1);
    data.no_hits = no_hits;
    const auto depth = depth_columns(profile_text, n);
    auto at = [&](int feature, std::size_t k) -> float& {
        return data.inputs[static_cast<std::size_t>(feature) * n + k];
    };
    for (std::size_t k = 0; k < n; ++k) {
        const upstream::Residue& residue = chain.residues[k];
        for (int j = 0; j < 20; ++j) {
            at(kProfileAt + j, k) = static_cast<float>(1.0 / (1.0 + std::exp(-residue.profile[j])));
        }
        at(kLetterAt + letter_index(residue.letter), k) = 1.0f;
        const auto& properties = quorel::residue_properties(residue.letter);
        for (int j = 0; j < quorel::kProperties; ++j) {
            at(kPropertiesAt + j, k) = static_cast<float>(properties[j]);
        }
        at(kDepthAt, k) = static_cast<float>(depth[k][0] / std::log2(20.0));
        at(kDepthAt + 1, k) = static_cast<float>(std::log1p(depth[k][1]));
        at(kDepthAt + 2, k) = data.no_hits ? 1.0f : 0.0f;
    }
    data.chain = std::move(chain);
    return data;
}

ChainData chain_inputs(upstream::Chain chain, const std::string& root) {
    std::ifstream in(secstruct::profile_path(root, chain.name));
    std::ostringstream text;
    text << in.rdbuf();
    std::error_code error;
    const bool no_hits =
        std::filesystem::exists(root + "new_prf/" + chain.name + ".no-hits", error);
    return chain_inputs_from_text(std::move(chain), text.str(), no_hits);
}

ChainData read_chain(const std::string& root, const std::string& name) {
    return chain_inputs(upstream::read_profile_chain(root, name), root);
}

std::optional<ChainData> read_training_data(const std::string& root, const std::string& name,
                                            const std::string& program) {
    std::optional<upstream::Chain> chain = upstream::read_training_chain(root, name, program);
    if (!chain) {
        return std::nullopt;
    }
    ChainData data = chain_inputs(std::move(*chain), root);
    const std::string path = root + "observed/" + name + ".bridges";
    std::ifstream in(path);
    if (!in) {
        return data;
    }
    std::string line;
    std::getline(in, line);  // the header
    for (std::size_t k = 0; k < data.length() && std::getline(in, line); ++k) {
        std::istringstream words(line);
        long position = 0;
        std::string letter, state;
        if (!(words >> position >> letter >> state) || letter.size() != 1 || state.size() != 1) {
            stop_run("read error: file " + path + ", line " + std::to_string(k + 2) +
                     ": expected a position, a residue letter and a state letter\n");
        }
        if (letter[0] != data.chain.residues[k].letter) {
            stop_run("residue letter mismatch in protein " + name + ": file " + path + ", line " +
                     std::to_string(k + 2) + " has '" + letter + "', the profile file has '" +
                     std::string(1, data.chain.residues[k].letter) + "'\n");
        }
        data.states[k] = static_cast<int8_t>(state_index(state[0]));
    }
    return data;
}

Batch make_batch(const std::vector<ChainData>& chains, const std::vector<std::size_t>& order,
                 std::size_t first, std::size_t last, bool targets) {
    Batch batch;
    batch.chains = static_cast<int>(last - first);
    std::size_t length = 1;
    for (std::size_t k = first; k < last; ++k) {
        length = std::max(length, chains[order[k]].length());
    }
    batch.length = static_cast<int>(length);
    const std::size_t count = last - first;
    batch.inputs.assign(count * kInputs * length, 0.0f);
    batch.mask.assign(count * length, 0.0f);
    if (targets) {
        batch.angles.assign(count * 4 * length, 0.0f);
        batch.angle_mask.assign(count * 4 * length, 0.0f);
        batch.area.assign(count * length, 0.0f);
        batch.states.assign(count * length, -1);
    }
    constexpr double kRadian = M_PI / 180.0;
    for (std::size_t c = 0; c < count; ++c) {
        const ChainData& data = chains[order[first + c]];
        const std::size_t n = data.length();
        for (int f = 0; f < kInputs; ++f) {
            std::copy_n(data.inputs.begin() + static_cast<std::ptrdiff_t>(f * n), n,
                        batch.inputs.begin() +
                            static_cast<std::ptrdiff_t>((c * kInputs + f) * length));
        }
        std::fill_n(batch.mask.begin() + static_cast<std::ptrdiff_t>(c * length), n, 1.0f);
        if (!targets) {
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const upstream::Residue& r = data.chain.residues[k];
            const double angles[2] = {r.phi, r.psi};
            for (int a = 0; a < 2; ++a) {
                if (angles[a] == upstream::kUndefinedAngle) {
                    continue;
                }
                const std::size_t sin_at = (c * 4 + 2 * a) * length + k;
                const std::size_t cos_at = sin_at + length;
                batch.angles[sin_at] = static_cast<float>(std::sin(angles[a] * kRadian));
                batch.angles[cos_at] = static_cast<float>(std::cos(angles[a] * kRadian));
                batch.angle_mask[sin_at] = 1.0f;
                batch.angle_mask[cos_at] = 1.0f;
            }
            batch.area[c * length + k] = static_cast<float>(
                std::clamp(r.area / upstream::maximum_area(r.letter), 0.0, 1.0));
            batch.states[c * length + k] = data.states[k];
        }
    }
    return batch;
}

}  // namespace chainnet
