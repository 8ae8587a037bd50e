#include "BondMatrix.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ProgramExit.h"
#include "TokenReader.h"

namespace {

// Reads a whole file; false when it cannot be opened or read (a directory among them).
bool slurp(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    out.clear();
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, got);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return !failed;
}

[[noreturn]] void malformed(const std::string& path, const TokenReader& reader,
                            std::string_view token, const std::string& what) {
    std::cout << "read error in " << path << ", line " << reader.tokenLine() << ": expected "
              << what << ", found \"" << TokenReader::printable(token) << "\"" << std::endl;
    exitWithError();
}

[[noreturn]] void endsEarly(const std::string& path, const TokenReader& reader,
                            const std::string& what) {
    std::cout << "read error in " << path << ": the file ends at line "
              << reader.lineAt(reader.getOffset()) << " before " << what << std::endl;
    exitWithError();
}

}  // namespace

BondMatrix::BondMatrix() = default;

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

void BondMatrix::readMatrixFile(const std::string& path) {
    std::string text;
    if (!slurp(path, text)) {
        std::cout << "can't open file: " << path << std::endl;
        exitWithError();
    }
    readMatrixText(path, text);
}

void BondMatrix::readMatrixText(const std::string& path, std::string_view text) {
    TokenReader reader(text);

    seqName = reader.next();
    seq = reader.next();
    seqLength = static_cast<int>(seq.size());
    if (seqLength < 1 || seq.size() > static_cast<std::size_t>(INT32_MAX)) {
        std::cout << "sequence length is less than 1: " << path << ", " << seq << std::endl;
        exitWithError();
    }

    const std::string_view ssToken = reader.next();
    if (ssToken.empty()) {
        endsEarly(path, reader, "the secondary-structure string");
    }
    ss = ssToken;
    if (ss.size() != seq.size()) {
        std::cout << "ss length doesn't match with sequence length: " << path << ", " << ss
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
    if (matrixSize < 2) {
        std::cout << "number of beta amino acid is less than 2, " << path << std::endl;
        exitWithError();
    }

    readBridgePartners(reader, path, 1, bp1);
    readBridgePartners(reader, path, 2, bp2);
    readMatrixValues(reader, path);
}

void BondMatrix::readBridgePartners(TokenReader& reader, const std::string& path, int which,
                                    std::vector<int>& partners) {
    partners.assign(seqLength, 0);
    for (int p = 1; p <= seqLength; ++p) {
        const std::string_view token = reader.next();
        const std::string what = "bridge partner " + std::to_string(which) + " of residue " +
                                 std::to_string(p) + " (an integer)";
        if (token.empty()) {
            endsEarly(path, reader, what);
        }
        int value = 0;
        const TokenReader::Parse parsed = TokenReader::parseInt(token, value);
        if (parsed == TokenReader::Parse::malformed) {
            malformed(path, reader, token, what);
        }
        if (parsed == TokenReader::Parse::outOfRange || value < 0 || value > seqLength) {
            std::cout << "binding partner " << which << " is out of range.\n";
            exitWithError();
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
    if (fits) {
        cells.assign(static_cast<std::size_t>(values), 0.0f);
    } else {
        cells.clear();
    }
    for (std::int64_t v = 0; v < values; ++v) {
        const std::string_view token = reader.next();
        if (token.empty()) {
            endsEarly(path, reader,
                      "the h-bond matrix value at row " + std::to_string(v / m + 1) + ", column " +
                          std::to_string(v % m + 1));
        }
        float value = 0.0f;
        const TokenReader::Parse parsed = TokenReader::parseFloat(token, value);
        if (parsed != TokenReader::Parse::ok) {
            malformed(path, reader, token,
                      std::string("the h-bond matrix value at row ") + std::to_string(v / m + 1) +
                          ", column " + std::to_string(v % m + 1) +
                          (parsed == TokenReader::Parse::outOfRange
                               ? " (a number within the range of a 32-bit float)"
                               : " (a number)"));
        }
        if (value < 0.0f) {
            std::cout << "read h-bond matrix erro, probility < 0. " << value << std::endl;
            exitWithError();
        }
        if (fits) {
            cells[static_cast<std::size_t>(v)] = value;
        }
    }
    if (!fits) {  // cannot happen: a file too short always ends before its last value
        endsEarly(path, reader, "the end of the h-bond matrix");
    }
    bondMatrix.resize(static_cast<std::size_t>(m));
    for (std::int64_t r = 0; r < m; ++r) {
        bondMatrix[static_cast<std::size_t>(r)] = cells.data() + r * m;
    }
}

double BondMatrix::computeBondNum(const float* const* table, int n, int i1, int i2, int j1,
                                  int j2) {
    if (i1 < 1 || i1 > n || i2 < 1 || i2 > n || j1 < 1 || j1 > n || j2 < 1 || j2 > n) {
        std::cout << "in BondMatrix::computeBondNum, index is out of boundary: " << n << " " << i1
                  << " " << i2 << " " << j1 << " " << j2 << std::endl;
        exitWithError();
    }
    const int iLen = i2 >= i1 ? i2 - i1 : i1 - i2;
    const int jLen = j2 >= j1 ? j2 - j1 : j1 - j2;
    if (iLen != jLen) {
        std::cout << "two segments are not in the same length: " << i1 << " " << i2 << " " << j1
                  << " " << j2 << std::endl;
        exitWithError();
    }
    const int di = i1 <= i2 ? 1 : -1;
    const int dj = j1 <= j2 ? 1 : -1;
    double sum = 0.0;
    int row = i1 - 1;
    int col = j1 - 1;
    for (int t = 0; t <= iLen; ++t) {
        sum += static_cast<double>(table[row][col]);
        row += di;
        col += dj;
    }
    return sum;
}
