/*
 * Turns a predicted matrix, from text or from memory, into one block of floats with a table of row
 * starts, and sums diagonal segments of such a table. The text is read in a fixed order: name,
 * sequence, structure string, two lists of bridge partners, matrix values. The class codes must be
 * known before the values, because the number of beta residues sets the matrix size. The row table
 * points into the block, so it is rebuilt after each allocation.
 */
#include "sheetpair/BondMatrix.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "common/stop.h"
#include "sheetpair/MappedFile.h"
#include "sheetpair/TokenReader.h"

namespace {

// Callers pass the token they have just read, since the line number comes from the reader and not
// from the token.
[[noreturn]] void malformed(const std::string& path, const TokenReader& reader,
                            std::string_view token, const std::string& what) {
    std::ostringstream message;
    message << "read error in " << path << ", line " << reader.tokenLine() << ": expected " << what
            << ", found \"" << TokenReader::printable(token) << "\"\n";
    secstruct::stop_run(message.str());
}

[[noreturn]] void endsEarly(const std::string& path, const TokenReader& reader,
                            const std::string& what) {
    std::ostringstream message;
    message << "read error in " << path << ": the file ends at line "
            << reader.lineAt(reader.getOffset()) << " before " << what << "\n";
    secstruct::stop_run(message.str());
}

}  // namespace

BondMatrix::BondMatrix() = default;

// Lower-case letters also fall to coil. Only code 1 gives a residue a row and a column in the
// matrix.
int BondMatrix::classOf(char letter) {
    switch (letter) {
        case 'G':
        case 'H':
        case 'I':
            return 0;
        case 'E':
        case 'B':
            return 1;
        default:
            return 2;
    }
}

void BondMatrix::readMatrixFile(const std::string& path, std::ostream& warnings) {
    MappedFile file;
    if (!file.open(path)) {
        secstruct::stop_run("can't open file: " + path + "\n");
    }
    // The strings are copied out of the mapped text, so nothing kept in the object refers to the
    // file after this returns.
    readMatrixText(path, file.text(), warnings);
}

void BondMatrix::readMatrixText(const std::string& path, std::string_view text,
                                std::ostream& warnings) {
    TokenReader reader(text);

    seqName = reader.next();
    seq = reader.next();
    seqLength = static_cast<int>(seq.size());
    // A text with fewer than two tokens leaves the sequence empty and stops here. The upper limit
    // lets residue numbers be held in an int.
    if (seqLength < 1 || seq.size() > static_cast<std::size_t>(INT32_MAX)) {
        secstruct::stop_run("sequence length is less than 1: " + path + ", " + seq + "\n");
    }

    const std::string_view ssToken = reader.next();
    if (ssToken.empty()) {
        endsEarly(path, reader, "the secondary-structure string");
    }
    ss = ssToken;
    classifyResidues(path, warnings);
    readBridgePartners(reader, path, 1, bp1);
    readBridgePartners(reader, path, 2, bp2);
    readMatrixValues(reader, path);
}

void BondMatrix::readMatrixRecord(const std::string& path, const BondMatrixRecord& record,
                                  std::ostream& warnings) {
    seqName = record.name;
    seq = record.seq;
    seqLength = static_cast<int>(seq.size());
    if (seqLength < 1 || seq.size() > static_cast<std::size_t>(INT32_MAX)) {
        secstruct::stop_run("sequence length is less than 1: " + path + ", " + seq + "\n");
    }
    if (record.ss.empty()) {
        secstruct::stop_run("read error in " + path + ": no secondary-structure string\n");
    }
    ss = record.ss;
    // This sets matrixSize, which the size test and the allocation below depend on.
    classifyResidues(path, warnings);
    bp1.assign(seqLength, 0);
    bp2.assign(seqLength, 0);
    const std::size_t m = static_cast<std::size_t>(matrixSize);
    // Three beta letters in the structure string call for exactly 9 values.
    if (record.values.size() != m * m) {
        secstruct::stop_run("read error in " + path + ": the h-bond matrix holds " +
                            std::to_string(record.values.size()) + " values, not " +
                            std::to_string(m) + " x " + std::to_string(m) + "\n");
    }
    for (const float value : record.values) {
        if (value < 0.0f) {
            std::ostringstream message;  // the value in the stream's default format
            message << "read h-bond matrix erro, probility < 0. " << value << "\n";
            secstruct::stop_run(message.str());
        }
    }
    allocateCells(path);
    std::copy(record.values.begin(), record.values.end(), cells.get());
    setRows();
}

