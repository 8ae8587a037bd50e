#include "common/predictor_program.h"

#include <cmath>
#include <filesystem>
#include <random>
#include <set>

#include "common/safe_save.h"
#include "common/stop.h"

namespace secstruct {

void read_predictor_command_line(const std::string& program, const Arguments& args, int max_window,
                                 PredictorCommand& command, TrainingSchedule& schedule,
                                 const OwnOption& own_option) {
    command.program = program;
    // The command word comes first; the options and LIST follow it.
    CommandLine line(program, Arguments(args.begin() + (args.empty() ? 0 : 1), args.end()));
    if (args.empty()) {
        line.error("a command is needed: train or predict");
    }
    const std::string& name = args[0];
    if (name == "-h" || name == "--help") {
        command.command = PredictorCommand::Command::help;
        return;
    }
    if (name == "train") {
        command.command = PredictorCommand::Command::train;
    } else if (name == "predict") {
        command.command = PredictorCommand::Command::predict;
    } else {
        line.error("unknown command \"" + name + "\": train or predict");
    }
    // Options of one command are tested together with this flag, so -o under train falls through
    // to own_option and, if refused there, is reported as unknown.
    const bool train = command.command == PredictorCommand::Command::train;
    while (line.next()) {
        if (line.is_help()) {
            // Returning at once skips the checks for a missing model and list. Arguments are read
            // in order, so a mistake placed before --help is still reported first.
            command.command = PredictorCommand::Command::help;
            return;
        }
        if (!line.is_option()) {
            if (!command.list.empty()) {
                line.error("one protein list only: \"" + command.list + "\" and \"" + line.arg() +
                           "\"");
            }
            command.list = line.arg();
        } else if (line.is("-m", "--model")) {
            command.model = line.value();
        } else if (!train && line.is("-o", "--output")) {
            command.output = line.value();
            // An empty output later means that -o was not given, so accepting one here would send
            // the results to the data root.
            if (command.output.empty()) {
                line.error("option " + line.name() + " needs a folder");
            }
        } else if (train && line.is("--seed")) {
            schedule.seed = static_cast<uint64_t>(line.whole(line.value(), 0, INT64_MAX));
        } else if (train && line.is("--epochs")) {
            schedule.max_epochs = static_cast<int>(line.whole(line.value(), 1, 100000));
        } else if (train && line.is("--patience")) {
            schedule.patience = static_cast<int>(line.whole(line.value(), 1, 100000));
        } else if (train && line.is("--window")) {
            schedule.window = static_cast<int>(line.whole(line.value(), 1, max_window));
            if (schedule.window % 2 == 0) {
                line.error("option --window needs an odd number, not " +
                           std::to_string(schedule.window));
            }
        } else if (train && line.is("--batch")) {
            schedule.batch = static_cast<int>(line.whole(line.value(), 1, 65536));
        } else if (train && line.is("--validation-list")) {
            command.validation_list = line.value();
        } else if (train && line.is("--validation-fraction")) {
            command.validation_fraction = line.number(line.value(), 0.0, 1.0, false, true);
        } else if (!own_option(line, train)) {
            line.error("unknown option " + line.arg() + " for " + name);
        }
    }
    // Checked after the loop because options and the list may come in any order. A repeated -m
    // keeps the last value, whereas a second list is an error.
    if (command.model.empty()) {
        line.error("the model file is needed: -m MODEL");
    }
    if (command.list.empty()) {
        line.error("the protein list is needed: LIST");
    }
}

ProteinLists read_protein_lists(const PredictorCommand& command) {
    ProteinLists lists;
    lists.training = read_protein_list(command.list);
    if (!command.validation_list.empty()) {
        lists.validation = read_protein_list(command.validation_list);
        // The set makes each lookup logarithmic. Only overlap between the two lists is tested
        // here, not a name repeated within one.
        const std::set<std::string> listed(lists.training.begin(), lists.training.end());
        for (const std::string& name : lists.validation) {
            if (listed.count(name) != 0) {
                stop_run("protein " + name + " is in both " + command.list + " and " +
                         command.validation_list + "\n");
            }
        }
    }
    return lists;
}

// The result depends only on the three arguments, so a repeated run holds out the same chains.
// Changing the generator, the constant or the shuffle would change the choice for existing seeds.
std::vector<std::size_t> validation_choice(std::size_t count, double fraction, uint64_t seed) {
    if (fraction <= 0.0 || count < 2) {
        return {};
    }
    // Clamping leaves at least one chain on each side: 4 chains at 0.1 round to 0 and become 1,
    // while 3 at 0.9 round to 3 and become 2. The count test above keeps the lower bound from
    // exceeding the upper.
    const auto wanted = static_cast<std::size_t>(std::clamp<double>(
        std::round(fraction * static_cast<double>(count)), 1.0, static_cast<double>(count - 1)));
    std::vector<std::size_t> order(count);
    for (std::size_t k = 0; k < count; ++k) {
        order[k] = k;
    }
    // The constant gives this shuffle a different sequence from a generator started with the plain
    // seed.
    std::mt19937_64 random(seed ^ 0x5bd1e9955bd1e995ULL);
    for (std::size_t k = count - 1; k > 0; --k) {
        // A Fisher-Yates step: position k swaps with one drawn from 0 to k. The plain remainder is
        // used with a generator whose output the C++ standard fixes, whereas its distributions may
        // differ between libraries.
        std::swap(order[k], order[static_cast<std::size_t>(random() % (k + 1))]);
    }
    order.resize(wanted);
    // hold_out_validation walks the chains with a single cursor into this list, so increasing
    // order is required.
    std::sort(order.begin(), order.end());
    return order;
}

void make_folder(const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        // Makes one level only. A folder that appears between the test and this call is no error,
        // and success clears whatever error the test left.
        std::filesystem::create_directory(folder, error);
        if (error) {
            stop_run("write error: folder " + folder + " could not be made: " + error.message() +
                     "\n");
        }
    }
}

std::string output_root(const std::string& output, const std::string& root) {
    if (output.empty()) {
        return root;
    }
    // "out" becomes "out/" and "out/" stays as it is. The root returned above is not changed, so
    // it must already end in a slash.
    return output.back() == '/' ? output : output + '/';
}

void require_output_root(const std::string& output_root) {
    std::error_code error;
    if (!std::filesystem::is_directory(output_root, error)) {
        stop_run("write error: the output folder " + output_root + " does not exist\n");
    }
}

void make_output_folders(const std::string& output_root, const std::vector<std::string>& names) {
    require_output_root(output_root);
    for (const std::string& name : names) {
        make_folder(output_root + name);
    }
}

void save_model(const PredictorCommand& command, const std::string& text,
                const std::string& trained, std::ostream& out) {
    // Saving comes first, so the report line is printed only once save_files has returned.
    save_files({{command.model, text}}, "saved");
    out << "model: " << command.model << " (" << trained << ")\n";
}

std::string usage_named(std::string usage, const std::string& standalone,
                        const std::string& program) {
    for (std::size_t at = 0; (at = usage.find(standalone, at)) != std::string::npos;) {
        usage.replace(at, standalone.size(), program);
        // Continues after the inserted name, which may itself contain the searched one: replacing
        // "quorel-upstream" by "secstruct quorel-upstream" would otherwise match again without
        // end. The searched name must not be empty, as that matches at every position.
        at += program.size();
    }
    return usage;
}

}  // namespace secstruct
