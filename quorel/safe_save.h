// Files that hold what the user keeps (weights, predictions) are written whole or not at all.
#pragma once

#include <string>
#include <vector>

namespace quorel {

struct FileText {
    std::string path;
    std::string text;
};

// Saves the files as one group: each is written to a new temporary file next to it (every write,
// the sync to disk and the close checked), and only when all are complete do they replace their
// names, in order. A failure removes the temporary files and ends the run (TrainerStop) with
//   write error: file PATH could not be WHAT: REASON
void save_files(const std::vector<FileText>& files, const char* what = "saved");

}  // namespace quorel
