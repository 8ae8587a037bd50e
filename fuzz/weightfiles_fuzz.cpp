// The weight-file reader of both networks, with the model manifest: input "N %%\n file %%\n
// manifest". N (77, 78, 79, 87 or 88) picks the file the input gives; the other files of that
// network are whole files of the right size. A filter model that reads is written and read
// again: the second text equals the first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/stop.h"
#include "fuzz/fuzz_support.h"
#include "quorel/records.h"
#include "quorel/weightfiles.h"

using namespace quorel;

namespace {

std::string filler(std::size_t lines, const char* line) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += line;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    discardStreams();
    const auto parts = splitInput(data, size, 3);
    const std::string& dir = scratchDir();
    const std::string which(parts[0].substr(0, parts[0].find('\n')));
    const int number = std::atoi(which.c_str());
    const bool main = number == 77 || number == 78 || number == 79;
    if (!main && number != 87 && number != 88) {
        return 0;
    }
    // Whole files for the others of the network, written once; the file the last input gave
    // is put back.
    static const std::string whole[5] = {filler(66660, "1\n"), filler(10302, "-.5\n"),
                                         filler(102, "1 2 3\n"), filler(1386, ".125\n"),
                                         filler(66, "4\n")};
    static const int numbers[5] = {77, 78, 79, 87, 88};
    static int given = [&] {
        for (int k = 0; k < 5; ++k) {
            writeFile(dir + "/fort." + std::to_string(numbers[k]), whole[k]);
        }
        return 0;
    }();
    for (int k = 0; k < 5; ++k) {
        if (numbers[k] == given || numbers[k] == 87 || numbers[k] == 88) {
            writeFile(dir + "/fort." + std::to_string(numbers[k]), whole[k]);
        }
    }
    writeFile(dir + "/fort." + std::to_string(number), parts[1]);
    given = number;
    if (parts[2].empty()) {
        std::remove((dir + "/quorel.model").c_str());
    } else {
        writeFile(dir + "/quorel.model", parts[2]);
    }
    static const std::unique_ptr<TrainerState> state = std::make_unique<TrainerState>();
    state->settings.run_dir = dir;
    try {
        const std::optional<ModelManifest> manifest = read_manifest(dir + "/quorel.model");
        const ModelManifest* checked = manifest ? &*manifest : nullptr;
        if (main) {
            readwei(*state, checked);
            return 0;
        }
        readweif(*state, checked);
    } catch (const secstruct::Stop&) {
        return 0;
    }
    const std::array<std::string, 2> first = filter_weight_texts(state->networks);
    writeFile(dir + "/fort.87", first[0]);
    writeFile(dir + "/fort.88", first[1]);
    try {
        readweif(*state);
    } catch (const secstruct::Stop&) {
        std::abort();  // what was written must read back
    }
    if (filter_weight_texts(state->networks) != first) {
        std::abort();
    }
    return 0;
}
