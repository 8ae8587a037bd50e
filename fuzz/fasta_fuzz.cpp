// FASTA records: any input is refused (secstruct::Stop) or gives records whose names are distinct
// safe file names and whose sequences hold only the 20 amino-acid letters and X.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/stop.h"
#include "fasta/fasta_records.h"

// Only Stop counts as a refusal; another exception type leaves this function uncaught and so shows
// up as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built from pointer and size, so zero bytes in the input reach the parser instead of cutting
    // the text short.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> warnings;
    std::vector<fasta::FastaRecord> records;
    try {
        records = fasta::parse_fasta(text, "in.fa", warnings);
    } catch (const secstruct::Stop&) {
        return 0;
    }
    // An input without records has to be refused by Stop, so an empty result is a failure.
    if (records.empty()) {
        std::abort();
    }
    std::set<std::string> names;
    std::set<std::string> originals;
    for (const fasta::FastaRecord& record : records) {
        const std::string& name = record.name;
        // The empty test comes first because name[0] is read next. Each insert returns false for a
        // value already in its set, which catches duplicates among both the cleaned and the
        // original names.
        if (name.empty() || name[0] == '.' || name[0] == '-' ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789_-.") != std::string::npos ||
            !names.insert(name).second || !originals.insert(record.original_name).second ||
            record.sequence.empty() ||
            record.sequence.find_first_not_of("ACDEFGHIKLMNPQRSTVWYX") != std::string::npos ||
            record.wrap > record.sequence.size()) {
            std::abort();
        }
    }
    return 0;
}
