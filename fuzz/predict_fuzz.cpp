// quorel-predict's command line and protein list: input "one argument a line %%\n list". An
// accepted list names only prediction files inside the output folder, each once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/stop.h"
#include "fuzz/fuzz_support.h"
#include "predict/from_list.h"

using namespace predict;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    discardStreams();
    const auto parts = splitInput(data, size, 2);
    std::vector<std::string> args;
    std::string_view rest = parts[0];
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        args.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    PredictOptions options;
    try {
        options = parse_predict_command_line(args);
    } catch (const secstruct::Stop&) {
        return 0;
    }
    if (options.help) {
        return 0;
    }
    // The output folder: the scratch folder, or a folder below it that the options name.
    const std::string& dir = scratchDir();
    const std::filesystem::path out(options.output_dir);
    options.output_dir = dir + "/" + (out.is_relative() ? out.lexically_normal().string() : "o");
    const std::string list = dir + "/list";
    writeFile(list, parts[1]);
    std::vector<std::string> names;
    try {
        names = read_protein_list(list, options);
    } catch (const secstruct::Stop&) {
        return 0;
    }
    std::set<std::string> paths;
    const std::string inside = options.output_dir + (options.output_dir.back() == '/' ? "" : "/");
    for (const std::string& name : names) {
        const std::string path = prediction_file_path(options, name);
        const std::filesystem::path relative(path.substr(inside.size()));
        if (path.compare(0, inside.size(), inside) != 0 || relative.is_absolute() ||
            !protein_name_problem(options, name).empty() || !paths.insert(path).second) {
            std::abort();
        }
        for (const auto& part : relative) {
            if (part == "..") {
                std::abort();
            }
        }
    }
    return 0;
}
