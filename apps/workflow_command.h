// The user workflows as commands of `secstruct`: `secstruct crossval ARGS...` runs the workflow
// script quorel-crossval with ARGS, in place of secstruct (execv, no shell).
#pragma once

#include <string>
#include <vector>

namespace secstruct::apps {

struct Workflow {
    const char* command;    // secstruct's command
    const char* installed;  // the installed script, in bin/ beside secstruct
    const char* checkout;   // the script in the checkout, relative to its top folder
};

// The workflow of a command; nullptr when there is none of that name.
const Workflow* find_workflow(const std::string& command);

// The workflow's script: beside the running secstruct (an installed secstruct, bin/NAME), or in
// the checkout it was built from (a secstruct in its build folder). Empty when neither is there.
std::string workflow_script(const Workflow& workflow);

// Runs the workflow's script with `args` in place of this process; returns only when that
// fails, after printing why on standard error, with status 1.
int run_workflow(const Workflow& workflow, const std::vector<std::string>& args);

}  // namespace secstruct::apps
