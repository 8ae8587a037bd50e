// Weight files: the saved weights of both networks, plain text, one value per line, in the
// order in which the weights are drawn (last index innermost).
//
//   fort.77  w1   p = 1..22, f = 1..30, j = 1..101    66,660 lines
//   fort.78  w2   m = 1..102, k = 1..101              10,302 lines
//   fort.79  w3   m = 1..102, three values per line     102 lines
//   fort.87  fw1  p = 1..22, k = 1..3, j = 1..21        1,386 lines
//   fort.88  fw2  m = 1..22, k = 1..3                     66 lines
//
// The environment setting FORT77 (FORT78, ...) renames its file when set (read from the run's
// settings, RunSettings::environment). Relative names lie in the run directory. Values are
// written with 17 significant digits, so a load restores the saved doubles exactly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorel/records.h"

namespace quorel {

// The numbers of the five weight files, in the order of a model.
inline constexpr std::array<int, 5> kWeightFileNumbers = {77, 78, 79, 87, 88};

// Name of weight file `number` (77, 78, 79, 87 or 88): the value of FORT<number> in
// `environment` when it is set and not empty, otherwise "fort.<number>".
std::string weight_file_name(const secstruct::Environment& environment, int number);

// The texts of the weight files of the main network (fort.77, fort.78, fort.79) and of the
// filter network (fort.87, fort.88).
std::array<std::string, 3> main_weight_texts(const TrainedNetworks& networks);
std::array<std::string, 2> filter_weight_texts(const TrainedNetworks& networks);

// ---- Model manifest -------------------------------------------------------------------------

// The manifest "quorel.model" that a run writes last, after the files of its model:
//
//   quorel model
//   seed 47291
//   gain 1
//   decay_scale 1
//   file 77 <SHA-256 of the file> <bytes> fort.77
//   ... one line per weight file (the name as the run named it, to the end of the line)
//   checksum <SHA-256 of every line above>
//
// The last line protects the manifest itself: a manifest whose text does not match it is
// damaged. A manifest of an older run, without that line, is read as it stands.
//
// While a run puts a new model in place the manifest reads
//   quorel model being replaced by process <pid>
// so a reader never takes the files of two runs for one model.
inline constexpr const char* kManifestName = "quorel.model";
inline constexpr const char* kManifestChecksumKey = "checksum";

struct ModelFile {
    int number = 0;
    std::string sha256;
    int64_t bytes = 0;
    std::string name;
};

struct ModelManifest {
    std::string path;  // where it was read
    int32_t seed = 0;
    double gain = 0.0;
    double decay_scale = 0.0;
    std::vector<ModelFile> files;
};

std::string manifest_text(const ModelManifest& manifest);
// The first line of a manifest while its model is being replaced, before the process's id.
inline constexpr const char* kUnsealedManifestStart = "quorel model being replaced by process ";
std::string unsealed_manifest_text();

// The manifest at `path`; nullopt when there is none. A manifest that says its model is being
// replaced, or that does not read, ends the run with a read error.
std::optional<ModelManifest> read_manifest(const std::string& path);

// ---- Saving and loading ---------------------------------------------------------------------

// Saves w1, w2 and w3 to fort.77, fort.78 and fort.79 as one group (see save_files): a failed
// save leaves the files of the last good save in place and ends the run with a write error.
void outwei(const TrainerState& state);

// Loads w1, w2 and w3 from fort.77, fort.78 and fort.79. A missing or short file or a value
// that does not read as a number ends the run with a read error naming the file. With a
// manifest, each file must be the one it names with the same checksum; otherwise the run ends
// with a read error saying that the files do not belong together.
void readwei(TrainerState& state, const ModelManifest* manifest = nullptr);

// Saves fw1 and fw2 to fort.87 and fort.88, like outwei.
void outweif(const TrainerState& state);

// Loads fw1 and fw2 from fort.87 and fort.88, like readwei.
void readweif(TrainerState& state, const ModelManifest* manifest = nullptr);

// Loads from the given files (a run's own copies), unchecked.
void read_main_weights(TrainedNetworks& networks, const std::array<std::string, 3>& paths);
void read_filter_weights(TrainedNetworks& networks, const std::array<std::string, 2>& paths);

}  // namespace quorel
