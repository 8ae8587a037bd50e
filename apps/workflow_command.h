// The user workflows as commands of `secstruct`: `secstruct crossval ARGS...` runs the workflow
// script quorel-crossval with ARGS, in place of secstruct (execv, no shell). The workflows are
// the rows of kind workflow of the command table (apps/command_table.h).
#pragma once

#include <string>
#include <vector>

#include "apps/command_table.h"

namespace secstruct::apps {

// The workflow's script: beside the running secstruct (an installed secstruct, bin/INSTALLED), or
// in the checkout it was built from (a secstruct in its build folder). Empty when neither is there.
std::string workflow_script(const CommandRow& workflow);

// Runs the workflow's script with `args` in place of this process; returns only when that
// fails, after printing why on standard error, with status 1.
int run_workflow(const CommandRow& workflow, const std::vector<std::string>& args);

}  // namespace secstruct::apps