void BondMatrix::classifyResidues(const std::string& path, std::ostream& warnings) {
    // A mismatch is only reported. Letters past the end of the sequence are ignored: a sequence of
    // 4 residues with EEHEE gets the codes 1 1 0 1 and a matrix size of 3.
    if (ss.size() != seq.size()) {
        warnings << "ss length doesn't match with sequence length: " << path << ", " << ss
                 << std::endl;
    }

    // Positions past the end of a short secondary-structure string are coil.
    internalSS.assign(seqLength, 2);
    matrixSize = 0;
    for (int p = 0; p < seqLength; ++p) {
        if (static_cast<std::size_t>(p) < ss.size()) {
            internalSS[p] = classOf(ss[p]);
        }
        if (internalSS[p] == 1) {
            ++matrixSize;
        }
    }
    // At least two beta residues also means at least 4 matrix values, so the byte count worked out
    // in readMatrixValues stays positive.
    if (matrixSize < 2) {
        secstruct::stop_run("number of beta amino acid is less than 2, " + path + "\n");
    }
}

void BondMatrix::readBridgePartners(TokenReader& reader, const std::string& path, int which,
                                    std::vector<int>& partners) {
    partners.assign(seqLength, 0);
    for (int p = 1; p <= seqLength; ++p) {
        const std::string_view token = reader.next();
        // The description is built only when a message needs it, which spares the string work for
        // each good token.
        auto what = [&] {
            return "bridge partner " + std::to_string(which) + " of residue " + std::to_string(p) +
                   " (an integer)";
        };
        if (token.empty()) {
            endsEarly(path, reader, what());
        }
        int value = 0;
        const TokenReader::Parse parsed = TokenReader::parseInt(token, value);
        if (parsed == TokenReader::Parse::malformed) {
            malformed(path, reader, token, what());
        }
        // A number too big for an int gets the same message as one past the end of the sequence. 0
        // is accepted beside the residue numbers 1..L.
        if (parsed == TokenReader::Parse::outOfRange || value < 0 || value > seqLength) {
            secstruct::stop_run("binding partner " + std::to_string(which) + " is out of range.\n");
        }
        partners[p - 1] = value;
    }
}

void BondMatrix::readMatrixValues(TokenReader& reader, const std::string& path) {
    const std::int64_t m = matrixSize;
    const std::int64_t values = m * m;
    // Every value takes at least one byte and a separator: a file too short to hold them all is
    // still read value by value (to report the first fault in order), but nothing is stored.
    const bool fits = static_cast<std::uint64_t>(2 * values - 1) <= reader.remaining();
    // Frees the matrix of an earlier read; if no new one is allocated, the pointer taken below is
    // null and must not be written through.
    cells.reset();
    if (fits) {
        allocateCells(path);
    }
    // Turns a running index into 1-based coordinates: with m = 3, index 7 is row 3, column 2.
    auto place = [m](std::int64_t v) {
        return "the h-bond matrix value at row " + std::to_string(v / m + 1) + ", column " +
               std::to_string(v % m + 1);
    };
    float* cell = cells.get();
    for (std::int64_t v = 0; v < values; ++v) {
        float value = 0.0f;
        TokenReader::Parse parsed = TokenReader::Parse::ok;
        std::string_view token;
        // A false result means the text has run out, while parsed tells whether the token found
        // was a usable number. Both are tested before the value is looked at.
        if (!reader.nextFloat(value, parsed, token)) {
            endsEarly(path, reader, place(v));
        }
        if (parsed != TokenReader::Parse::ok) {
            malformed(path, reader, token,
                      place(v) + (parsed == TokenReader::Parse::outOfRange
                                      ? " (a number within the range of a 32-bit float)"
                                      : " (a number)"));
        }
        if (value < 0.0f) {
            std::ostringstream message;  // the value in the stream's default format
            message << "read h-bond matrix erro, probility < 0. " << value << "\n";
            secstruct::stop_run(message.str());
        }
        if (fits) {
            cell[v] = value;
        }
    }
    if (!fits) {  // cannot happen: a file too short always ends before its last value
        endsEarly(path, reader, "the end of the h-bond matrix");
    }
    setRows();
}

