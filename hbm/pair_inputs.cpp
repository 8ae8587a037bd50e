#include "hbm/pair_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/stop.h"
#include "hbm/pair_features.h"

namespace hbm {

namespace {

constexpr const char* kLetters = "ARNDCQEGHILKMFPSTWYV";

int letter_slot(char letter) {
    const char* found = std::strchr(kLetters, letter);
    return letter != '\0' && found != nullptr ? static_cast<int>(found - kLetters) : 20;
}

}  // namespace

PairChain pair_chain(const Chain& chain, bool targets) {
    const std::size_t length = chain.letters.size();
    if (chain.ss.size() != length || chain.profile.size() != length ||
        chain.upstream.size() != length) {
        secstruct::stop_run("protein " + chain.name + ": the secondary-structure string has " +
                            std::to_string(chain.ss.size()) + " residues, the profile " +
                            std::to_string(chain.profile.size()) + ", the upstream values " +
                            std::to_string(chain.upstream.size()) + "\n");
    }
    PairChain out;
    out.length = static_cast<int>(length);
    out.residues.assign(kResidueInputs * length, 0.0f);
    const auto at = [&](int channel, std::size_t k) -> float& {
        return out.residues[static_cast<std::size_t>(channel) * length + k];
    };
    for (std::size_t k = 0; k < length; ++k) {
        for (int v = 0; v < kProfileValues; ++v) {
            at(v, k) = static_cast<float>(1.0 / (1.0 + std::exp(-chain.profile[k][static_cast<std::size_t>(v)])));
        }
        const char s = chain.ss[k];
        at(kProfileValues + (s == 'H' ? 0 : s == 'E' ? 1 : 2), k) = 1.0f;
        for (int v = 0; v < 5; ++v) {
            at(kProfileValues + 3 + v, k) = chain.upstream[k][static_cast<std::size_t>(v)];
        }
        at(kProfileValues + 8 + letter_slot(chain.letters[k]), k) = 1.0f;
    }
    const std::vector<Strand> strands = strands_of(chain.ss);
    for (std::size_t s = 0; s < strands.size(); ++s) {
        for (int r = strands[s].first; r <= strands[s].last; ++r) {
            out.beta.push_back(r);
        }
    }
    const std::size_t m = out.beta.size();
    out.geometry.assign(kGeometry * m, 0.0f);
    std::size_t row = 0;
    for (std::size_t s = 0; s < strands.size(); ++s) {
        for (int r = strands[s].first; r <= strands[s].last; ++r, ++row) {
            out.geometry[row] = static_cast<float>(r);
            out.geometry[m + row] = static_cast<float>(s);
            out.geometry[2 * m + row] = static_cast<float>(strands[s].first);
            out.geometry[3 * m + row] = static_cast<float>(strands[s].last);
        }
    }
    if (targets) {
        std::vector<int> row_of(length, -1);
        for (std::size_t r = 0; r < m; ++r) {
            row_of[static_cast<std::size_t>(out.beta[r])] = static_cast<int>(r);
        }
        out.partners.assign(m * m, 0);
        for (std::size_t r = 0; r < m; ++r) {
            for (int p : chain.partners[static_cast<std::size_t>(out.beta[r])]) {
                if (p >= 0 && row_of[static_cast<std::size_t>(p)] >= 0) {
                    const auto c = static_cast<std::size_t>(row_of[static_cast<std::size_t>(p)]);
                    out.partners[r * m + c] = 1;
                    out.partners[c * m + r] = 1;
                }
            }
        }
    }
    return out;
}

PairBatch make_pair_batch(const std::vector<PairChain>& chains,
                          const std::vector<MapWindow>& windows) {
    PairBatch batch;
    batch.chains = static_cast<int>(windows.size());
    bool targets = !windows.empty();
    for (const MapWindow& w : windows) {
        batch.length = std::max(batch.length, chains[w.chain].length);
        batch.size = std::max(batch.size, w.rows);
        targets = targets && !chains[w.chain].partners.empty();
    }
    const auto n = static_cast<std::size_t>(batch.chains);
    const auto l = static_cast<std::size_t>(batch.length);
    const auto m = static_cast<std::size_t>(batch.size);
    batch.residues.assign(n * kResidueInputs * l, 0.0f);
    batch.residue_mask.assign(n * l, 0.0f);
    batch.rows.assign(n * m, 0);
    batch.geometry.assign(n * kGeometry * m, 0.0f);
    batch.row_mask.assign(n * m, 0.0f);
    if (targets) {
        batch.targets.assign(n * m * m, 0.0f);
    }
    for (std::size_t b = 0; b < n; ++b) {
        const MapWindow& w = windows[b];
        const PairChain& c = chains[w.chain];
        const auto length = static_cast<std::size_t>(c.length);
        for (int channel = 0; channel < kResidueInputs; ++channel) {
            std::copy_n(c.residues.begin() + static_cast<std::ptrdiff_t>(channel * length), length,
                        batch.residues.begin() +
                            static_cast<std::ptrdiff_t>((b * kResidueInputs + static_cast<std::size_t>(channel)) * l));
        }
        std::fill_n(batch.residue_mask.begin() + static_cast<std::ptrdiff_t>(b * l), length, 1.0f);
        const std::size_t full = c.size();
        for (int r = 0; r < w.rows; ++r) {
            const auto source = static_cast<std::size_t>(w.first + r);
            batch.rows[b * m + static_cast<std::size_t>(r)] = c.beta[source];
            batch.row_mask[b * m + static_cast<std::size_t>(r)] = 1.0f;
            for (int g = 0; g < kGeometry; ++g) {
                batch.geometry[(b * kGeometry + static_cast<std::size_t>(g)) * m + static_cast<std::size_t>(r)] =
                    c.geometry[static_cast<std::size_t>(g) * full + source];
            }
            if (targets) {
                for (int q = 0; q < w.rows; ++q) {
                    batch.targets[(b * m + static_cast<std::size_t>(r)) * m + static_cast<std::size_t>(q)] =
                        c.partners[source * full + static_cast<std::size_t>(w.first + q)];
                }
            }
        }
    }
    return batch;
}

}  // namespace hbm
