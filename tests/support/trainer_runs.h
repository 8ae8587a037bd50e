// How the tests run the trainer's programs (quorel, quorel-predict) and copy its data.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/files.h"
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

// A copy of the trainer data of `names` (under `data`) into `root`, without the structure files
// of `without_structure`; their profile files end with the closing statistics of a real matrix
// program, which only the structure file's end kept from being read as residues.
inline void copy_trainer_data(const std::string& data, const std::string& root,
                              const std::vector<std::string>& names,
                              const std::vector<std::string>& without_structure = {}) {
    const std::string trailer =
        "\n                      K         Lambda\n"
        "Standard Ungapped    0.1412     0.3306\n"
        "PSI Gapped           0.0438     0.2670\n";
    for (const std::string& name : names) {
        const bool structure = std::find(without_structure.begin(), without_structure.end(),
                                         name) == without_structure.end();
        write_file(root + "/new_prf/" + name + ".mat",
                   file_text(data + "/new_prf/" + name + ".mat") + (structure ? "" : trailer));
        write_file(root + "/uprout/" + name + ".uprout",
                   file_text(data + "/uprout/" + name + ".uprout"));
        if (structure) {
            write_file(root + "/dssp_data/" + name, file_text(data + "/dssp_data/" + name));
        }
    }
}

}  // namespace test_support
