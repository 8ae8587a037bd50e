// secstruct: the toolkit's front door. `secstruct COMMAND [options]`.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/command_table.h"
#include "apps/workflow_command.h"
#include "common/program_frame.h"
#include "common/program_info.h"

namespace {

// The lines of the usage are at most this wide.
constexpr std::size_t kUsageWidth = 88;

// The rows of the table that `listed` picks, one entry each: the name, then its summary (and the
// program or script it runs) wrapped under a column of its own, to the usage's width.
template <typename Pick>
std::string listing(Pick listed) {
    std::size_t column = 0;
    for (const secstruct::apps::CommandRow& row : secstruct::apps::kCommandTable) {
        column = listed(row) ? std::max(column, std::string_view(row.name).size() + 4) : column;
    }
    std::string text;
    for (const secstruct::apps::CommandRow& row : secstruct::apps::kCommandTable) {
        if (!listed(row)) {
            continue;
        }
        std::string line = "  " + std::string(row.name);
        // The words of the summary, and the note of what it runs as one word.
        std::vector<std::string> words;
        std::istringstream summary(row.summary);
        for (std::string word; summary >> word;) {
            words.push_back(word);
        }
        if (*row.installed != '\0') {
            words.push_back("(= " + std::string(row.installed) + ")");
        }
        bool first = true;
        for (const std::string& word : words) {
            if (!first && line.size() + 1 + word.size() > kUsageWidth) {
                text += line + "\n";
                line.clear();
                first = true;
            }
            line.resize(first ? column : line.size() + 1, ' ');
            line += word;
            first = false;
        }
        text += line + "\n";
    }
    return text;
}

// secstruct's usage, its lists of commands and workflows made from the command table.
std::string usage() {
    using secstruct::apps::CommandKind;
    using secstruct::apps::CommandRow;
    return "Usage: secstruct COMMAND [options]\n"
           "\n"
           "Commands:\n" +
           listing([](const CommandRow& row) { return row.kind != CommandKind::workflow; }) +
           "\n"
           "Workflows (the installed scripts, run with the arguments given and ending with their\n"
           "exit status; 'secstruct COMMAND --help' shows their options):\n" +
           listing([](const CommandRow& row) { return row.kind == CommandKind::workflow; }) +
           "\n"
           "'secstruct COMMAND --help' shows a command's options; 'secstruct --version' the "
           "version.\n"
           "\n"
           "Exit status: 0 on success, 1 on a fault (the message names it), 2 on a wrong command\n"
           "line or when some records could not be made (named; the others are written), 130 or "
           "143\n"
           "when stopped by SIGINT or SIGTERM.\n";
}

}  // namespace

int main(int argc, char** argv) {
    using secstruct::apps::CommandKind;
    const std::string kUsage = usage();
    if (const auto answered =
            secstruct::answer_standard_option(argc, argv, "secstruct", kUsage)) {
        return *answered;
    }
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string name = argv[1];
    const secstruct::apps::CommandRow* command = secstruct::apps::find_command(name);
    if (command == nullptr) {
        std::cerr << "secstruct: unknown command '" << name << "'\n\n" << kUsage;
        return 2;
    }
    if (command->kind == CommandKind::workflow) {
        return secstruct::apps::run_workflow(*command,
                                             secstruct::Arguments(argv + 2, argv + argc));
    }
    const secstruct::Program program =
        command->kind == CommandKind::program
            ? command->frame()
            : secstruct::Program{"secstruct " + name, *command->usage};
    const secstruct::Arguments args(argv + 2, argv + argc);
    // Every command answers --help and --version, given alone, as a program does (a standalone
    // program's command as that program; it reads every other command line, -h included, as its
    // own).
    if (const auto answered =
            secstruct::answer_standard_option(argc - 1, argv + 1, program.name, program.usage)) {
        return *answered;
    }
    return secstruct::run_guarded(program, [&](const secstruct::Environment& environment) {
        if (command->kind == CommandKind::command && args.size() == 1 &&
            (args[0] == "--help" || args[0] == "-h")) {
            std::cout << *command->usage;
            return 0;
        }
        return command->run(args, environment, std::cout, std::cerr);
    });
}
