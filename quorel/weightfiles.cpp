#include "quorel/weightfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <vector>

#include "common/checksum.h"
#include "common/freeformat.h"
#include "common/safe_save.h"
#include "common/stop.h"

namespace quorel {

using secstruct::FreeReader;
using secstruct::append_real;
using secstruct::kRealDigits;
using secstruct::open_input;
using secstruct::open_input_or_stop;
using secstruct::save_files;
using secstruct::sha256_hex;
using secstruct::stop_run;

namespace {

std::string path_of(const RunSettings& settings, int number) {
    return run_path(settings, weight_file_name(settings.environment, number));
}

// Lines of a free-format write, one value per line (a blank, the value in its field).
constexpr std::size_t kValueLineBytes = 1 + kRealDigits + 9 + 1;

void append_value_line(std::string& text, double value) {
    text += ' ';
    append_real(text, value);
    text += '\n';
}

// `text` continues the sentence after the path ("is damaged: ...") and comes without a line end,
// which is added here.
[[noreturn]] void manifest_error(const std::string& path, const std::string& text) {
    stop_run("read error: file " + path + " " + text + "\n");
}

// The whole file at `path`, read once, in as few reads as its size allows. A file that cannot
// be opened (or is a directory) or fails while being read ends the run with a read error.
std::string file_bytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // A directory can be opened read-only, so it needs its own test. The order keeps fstat away
    // from a failed descriptor, and the descriptor is closed by hand because stop_run() throws and
    // no object owns it.
    if (fd < 0 || ::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        stop_run("read error: file " + path + " cannot be opened for reading\n");
    }
    std::string text;
    std::size_t size = 0;
    // One byte more than the size, so that a file that stays as it is ends in one read.
    text.resize(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 4096);
    for (;;) {
        // A file of 1000 bytes gets a buffer of 1001: one read returns 1000, the next finds room
        // for one byte and returns 0. The buffer doubles when the file holds more than fstat
        // reported, which also covers files that report size 0 and start with 4096.
        if (size == text.size()) {
            text.resize(text.size() * 2);
        }
        const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
        // A signal that interrupts the read before any byte arrives is no failure; the same read
        // is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            stop_run("read error: file " + path + " could not be read to its end\n");
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Cuts the unused tail of the buffer; its zero bytes would otherwise enter the checksum and
    // the parsed text.
    text.resize(size);
    return text;
}

// The whole text of a weight file; with a manifest, checked against its entry.
std::string weight_file_text(const RunSettings& settings, int number,
                             const ModelManifest* manifest) {
    const std::string path = path_of(settings, number);
    std::string text = file_bytes(path);
    if (manifest == nullptr) {
        return text;
    }
    const std::string name = weight_file_name(settings.environment, number);
    const std::string override_hint =
        " (QUOREL_IGNORE_MANIFEST=1 for quorel, --ignore-manifest for quorel-predict, reads "
        "the files as they are)";
    for (const ModelFile& entry : manifest->files) {
        if (entry.number != number) {
            continue;
        }
        if (entry.name != name) {
            manifest_error(path, "is not part of the model of " + manifest->path +
                                     ", whose weight file " + std::to_string(number) + " is " +
                                     entry.name + override_hint);
        }
        if (entry.sha256 != sha256_hex(text) || entry.bytes != static_cast<int64_t>(text.size())) {
            manifest_error(path, "is damaged: its checksum differs from the one that the model "
                                 "manifest " +
                                     manifest->path +
                                     " records; restore the model folder from its source "
                                     "(or train again)");
        }
        return text;
    }
    manifest_error(path, "is not part of the model of " + manifest->path +
                             ", which names no weight file " + std::to_string(number) +
                             override_hint);
}

// Reads the values of a weight file from its text, which the stream takes over (no copy).
template <class ReadValues>
void read_text(const std::string& path, std::string text, ReadValues&& read_values) {
    std::istringstream in(std::move(text));
    FreeReader reader(in, path);
    read_values(reader);
}

// Reads a file by its path alone, with no manifest check; weight_file_text() is the checked way
// in.
template <class ReadValues>
void read_path(const std::string& path, ReadValues&& read_values) {
    read_text(path, file_bytes(path), std::forward<ReadValues>(read_values));
}

void read_w1(TrainedNetworks& networks, FreeReader& in) {
    for (auto& by_position : networks.weights.w1) {
        for (auto& by_feature : by_position) {
            for (double& value : by_feature) {
                in.read_or_stop(value);
            }
        }
    }
}

void read_w2(TrainedNetworks& networks, FreeReader& in) {
    for (auto& by_unit : networks.weights.w2) {
        for (double& value : by_unit) {
            in.read_or_stop(value);
        }
    }
}

void read_w3(TrainedNetworks& networks, FreeReader& in) {
    for (auto& by_unit : networks.pwei.w3) {
        in.read_or_stop(std::span<double>(by_unit));
    }
}

void read_fw1(TrainedNetworks& networks, FreeReader& in) {
    for (auto& by_position : networks.filtwei.fw1) {
        for (auto& by_output : by_position) {
            for (double& value : by_output) {
                in.read_or_stop(value);
            }
        }
    }
}

void read_fw2(TrainedNetworks& networks, FreeReader& in) {
    for (auto& by_unit : networks.filtwei.fw2) {
        for (double& value : by_unit) {
            in.read_or_stop(value);
        }
    }
}

// 17 significant digits are enough for a double to read back as the same value: 0.1 becomes
// 0.10000000000000001. The longest result, with sign and exponent, fits well within the buffer.
std::string real_text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

}  // namespace

// An override that is set but empty counts as unset. A number outside the five known ones has no
// override and gives "fort." and the number, so 80 would give fort.80.
std::string weight_file_name(const secstruct::Environment& environment, int number) {
    const std::optional<std::string>* value = number == 77   ? &environment.fort77
                                              : number == 78 ? &environment.fort78
                                              : number == 79 ? &environment.fort79
                                              : number == 87 ? &environment.fort87
                                              : number == 88 ? &environment.fort88
                                                             : nullptr;
    if (value != nullptr && *value && !(*value)->empty()) {
        return **value;
    }
    return "fort." + std::to_string(number);
}

std::array<std::string, 3> main_weight_texts(const TrainedNetworks& networks) {
    std::array<std::string, 3> texts;
    texts[0].reserve(sizeof(W1Array) / sizeof(double) * kValueLineBytes);
    texts[1].reserve(sizeof(W2Array) / sizeof(double) * kValueLineBytes);
    for (const auto& by_position : networks.weights.w1) {
        for (const auto& by_feature : by_position) {
            for (const double value : by_feature) {
                append_value_line(texts[0], value);
            }
        }
    }
    for (const auto& by_unit : networks.weights.w2) {
        for (const double value : by_unit) {
            append_value_line(texts[1], value);
        }
    }
    for (const auto& by_unit : networks.pwei.w3) {
        texts[2] += ' ';
        for (const double value : by_unit) {
            append_real(texts[2], value);
        }
        texts[2] += '\n';
    }
    return texts;
}

std::array<std::string, 2> filter_weight_texts(const TrainedNetworks& networks) {
    std::array<std::string, 2> texts;
    texts[0].reserve(sizeof(FW1Array) / sizeof(double) * kValueLineBytes);
    for (const auto& by_position : networks.filtwei.fw1) {
        for (const auto& by_output : by_position) {
            for (const double value : by_output) {
                append_value_line(texts[0], value);
            }
        }
    }
    for (const auto& by_unit : networks.filtwei.fw2) {
        for (const double value : by_unit) {
            append_value_line(texts[1], value);
        }
    }
    return texts;
}

// ---- Model manifest -------------------------------------------------------------------------

std::string manifest_text(const ModelManifest& manifest) {
    std::string text = "quorel model\n";
    text += "seed " + std::to_string(manifest.seed) + "\n";
    text += "gain " + real_text(manifest.gain) + "\n";
    text += "decay_scale " + real_text(manifest.decay_scale) + "\n";
    for (const ModelFile& file : manifest.files) {
        // The name comes last because it may hold blanks: read_manifest() takes the rest of the
        // line as the name.
        text += "file " + std::to_string(file.number) + " " + file.sha256 + " " +
                std::to_string(file.bytes) + " " + file.name + "\n";
    }
    // The checksum covers every byte before its own line, including the line end just before it.
    // Any line added to the manifest must therefore go into `text` above this point.
    return text + kManifestChecksumKey + " " + sha256_hex(text) + "\n";
}

// Stands in the manifest's place while a model is being replaced. read_manifest() recognises its
// start and ends the run, naming the process number written here.
std::string unsealed_manifest_text() {
    return kUnsealedManifestStart + std::to_string(getpid()) + "\n";
}

std::optional<ModelManifest> read_manifest(const std::string& path) {
    std::ifstream input;
    if (!open_input(input, path)) {
        std::error_code error;
        // Only a path where nothing exists counts as "no manifest". If something is there, or its
        // existence cannot be determined, the open is tried again through open_input_or_stop(), so
        // an unreadable manifest is not mistaken for a missing one.
        if (std::filesystem::exists(path, error) || error) {
            open_input_or_stop(input, path);
        }
        return std::nullopt;
    }
    std::ostringstream whole;
    // The text is kept whole beside the stream that is parsed, because the checksum needs the
    // exact bytes, which the split lines no longer show.
    whole << input.rdbuf();
    const std::string text = whole.str();
    std::istringstream file(text);
    ModelManifest manifest;
    manifest.path = path;
    std::string line;
    std::getline(file, line);
    // Tested before the title line, so that an unfinished replacement gets its own message instead
    // of "is no model manifest".
    if (line.rfind(kUnsealedManifestStart, 0) == 0) {
        manifest_error(path, "says that process " + line.substr(39) +
                                 " was putting a new model in place and did not finish: the "
                                 "weight files may come from two "
                                 "runs; train again (QUOREL_IGNORE_MANIFEST=1 for quorel, "
                                 "--ignore-manifest for quorel-predict, reads them as they are)");
    }
    if (line != "quorel model") {
        manifest_error(path, "is no model manifest: its first line is not \"quorel model\"");
    }
    bool seed = false, gain = false, decay_scale = false, sealed = false;
    std::size_t line_start = static_cast<std::size_t>(file.tellg());
    for (int number = 2; std::getline(file, line); ++number) {
        const std::size_t this_line = line_start;
        line_start = file.eof() ? text.size() : static_cast<std::size_t>(file.tellg());
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        const auto bad = [&] {
            manifest_error(path, "line " + std::to_string(number) + " does not read: " + line);
        };
        // Text after the checksum line is not covered by it, so a further key there is refused;
        // blank lines are let through.
        if (sealed && !key.empty()) {
            manifest_error(path, "is damaged: line " + std::to_string(number) +
                                     " follows its checksum line");
        }
        // A value that does not read leaves the flag false, so the run ends at the check after the
        // loop, not with the line's number. The lines may come in any order, and a repeated one
        // replaces the earlier value.
        if (key == "seed") {
            seed = static_cast<bool>(fields >> manifest.seed);
        } else if (key == "gain") {
            gain = static_cast<bool>(fields >> manifest.gain);
        } else if (key == "decay_scale") {
            decay_scale = static_cast<bool>(fields >> manifest.decay_scale);
        } else if (key == "file") {
            ModelFile entry;
            // get() takes the single blank after the byte count, so the name starts exactly behind
            // it: "1234 my weights" gives 1234 and the name "my weights".
            if (!(fields >> entry.number >> entry.sha256 >> entry.bytes) || fields.get() != ' ') {
                bad();
            }
            std::getline(fields, entry.name);
            // A SHA-256 digest written in hexadecimal has 64 characters.
            if (entry.name.empty() || entry.sha256.size() != 64) {
                bad();
            }
            manifest.files.push_back(std::move(entry));
        } else if (key == kManifestChecksumKey) {
            std::string recorded;
            fields >> recorded;
            // The part before this line is exactly what manifest_text() hashed, so even a changed
            // blank or line end shows up here.
            if (recorded != sha256_hex(text.substr(0, this_line))) {
                manifest_error(path, "is damaged: its checksum line does not match its text; "
                                     "restore the model folder from its source (or train again)");
            }
            sealed = true;
        } else if (!key.empty()) {
            bad();
        }
    }
    // The file entries are not required here; weight_file_text() reports a missing one when that
    // file is asked for.
    if (!seed || !gain || !decay_scale) {
        manifest_error(path, "lacks its seed, gain or decay_scale line");
    }
    return manifest;
}

// ---- Saving and loading ---------------------------------------------------------------------

void outwei(const TrainerState& state) {
    const std::array<std::string, 3> texts = main_weight_texts(state.networks);
    save_files({{path_of(state.settings, 77), texts[0]},
                {path_of(state.settings, 78), texts[1]},
                {path_of(state.settings, 79), texts[2]}});
}

void readwei(TrainerState& state, const ModelManifest* manifest) {
    read_text(path_of(state.settings, 77), weight_file_text(state.settings, 77, manifest),
              [&](FreeReader& in) { read_w1(state.networks, in); });
    read_text(path_of(state.settings, 78), weight_file_text(state.settings, 78, manifest),
              [&](FreeReader& in) { read_w2(state.networks, in); });
    read_text(path_of(state.settings, 79), weight_file_text(state.settings, 79, manifest),
              [&](FreeReader& in) { read_w3(state.networks, in); });
}

void outweif(const TrainerState& state) {
    const std::array<std::string, 2> texts = filter_weight_texts(state.networks);
    save_files({{path_of(state.settings, 87), texts[0]}, {path_of(state.settings, 88), texts[1]}});
}

void readweif(TrainerState& state, const ModelManifest* manifest) {
    read_text(path_of(state.settings, 87), weight_file_text(state.settings, 87, manifest),
              [&](FreeReader& in) { read_fw1(state.networks, in); });
    read_text(path_of(state.settings, 88), weight_file_text(state.settings, 88, manifest),
              [&](FreeReader& in) { read_fw2(state.networks, in); });
}

void read_main_weights(TrainedNetworks& networks, const std::array<std::string, 3>& paths) {
    read_path(paths[0], [&](FreeReader& in) { read_w1(networks, in); });
    read_path(paths[1], [&](FreeReader& in) { read_w2(networks, in); });
    read_path(paths[2], [&](FreeReader& in) { read_w3(networks, in); });
}

void read_filter_weights(TrainedNetworks& networks, const std::array<std::string, 2>& paths) {
    read_path(paths[0], [&](FreeReader& in) { read_fw1(networks, in); });
    read_path(paths[1], [&](FreeReader& in) { read_fw2(networks, in); });
}

}  // namespace quorel
