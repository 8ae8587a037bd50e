#include "quorel/config.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/freeformat.h"
#include "common/stop.h"

namespace quorel {

using secstruct::FreeLine;
using secstruct::FreeReader;
using secstruct::message_line;
using secstruct::open_input;
using secstruct::stop_run;
using secstruct::write_line;

namespace {

// Stream formatting keeps the number short in messages: 1.5 shows as 1.5, where std::to_string
// would give 1.500000.
std::string real_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// End of the test block for `fold`, rounded as NINT does. A fold so large (or so far below 1)
// that the end leaves any sensible range gives an end far outside the list, never an overflow.
int64_t block_end_for(int64_t fold, double test_fraction, int32_t n_proteins) {
    const double x = (static_cast<double>(fold) * test_fraction) * n_proteins;
    constexpr double kFar = 1e15;
    // The limits are tested before the cast because converting a double outside the int64_t range
    // is undefined behaviour.
    if (x >= kFar) {
        return static_cast<int64_t>(kFar);
    }
    if (x <= -kFar) {
        return -static_cast<int64_t>(kFar);
    }
    return static_cast<int64_t>(x >= 0.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5));
}

// A test block must hold only lines 1..n_proteins. With an empty test set any fold will do.
bool block_inside(int32_t fold, double test_fraction, int32_t n_proteins, int32_t n_test) {
    if (n_test == 0) {
        return true;
    }
    const int64_t block_end = block_end_for(fold, test_fraction, n_proteins);
    // With 50 proteins, test_fraction 0.1 and n_test 5, fold 10 ends at 50 and passes, fold 11
    // ends at 55 and fails, and fold 0 fails because its block would start at -5.
    return block_end - n_test >= 0 && block_end <= n_proteins;
}

// Largest fold whose block still lies inside; fold 1 always does (its block end is n_test).
int64_t last_valid_fold(double test_fraction, int32_t n_proteins) {
    int64_t fold = 1;
    // plst gets here only with a non-empty test set, so each fold moves the end by at least half a
    // line and the loop ends. With 10 proteins and test_fraction 0.3 the ends are 3, 6, 9 and 12,
    // which gives 3.
    while (block_end_for(fold + 1, test_fraction, n_proteins) <= n_proteins) {
        ++fold;
    }
    return fold;
}

std::string strip_line_end(std::string line) {
    std::size_t end = line.size();
    // The carriage return goes too, so a list with CRLF line ends gives the same names. Leading
    // blanks stay, and a blank line becomes an empty name.
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) {
        --end;
    }
    line.resize(end);
    return line;
}

// The configuration line that named the protein list, as written, when the list name was cut
// short: unquoted and followed at once by a slash, which ends a free-format read. Empty otherwise.
std::string cut_list_name(const std::string& config_path, int line_number,
                          const std::string& list_name) {
    std::ifstream file;
    // Each failure here returns the empty string, which makes getdefs fall back to the plain
    // message without the hint about quotes.
    if (line_number < 1 || list_name.empty() || !open_input(file, config_path)) {
        return "";
    }
    std::string line;
    for (int k = 0; k < line_number; ++k) {
        if (!std::getline(file, line)) {
            return "";
        }
    }
    const std::size_t start = line.find_first_not_of(" \t");
    // A quoted name starts with its quote character and so does not match, which limits the hint
    // to unquoted names.
    if (start == std::string::npos || line.compare(start, list_name.size(), list_name) != 0) {
        return "";
    }
    const std::size_t after = start + list_name.size();
    if (after >= line.size() || line[after] != '/') {
        return "";
    }
    // For a line starting with lists/set1.txt the name read is lists and `after` points at the
    // slash, so the result is lists/set1.txt. With no separator left, find_first_of gives npos and
    // substr takes the rest of the line.
    return line.substr(start, line.find_first_of(" \t,\r", after) - start);
}

}  // namespace

int32_t nint(double x) {
    // Both calls in getdefs pass a count times a factor from 0 to 1, so the result fits int32_t.
    return static_cast<int32_t>(x >= 0.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5));
}