void BondMatrix::allocateCells(const std::string& path) {
    // Every entry is written after: no need to clear them first. Large matrices ask for huge
    // pages, which cuts the cost of first touching the memory.
    const auto m = static_cast<std::uint64_t>(matrixSize);  // below 2^31: m * m * 4 fits
    const std::size_t bytes = static_cast<std::size_t>(std::max<std::uint64_t>(m * m, 1)) *
                              sizeof(float);
    const auto too_big = [&] {
        secstruct::stop_run("the h-bond matrix of " + path + " is too big to hold in memory: " +
                            std::to_string(m) + " x " + std::to_string(m) + " values, " +
                            std::to_string(bytes) + " bytes\n");
    };
    // More than the machine's memory could only be swapped (or refused later, page by page).
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    // A matrix of 100,000 x 100,000 takes 40,000,000,000 bytes, or 9,765,625 pages of 4096 bytes,
    // and is refused on a machine with that many pages or fewer. When sysconf gives no positive
    // answer, the test is skipped.
    if (pages > 0 && page_size > 0 &&
        bytes / static_cast<std::size_t>(page_size) >= static_cast<std::size_t>(pages)) {
        too_big();
    }
    constexpr std::size_t huge = std::size_t{2} << 20;
    // The old block goes first, so that two matrices never take up memory together. Row starts
    // from an earlier read are stale from here until setRows.
    cells.reset();
    if (bytes >= 2 * huge) {
        // aligned_alloc is given a size that is a multiple of the alignment: for M = 1100,
        // 4,840,000 bytes become 6 MiB. Smaller matrices, below 4 MiB, use plain malloc; free
        // releases either kind.
        const std::size_t rounded = (bytes + huge - 1) / huge * huge;
        cells.reset(static_cast<float*>(std::aligned_alloc(huge, rounded)));
        // The advice is only a hint, so its result is not checked; the matrix works with ordinary
        // pages too.
        if (cells) {
            ::madvise(cells.get(), rounded, MADV_HUGEPAGE);
        }
    } else {
        cells.reset(static_cast<float*>(std::malloc(bytes)));
    }
    if (!cells) {
        too_big();
    }
}

void BondMatrix::setRows() {
    const std::size_t m = static_cast<std::size_t>(matrixSize);
    // Row r starts r * m floats into the block: with m = 3, row 2 starts at cell 6.
    bondMatrix.resize(m);
    for (std::size_t r = 0; r < m; ++r) {
        bondMatrix[r] = cells.get() + r * m;
    }
}

double BondMatrix::computeBondNum(const float* const* table, int n, int i1, int i2, int j1,
                                  int j2) {
    // The test relies on n being the true size of the table, since the table itself carries no
    // size.
    if (i1 < 1 || i1 > n || i2 < 1 || i2 > n || j1 < 1 || j1 > n || j2 < 1 || j2 > n) {
        std::ostringstream message;
        message << "in BondMatrix::computeBondNum, index is out of boundary: " << n << " " << i1
                << " " << i2 << " " << j1 << " " << j2 << "\n";
        secstruct::stop_run(message.str());
    }
    const int iLen = i2 >= i1 ? i2 - i1 : i1 - i2;
    const int jLen = j2 >= j1 ? j2 - j1 : j1 - j2;
    if (iLen != jLen) {
        std::ostringstream message;
        message << "two segments are not in the same length: " << i1 << " " << i2 << " " << j1
                << " " << j2 << "\n";
        secstruct::stop_run(message.str());
    }
    // Each run has its own direction, taken from the order of its ends. Rows 2..4 with columns
    // 9..7 add the entries (2,9), (3,8) and (4,7).
    const int di = i1 <= i2 ? 1 : -1;
    const int dj = j1 <= j2 ? 1 : -1;
    double sum = 0.0;
    int row = i1 - 1;
    int col = j1 - 1;
    // iLen is the distance between the ends, one less than the number of entries, so a run of one
    // residue still adds one entry.
    for (int t = 0; t <= iLen; ++t) {
        // Floating-point sums depend on the order of addition, so another walking order could
        // change the last bits and with them the choice between nearly equal alignments.
        sum += static_cast<double>(table[row][col]);
        row += di;
        col += dj;
    }
    return sum;
}
