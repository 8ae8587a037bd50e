#include "weightfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <vector>

#include "freeformat.h"
#include "safe_save.h"
#include "stop.h"

namespace quorel {

namespace {

std::string path_of(const TrainerState& state, int number) {
    return run_path(state, weight_file_name(number));
}

void append_value_line(std::string& text, double value) {
    text += FreeLine().real(value).str();
    text += '\n';
}

// Opens a weight file for reading and hands its reader to `read_values`, which takes one
// free-format read per value (per row of three for fort.79).
template <class ReadValues>
void read_file(const std::string& path, ReadValues&& read_values) {
    std::ifstream file;
    open_input_or_stop(file, path);
    FreeReader reader(file, path);
    read_values(reader);
}

}  // namespace

std::string weight_file_name(int number) {
    const std::string variable = "FORT" + std::to_string(number);
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && value[0] != '\0') {
        return value;
    }
    return "fort." + std::to_string(number);
}

void outwei(const TrainerState& state) {
    std::vector<FileText> files{
        {path_of(state, 77), {}}, {path_of(state, 78), {}}, {path_of(state, 79), {}}};
    for (const auto& by_position : state.weights.w1) {
        for (const auto& by_feature : by_position) {
            for (const double value : by_feature) {
                append_value_line(files[0].text, value);
            }
        }
    }
    for (const auto& by_unit : state.weights.w2) {
        for (const double value : by_unit) {
            append_value_line(files[1].text, value);
        }
    }
    for (const auto& by_unit : state.pwei.w3) {
        files[2].text += FreeLine().real(by_unit[0]).real(by_unit[1]).real(by_unit[2]).str();
        files[2].text += '\n';
    }
    save_files(files);
}

void readwei(TrainerState& state) {
    read_file(path_of(state, 77), [&](FreeReader& in) {
        for (auto& by_position : state.weights.w1) {
            for (auto& by_feature : by_position) {
                for (double& value : by_feature) {
                    in.read_or_stop(value);
                }
            }
        }
    });
    read_file(path_of(state, 78), [&](FreeReader& in) {
        for (auto& by_unit : state.weights.w2) {
            for (double& value : by_unit) {
                in.read_or_stop(value);
            }
        }
    });
    read_file(path_of(state, 79), [&](FreeReader& in) {
        for (auto& by_unit : state.pwei.w3) {
            in.read_or_stop(std::span<double>(by_unit));
        }
    });
}

void outweif(const TrainerState& state) {
    std::vector<FileText> files{{path_of(state, 87), {}}, {path_of(state, 88), {}}};
    for (const auto& by_position : state.filtwei.fw1) {
        for (const auto& by_output : by_position) {
            for (const double value : by_output) {
                append_value_line(files[0].text, value);
            }
        }
    }
    for (const auto& by_unit : state.filtwei.fw2) {
        for (const double value : by_unit) {
            append_value_line(files[1].text, value);
        }
    }
    save_files(files);
}

void readweif(TrainerState& state) {
    read_file(path_of(state, 87), [&](FreeReader& in) {
        for (auto& by_position : state.filtwei.fw1) {
            for (auto& by_output : by_position) {
                for (double& value : by_output) {
                    in.read_or_stop(value);
                }
            }
        }
    });
    read_file(path_of(state, 88), [&](FreeReader& in) {
        for (auto& by_unit : state.filtwei.fw2) {
            for (double& value : by_unit) {
                in.read_or_stop(value);
            }
        }
    });
}

}  // namespace quorel
