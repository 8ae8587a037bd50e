// Model files edited as by hand, for the tests of the predictors' model files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/model_file.h"

namespace test_support {

// The text with the first `from` replaced by `to` (a failure when there is none).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// The text with its checksum line made again, so that only the change itself is wrong.
inline std::string resealed(std::string text) {
    text.erase(text.rfind("checksum "));
    return text + secstruct::model_checksum_line(text);
}

}  // namespace test_support
