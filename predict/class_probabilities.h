// Class probabilities and a confidence index from the filter network's three outputs. The
// outputs (E, C, H, each in -1..1) become probabilities by a softmax with a temperature, the one
// number of a calibration table kept beside the weight files (calibration.tsv; made by
// scripts/fit-calibration from the validation chains' outputs and true classes). A temperature
// changes no class: the class of the highest probability is the filter's class.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "predict/writers.h"
#include "quorel/records.h"

namespace predict {

// Name of the calibration table in a weights folder.
inline constexpr const char* kCalibrationFile = "calibration.tsv";

// The temperature used when a weights folder has no calibration table.
inline constexpr double kDefaultTemperature = 1.0;

struct Calibration {
    double temperature = kDefaultTemperature;
    std::string source = "none (softmax of the outputs)";  // what the .pred header names
};

// The text of a calibration table: comment lines "# ...", then "temperature X".
std::string calibration_text(const Calibration& calibration, const std::string& comment);

// Reads the calibration table `path`. A missing file gives the default (temperature 1); a file
// that does not read (no "temperature X" line, X not a finite number above 0, another key) ends
// the run (Stop) naming the file and line.
Calibration read_calibration(const std::string& path);

// Probabilities of H, E and C (in that order, summing to 1) from the outputs E, C, H.
std::array<double, 3> class_probabilities(const std::array<double, quorel::kOutputs>& outputs,
                                          const Calibration& calibration);

// The confidence index 0-9 of a residue: the probability of its class less the highest of the
// other two, times 10, rounded down, at most 9. `predicted` is the residue's class letter.
int confidence_index(const std::array<double, 3>& probabilities_hec, char predicted);

// Every residue's probabilities and confidence index (ProteinPrediction::probabilities,
// ::confidence) from its filter outputs.
void add_probabilities(std::vector<ProteinPrediction>& predictions,
                       const Calibration& calibration);

}  // namespace predict
