// How the tests run the trainer's programs (quorel, quorel-predict).
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace test_support {

// `program` (quorel or quorel-predict) in `dir` with the clock pinned and the data root set, and
// none of the FORT* names nor QUOREL_IGNORE_MANIFEST of the test's own environment; a test adds
// settings of its own to `env`.
inline ProgramRun trainer_program_run(const std::string& program, const std::string& dir,
                                      const std::vector<std::string>& args,
                                      const std::string& data_root) {
    ProgramRun run;
    run.program = program;
    run.args = args;
    run.cwd = dir;
    for (const char* name :
         {"FORT77", "FORT78", "FORT79", "FORT87", "FORT88", "QUOREL_IGNORE_MANIFEST"}) {
        run.env[name] = std::nullopt;
    }
    run.env["QUOREL_CLOCK"] = "12:34:56";
    run.env["QUOREL_DATA_ROOT"] = data_root;
    return run;
}

}  // namespace test_support
