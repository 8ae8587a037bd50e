// secstruct crossval, jackknife, chunks, ...: the user workflows (Python scripts), found beside
// secstruct or in its checkout, run with the command's arguments.
#include "apps/workflow_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace secstruct::apps {

namespace {

bool runnable(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string workflow_script(const CommandRow& workflow) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "";
    }
    const std::filesystem::path folder = self.parent_path();
    if (runnable(folder / workflow.installed)) {
        return (folder / workflow.installed).string();
    }
    // Only the secstruct of a build folder runs the scripts of the checkout it was built from.
    if (std::filesystem::equivalent(folder, SECSTRUCT_BUILD_FOLDER, error) &&
        runnable(std::filesystem::path(SECSTRUCT_SOURCE_FOLDER) / workflow.script)) {
        return (std::filesystem::path(SECSTRUCT_SOURCE_FOLDER) / workflow.script).string();
    }
    return "";
}

int run_workflow(const CommandRow& workflow, const std::vector<std::string>& args) {
    const std::string script = workflow_script(workflow);
    if (script.empty()) {
        std::cerr << "secstruct: the workflow " << workflow.installed
                  << " was not found beside secstruct (it is installed with it)\n";
        return 1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(script.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::cout.flush();
    execv(script.c_str(), argv.data());
    std::cerr << "secstruct: " << script << " cannot be run: " << std::strerror(errno) << "\n";
    return 1;
}

}  // namespace secstruct::apps
