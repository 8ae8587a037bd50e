// What the tests of secstruct predict and secstruct profiles share: the search tools they need,
// a run kept from the tester's own settings, and a run killed in the middle.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/sequence_package.h"

namespace test_support {

inline bool have_psiblast() {
    return !tool("psiblast").empty() && !tool("makeblastdb").empty();
}

// Keeps `run` from the tester's own settings: its cache (and so its default database) in
// `cache`, no sequence package, the shipped models, and none of the variables of the data root
// and of the old programs' model files.
inline void isolate_predict_run(ProgramRun& run, const std::string& cache) {
    run.env["XDG_CACHE_HOME"] = cache;
    // No sequence package: the default database is the example sequences'.
    run.env["SECSTRUCT_SEQUENCE_SOURCE"] = cache + "/no-package";
    run.env["QUOREL_MODELS"] = std::nullopt;
    run.env["QUOREL_DATA_ROOT"] = std::nullopt;
    for (const char* name : {"FORT77", "FORT78", "FORT79", "FORT87", "FORT88"}) {
        run.env[name] = std::nullopt;
    }
}

// Starts `run`, waits (10 s at the most) until `file` is there, lets the run go on for `then`,
// and kills it (SIGKILL).
inline void kill_after(const ProgramRun& run, const std::filesystem::path& file,
                       std::chrono::milliseconds then) {
    Program killed(run);
    for (int k = 0; k < 200 && !std::filesystem::exists(file); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(then);
    killed.send_signal(SIGKILL);
    killed.wait();
}

}  // namespace test_support