void plst(const TrainerState& state, int32_t n_proteins, int32_t n_trainval, int32_t n_test,
          int32_t fold, std::vector<int32_t>& protein_order) {
    if (n_trainval + n_test != n_proteins) {
        stop_run(message_line("Problem generating protein list"));
    }
    const double test_fraction = state.training.misc.test_fraction;
    if (!block_inside(fold, test_fraction, n_proteins, n_test)) {
        stop_run(message_line("Invalid fold " + std::to_string(fold) +
                              ": its test block does not lie within the " +
                              std::to_string(n_proteins) + " proteins used; valid folds are 1 to " +
                              std::to_string(last_valid_fold(test_fraction, n_proteins)) + "."));
    }
    const int64_t block_end = block_end_for(fold, test_fraction, n_proteins);
    const int64_t block_start = block_end - n_test;
    protein_order.assign(static_cast<std::size_t>(n_proteins), 0);
    std::size_t front = 0;
    std::size_t test = static_cast<std::size_t>(n_trainval);
    for (int32_t j = 1; j <= n_proteins; ++j) {
        if (block_start < j && j <= block_end) {
            protein_order[test++] = j;
        } else {
            protein_order[front++] = j;
        }
    }
}

void getdefs(TrainerState& state, std::string& results_file, int32_t& max_epochs,
             int32_t& n_requested, int32_t& fold) {
    const std::string stem = kRunStem;
    const std::string config_name = stem + ".in";
    results_file = stem + ".valdav";
    max_epochs = 0;
    n_requested = 0;
    fold = 0;

    // The configuration: ten reads, one per line.
    std::string list_name;
    std::string config_path;
    int list_line = 0;
    {
        config_path = run_path(state.settings, config_name);
        std::ifstream file;
        if (!open_input(file, config_path)) {
            stop_run("read error: file " + config_path +
                     " cannot be opened for reading: a run folder needs the configuration " +
                     config_name + " and the protein list it names (see " + state.settings.program +
                     " --help)\n");
        }
        FreeReader in(file, config_path);
        int32_t unused_count = 0;
        std::string unused_stem;
        in.read_or_stop(max_epochs);
        in.read_or_stop(n_requested);
        in.read_or_stop(unused_count);
        in.read_or_stop(state.training.learn.learn_rate);
        in.read_or_stop(state.training.learn.momentum);
        in.read_or_stop(state.networks.gain);
        in.read_or_stop(state.networks.dcays.decay_scale);
        in.read_or_stop(fold);
        in.read_or_stop(state.training.misc.test_fraction);
        in.read_or_stop(list_name, unused_stem);
        list_line = in.line_number();
    }
    const double test_fraction = state.training.misc.test_fraction;
    if (!(test_fraction >= 0.0 && test_fraction <= 1.0)) {
        stop_run(message_line("Invalid test_fraction " + real_text(test_fraction) + " in " +
                              config_name + ": it must lie between 0 and 1."));
    }

    // The protein list: every line counts, a blank one too.
    std::vector<std::string> list;
    {
        const std::string path = run_path(state.settings, list_name);
        std::ifstream file;
        if (!open_input(file, path)) {
            const std::string written = cut_list_name(config_path, list_line, list_name);
            stop_run("read error: file " + path + " cannot be opened for reading" +
                     (written.empty()
                          ? std::string()
                          : ": line " + std::to_string(list_line) + " of " + config_name +
                                " gives the list as " + written +
                                " without quotes, and a slash ends an unquoted name; write it "
                                "in quotes: '" + written + "'") +
                     "\n");
        }
        std::string line;
        while (std::getline(file, line)) {
            list.push_back(strip_line_end(std::move(line)));
        }
        if (file.bad()) {
            stop_run("read error: file " + path + " could not be read to its end\n");
        }
    }
    const auto lines = static_cast<int32_t>(list.size());

    Sinout& sinout = state.data.sinout;
    int32_t n = n_requested;
    if (n_requested > lines) {
        write_line(std::cout,
                   FreeLine().text("Protein set too small for number of proteins selected, "
                                   "using full set."));
        n = lines;
    }
    // A request of no proteins (or fewer) leaves every set empty.
    if (n < 0) {
        n = 0;
    }

    const int32_t n_test = nint(n * test_fraction);
    sinout.n_proteins = n;
    sinout.n_trainval = n - n_test;
    const int32_t n_valid = nint(sinout.n_trainval * 0.05);
    sinout.n_train = sinout.n_trainval - n_valid;

    plst(state, sinout.n_proteins, sinout.n_trainval, n_test, fold, sinout.protein_order);

    sinout.protein_names.resize(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < sinout.protein_names.size(); ++k) {
        sinout.protein_names[k] = list[static_cast<std::size_t>(sinout.protein_order[k] - 1)];
    }
}

}  // namespace quorel
