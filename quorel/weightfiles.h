// Weight files: the saved weights of both networks, plain text, one value per line, in the
// order in which the weights are drawn (last index innermost).
//
//   fort.77  w1   p = 1..22, f = 1..30, j = 1..101    66,660 lines
//   fort.78  w2   m = 1..102, k = 1..101              10,302 lines
//   fort.79  w3   m = 1..102, three values per line     102 lines
//   fort.87  fw1  p = 1..22, k = 1..3, j = 1..21        1,386 lines
//   fort.88  fw2  m = 1..22, k = 1..3                     66 lines
//
// The environment setting FORT77 (FORT78, ...) renames its file when set. Relative names lie
// in the run directory. Values are written with 17 significant digits, so a load restores the
// saved doubles exactly.
#pragma once

#include <string>

#include "records.h"

namespace quorel {

// Name of weight file `number` (77, 78, 79, 87 or 88): the value of FORT<number> when it is
// set and not empty, otherwise "fort.<number>".
std::string weight_file_name(int number);

// Saves w1, w2 and w3 to fort.77, fort.78 and fort.79. Each file is written in full to a
// temporary file next to it and then renamed over it, so a failed save leaves the files of the
// last good save in place; a failed save ends the run with a write error naming the file.
void outwei(const TrainerState& state);

// Loads w1, w2 and w3 from fort.77, fort.78 and fort.79. A missing or short file or a value
// that does not read as a number ends the run with a read error naming the file.
void readwei(TrainerState& state);

// Saves fw1 and fw2 to fort.87 and fort.88, like outwei.
void outweif(const TrainerState& state);

// Loads fw1 and fw2 from fort.87 and fort.88, like readwei.
void readweif(TrainerState& state);

}  // namespace quorel
