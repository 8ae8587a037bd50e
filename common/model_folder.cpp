/*
 * Picks the models folder by trying the environment setting, then a path relative to the program,
 * then the source folder, and stops the run when none serves. The Environment overload gathers
 * these inputs and leaves the choice to the other one.
 */
#include "common/model_folder.h"

#include <filesystem>

#include "common/stop.h"

#ifndef QUOREL_SOURCE_MODELS
#define QUOREL_SOURCE_MODELS ""
#endif

namespace secstruct {

std::string shipped_models_folder(const char* env, const std::string& program,
                                  const std::string& source) {
    // Returned without checking that the folder exists, so a wrong setting shows up only when a
    // model is opened.
    if (env != nullptr && *env != '\0') {
        return env;
    }
    std::error_code error;
    std::string installed;
    if (!program.empty()) {
        // For /opt/x/bin/prog this gives /opt/x/share/secstruct/models. The path is kept outside
        // the block because the error message names it.
        installed = (std::filesystem::path(program).parent_path() / ".." / "share" / "secstruct" /
                     "models")
                        .lexically_normal()
                        .string();
        if (std::filesystem::is_directory(installed, error)) {
            return installed;
        }
    }
    if (!source.empty() && std::filesystem::is_directory(source, error)) {
        return source;
    }
    stop_run("read error: the shipped models were not found: QUOREL_MODELS is not set, " +
             (installed.empty() ? std::string("the program's folder is unknown")
                                : installed + " is not a folder") +
             (source.empty() ? std::string("") : ", and " + source + " is not a folder") +
             "; set QUOREL_MODELS to the models folder\n");
}

std::string shipped_models_folder(const Environment& environment) {
    std::error_code error;
    // On Linux this link leads to the running executable. If it cannot be read, the program path
    // is passed as empty and the installed layout is skipped.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return shipped_models_folder(
        environment.quorel_models ? environment.quorel_models->c_str() : nullptr,
        error ? "" : program.string(), QUOREL_SOURCE_MODELS);
}

}  // namespace secstruct
