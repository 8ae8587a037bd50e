#include "common/environment.h"

#include <cstdlib>

namespace secstruct {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty string, not nullopt, so readers can tell the two
    // apart. The null test is needed because a std::string cannot be built from a null pointer,
    // and the copy keeps the value independent of later changes to the environment.
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

}  // namespace

Environment read_environment() {
    Environment environment;
    environment.quorel_data_root = variable("QUOREL_DATA_ROOT");
    environment.quorel_models = variable("QUOREL_MODELS");
    environment.quorel_threads = variable("QUOREL_THREADS");
    environment.quorel_clock = variable("QUOREL_CLOCK");
    environment.quorel_hold_out_test = variable("QUOREL_HOLD_OUT_TEST");
    environment.quorel_ignore_manifest = variable("QUOREL_IGNORE_MANIFEST");
    environment.fort77 = variable("FORT77");
    environment.fort78 = variable("FORT78");
    environment.fort79 = variable("FORT79");
    environment.fort87 = variable("FORT87");
    environment.fort88 = variable("FORT88");
    environment.xdg_cache_home = variable("XDG_CACHE_HOME");
    environment.home = variable("HOME");
    environment.secstruct_sequence_source = variable("SECSTRUCT_SEQUENCE_SOURCE");
    environment.path = variable("PATH");
    environment.tmpdir = variable("TMPDIR");
    return environment;
}

}  // namespace secstruct
