// secstruct's commands as rows, in the order of the command table apps/commands.tsv, the single
// list of them: apps/commands.cmake makes BUILD/apps/command_table.inc from it, one macro call a
// row, and this header turns each call into a row. secstruct's usage, its command lookup and its
// workflow commands are made from these rows.
#pragma once

#include <string>
#include <string_view>

#include "apps/commands.h"

namespace secstruct::apps {

enum class CommandKind {
    command,   // secstruct's own (predict, db, profiles)
    program,   // a standalone program under the front door, with its command line
    workflow,  // an installed script of workflows/, run with the command's arguments
};

struct CommandRow {
    const char* name;       // secstruct NAME
    CommandKind kind;
    const char* installed;  // the standalone program or the installed script; "" for a command
    const char* summary;    // one line, for the usage and the man page's command index
    int (*run)(const Arguments&, const Environment&, std::ostream&,
               std::ostream&);       // command, program; nullptr for a workflow
    const char* const* usage;        // command: what --help prints
    Program (*frame)();              // program: its frame under the command's name
    const char* script;              // workflow: the script in the checkout, from its top folder
};

inline constexpr CommandRow kCommandTable[] = {
#define SECSTRUCT_OWN_COMMAND(name, summary, function, usage) \
    {name, CommandKind::command, "", summary, function, &usage, nullptr, nullptr},
#define SECSTRUCT_PROGRAM_COMMAND(name, installed, summary, function, frame) \
    {name, CommandKind::program, installed, summary, function, nullptr, frame, nullptr},
#define SECSTRUCT_WORKFLOW_COMMAND(name, installed, script, summary) \
    {name, CommandKind::workflow, installed, summary, nullptr, nullptr, nullptr, script},
#include "apps/command_table.inc"
#undef SECSTRUCT_OWN_COMMAND
#undef SECSTRUCT_PROGRAM_COMMAND
#undef SECSTRUCT_WORKFLOW_COMMAND
};

// The row of a command; nullptr when there is none of that name.
inline const CommandRow* find_command(std::string_view name) {
    for (const CommandRow& row : kCommandTable) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace secstruct::apps
