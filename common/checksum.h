// The two checksums the project's files store, in one place:
//
// - FNV-1a, 64 bits: the checksum line that ends a predictor's model file ("checksum" and 16
//   hexadecimal digits, see model_file.h), and the names the sequence databases' cache folders
//   take from what they were made of;
// - SHA-256: the digest the trainer's model manifest records for each weight file (the same
//   figure as `sha256sum FILE`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace secstruct {

// The 64-bit FNV-1a hash of `data`.
uint64_t fnv1a_64(std::string_view data);

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace secstruct
