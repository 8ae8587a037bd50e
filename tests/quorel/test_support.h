// Small helpers shared by the trainer tests: scratch directories and files.
#pragma once

#include "files.h"

namespace quorel::testing {

using test_support::file_text;
using test_support::lines_of;
using test_support::TempDir;
using test_support::write_file;

}  // namespace quorel::testing
