// SHA-256 digests, which the model manifest records for each weight file (the same figure as
// `sha256sum FILE`).
#pragma once

#include <string>
#include <string_view>

namespace quorel {

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace quorel
