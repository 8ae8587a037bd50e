// The environment a program reads: every variable any program of the project looks at, read
// once per run by the program's frame (run_main, run_guarded in program_frame.h) and passed down
// by reference to the code that needs it. No library code reads the process's environment.
//
//   QUOREL_DATA_ROOT           the data root (data_root.h): quorel, quorel-predict,
//                              quorel-upstream, sheetpair-hbm
//   QUOREL_MODELS              the shipped models folder (model_folder.h): quorel-predict
//                              --fasta, secstruct profiles
//   QUOREL_THREADS             the threads of the main network's passes (quorel/threads.h):
//                              quorel, quorel-predict
//   QUOREL_CLOCK               the pinned time of day of the random seed (quorel/netinit.h):
//                              quorel
//   QUOREL_HOLD_OUT_TEST       the test proteins kept out of training (quorel/passes.h): quorel
//   QUOREL_IGNORE_MANIFEST     saved weights read without their manifest (quorel/driver.h):
//                              quorel
//   FORT77 ... FORT88          other names of the weight files (quorel/weightfiles.h): quorel,
//                              quorel-predict
//   XDG_CACHE_HOME, HOME       the cache folder of made databases (fasta/databases.h):
//                              quorel-predict --fasta, secstruct db, secstruct profiles
//   SECSTRUCT_SEQUENCE_SOURCE  the Swiss-Prot sequences a database is made from
//                              (fasta/databases.h): the same
//   PATH                       where the external tools are found (fasta/external_tools.h):
//                              the same
//   TMPDIR                     where secstruct predict keeps the files its external tools
//                              need, in a private folder removed at the end (default /tmp)
//
// Each field is the variable's value as it stands, nullopt when it is not set; what an empty or
// wrong value means is for the code that reads the field to say.
#pragma once

#include <optional>
#include <string>

namespace secstruct {

struct Environment {
    std::optional<std::string> quorel_data_root;
    std::optional<std::string> quorel_models;
    std::optional<std::string> quorel_threads;
    std::optional<std::string> quorel_clock;
    std::optional<std::string> quorel_hold_out_test;
    std::optional<std::string> quorel_ignore_manifest;
    std::optional<std::string> fort77;
    std::optional<std::string> fort78;
    std::optional<std::string> fort79;
    std::optional<std::string> fort87;
    std::optional<std::string> fort88;
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> home;
    std::optional<std::string> secstruct_sequence_source;
    std::optional<std::string> path;
    std::optional<std::string> tmpdir;
};

// The record filled from the process's environment: the one place that reads it.
Environment read_environment();

}  // namespace secstruct
