// The free-format reader: the first bytes choose a sequence of item types, the rest is
// the text read. Every real read must survive a write and a read back bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>
#include <string>

#include "common/freeformat.h"
#include "common/stop.h"

using namespace secstruct;

namespace {

void checkRoundTrip(double value) {
    std::string text;
    append_real(text, value);
    std::istringstream in(text + "\n");
    FreeReader reader(in, "round trip");
    double back = 0;
    if (reader.read(back) != ReadStatus::ok) {
        std::abort();
    }
    if (std::memcmp(&back, &value, sizeof value) != 0 && !(value != value && back != back)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::uint32_t recipe =
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 4, size - 4));
    FreeReader reader(in, "fuzz.txt");
    try {
        // Up to 16 reads, each of one to four items of the kinds the trainer reads.
        for (int r = 0; r < 16; ++r) {
            const unsigned kind = (recipe >> (2 * r)) & 3u;
            int32_t i = 0;
            double d = 0;
            char c = ' ';
            std::string s;
            double row[3] = {0, 0, 0};
            ReadStatus status = ReadStatus::ok;
            switch (kind) {
                case 0:
                    status = reader.read(i, d);
                    break;
                case 1:
                    status = reader.read(c, s);
                    break;
                case 2:
                    status = reader.read(i, c, std::span<double>(row));
                    break;
                default:
                    status = r % 2 ? reader.skip_line() : reader.read(d);
                    break;
            }
            if (status == ReadStatus::ok) {
                checkRoundTrip(d);
                for (double v : row)
                    checkRoundTrip(v);
            } else {
                (void)reader.error_message();
                if (status == ReadStatus::end_of_file) {
                    break;
                }
            }
        }
    } catch (const secstruct::Stop&) {
    }
    return 0;
}
