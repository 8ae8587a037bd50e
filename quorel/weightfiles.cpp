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
#include "stop.h"

namespace quorel {

namespace {

struct FileText {
    std::string path;
    std::string text;
};

std::string path_of(const TrainerState& state, int number) {
    return run_path(state, weight_file_name(number));
}

void append_value_line(std::string& text, double value) {
    text += FreeLine().real(value).str();
    text += '\n';
}

[[noreturn]] void write_error(const std::string& path, int error) {
    stop_run("write error: file " + path + " could not be saved: " + std::strerror(error) + "\n");
}

// Writes `text` to a new file next to `path`. Returns its name, or an empty name with `error`
// set when it could not be written in full; a partly written file is removed.
std::string write_temporary(const std::string& path, const std::string& text, int& error) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = errno;
        return {};
    }
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            close(fd);
            unlink(temp.c_str());
            return {};
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) {
        error = errno;
        close(fd);
        unlink(temp.c_str());
        return {};
    }
    if (close(fd) != 0) {
        error = errno;
        unlink(temp.c_str());
        return {};
    }
    return temp;
}

// Saves the files as one group: every file is written to its temporary first, and only when
// all are complete do they replace the old files, in order.
void save_files(const std::vector<FileText>& files) {
    std::vector<std::string> temps;
    for (const FileText& file : files) {
        int error = 0;
        std::string temp = write_temporary(file.path, file.text, error);
        if (temp.empty()) {
            for (const std::string& written : temps) {
                unlink(written.c_str());
            }
            write_error(file.path, error);
        }
        temps.push_back(std::move(temp));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::rename(temps[i].c_str(), files[i].path.c_str()) != 0) {
            const int error = errno;
            for (std::size_t k = i; k < temps.size(); ++k) {
                unlink(temps[k].c_str());
            }
            write_error(files[i].path, error);
        }
    }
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
