// The loader on one protein: input "structure file %%\n profile file %%\n upstream file".
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/stop.h"
#include "fuzz/fuzz_support.h"
#include "quorel/loader.h"
#include "quorel/records.h"

using namespace quorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    discardStreams();
    const auto parts = splitInput(data, size, 3);
    const std::string root = scratchDir() + "/";
    static const bool made = [&] {
        for (const char* sub : {"dssp_data", "new_prf", "uprout"}) {
            mkdir((root + sub).c_str(), 0700);
        }
        return true;
    }();
    (void)made;
    writeFile(root + "dssp_data/p", parts[0]);
    writeFile(root + "new_prf/p.mat", parts[1]);
    writeFile(root + "uprout/p.uprout", parts[2]);
    // One state for the process (it is large); the records setio fills start afresh each time.
    static const std::unique_ptr<TrainerState> state = std::make_unique<TrainerState>();
    state->data.sinout = Sinout{};
    state->data.filin = Filin{};
    state->data.edges = Edges{};
    state->values.neurons.net_out.clear();
    state->values.filout.votes.clear();
    state->settings.data_root = root;
    state->data.sinout.n_train = 1;
    state->data.sinout.n_trainval = 1;
    state->data.sinout.n_proteins = 1;
    state->data.sinout.protein_order = {1};
    state->data.sinout.protein_names = {"p"};
    try {
        setio(*state);
        const auto& s = state->data.sinout;
        if (static_cast<std::size_t>(s.n_residues) != state->data.filin.rows.size())
            std::abort();
        if (s.train_residues != s.n_residues || s.trainval_residues != s.n_residues)
            std::abort();
    } catch (const secstruct::Stop&) {
    }
    return 0;
}
