// The run configuration and the protein list: input "quorel.in %%\n protein list".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/stop.h"
#include "fuzz/fuzz_support.h"
#include "quorel/config.h"
#include "quorel/records.h"

using namespace quorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    discardStreams();
    if (namesSpecialFiles(data, size)) {
        return 0;
    }
    const auto parts = splitInput(data, size, 2);
    const std::string& dir = scratchDir();
    writeFile(dir + "/quorel.in", parts[0]);
    writeFile(dir + "/proteins.list", parts[1]);
    // One state for the process (it is large); the records getdefs fills start afresh each time.
    static const std::unique_ptr<TrainerState> state = std::make_unique<TrainerState>();
    state->data.sinout = Sinout{};
    state->training.learn = Learn{};
    state->training.misc = Misc{};
    state->networks.gain = 0;
    state->networks.dcays.decay_scale = 0;
    state->settings.run_dir = dir;
    std::string results;
    int32_t max_epochs = 0, n_requested = 0, fold = 0;
    try {
        getdefs(*state, results, max_epochs, n_requested, fold);
        // A split that was accepted is whole: every chosen line once, in range.
        const auto& order = state->data.sinout.protein_order;
        if (static_cast<int32_t>(order.size()) != state->data.sinout.n_proteins)
            std::abort();
        std::vector<bool> seen(order.size() + 1, false);
        for (int32_t line : order) {
            if (line < 1 || line > state->data.sinout.n_proteins || seen[line])
                std::abort();
            seen[line] = true;
        }
    } catch (const secstruct::Stop&) {
    }
    return 0;
}
