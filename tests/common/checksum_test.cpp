// The two checksums the project's files store, against the published test values.
#include "common/checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace secstruct {
namespace {

TEST(Checksum, Fnv1a64OfTheStandardTestTexts) {
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
    // Every byte counts, as an unsigned value, a NUL byte too.
    EXPECT_EQ(fnv1a_64("\xff"), 0xaf64724c8602eb6eULL);
    EXPECT_NE(fnv1a_64(std::string("a\0b", 3)), fnv1a_64("ab"));
}

TEST(Checksum, Sha256OfTheStandardTestTexts) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace secstruct
