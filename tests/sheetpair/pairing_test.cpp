// Strands, best matches, the pair order and the greedy pairing search.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/stop.h"
#include "sheetpair/BasePair.h"
#include "sheetpair/BetaStrandMatrix.h"
#include "sheetpair/BondMatrix.h"
#include "sheetpair/SpanPair.h"

namespace {

// An n x n matrix with its row table, as the file reader hands it out.
struct Matrix {
    // The row pointers point into this object's own cells buffer. Moving a Matrix, as returning
    // one by value may do, hands that buffer over and keeps them valid; a copy's rows would still
    // point into the source's cells.
    explicit Matrix(int n) : n(n), cells(static_cast<std::size_t>(n) * n, 0.0f), rows(n) {
        for (int r = 0; r < n; ++r)
            rows[r] = cells.data() + static_cast<std::size_t>(r) * n;
    }
    // 1-based entry.
    float& at(int r, int c) { return cells[static_cast<std::size_t>(r - 1) * n + (c - 1)]; }
    // Row and column 0 of this table hold entry (1, 1), so code that takes 1-based residue numbers
    // has to subtract one from each, as at() does.
    const float* const* table() const { return rows.data(); }
    int n;
    // Row-major, and never resized after construction, because a reallocation would leave rows
    // dangling.
    std::vector<float> cells;
    std::vector<const float*> rows;
};

// Yields one code per character, so the string's length can be passed as the length of the code
// list.
std::vector<int> codesOf(const std::string& ss) {
    std::vector<int> codes;
    for (char c : ss)
        codes.push_back(BondMatrix::classOf(c));
    return codes;
}

// Writes each strand as (index,start,end:first-last), sequence positions before the colon and
// beta-residue numbers after it. In "EEHEE" the second strand is (2,4,5:3-4): positions 4 to 5,
// but the third and fourth beta residues.
std::string strandsText(const std::vector<BetaStrand>& strands) {
    std::ostringstream s;
    for (const BetaStrand& b : strands) {
        s << '(' << b.getIndex() << ',' << b.getStartPos() << ',' << b.getEndPos() << ':'
          << b.getStrandStart() << '-' << b.getStrandEnd() << ')';
    }
    return s.str();
}

// Keeps the list order and the A, B order inside each pair, so a comparison fails on a swapped
// pair as well as on a misplaced one.
std::string pairsText(const std::vector<BetaStrandPair>& pairs) {
    std::ostringstream s;
    for (const BetaStrandPair& p : pairs) {
        s << '(' << p.getPartnerA().getIndex() << ',' << p.getPartnerB().getIndex() << ')';
    }
    return s.str();
}

// The matrix of the shipped example: strands on beta residues 1..2 and 3..4.
Matrix toyMatrix() {
    Matrix m(4);
    const float v[4][4] = {
        {0, 0.1f, 0.1f, 0.8f}, {0.1f, 0, 0.6f, 0.1f}, {0.1f, 0.6f, 0, 0.1f}, {0.8f, 0.1f, 0.1f, 0}};
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            m.at(r, c) = v[r - 1][c - 1];
    return m;
}

// The message an operation ends the program with (status 1); empty, with a failure, when it
// returns instead.
template <typename Operation>
std::string stopMessage(Operation operation) {
    // Only Stop is caught here; another exception type passes through to the test framework.
    // ADD_FAILURE does not leave the function, which is why a value still has to be returned after
    // it.
    try {
        operation();
    } catch (const secstruct::Stop& stop) {
        EXPECT_EQ(stop.status, 1);
        return stop.message;
    }
    ADD_FAILURE() << "the operation returned";
    return "";
}

}  // namespace

TEST(BondMatrix, ComputeBondNumWalksEachRunFromItsFirstEnd) {
    // Each entry is a different power of ten, so the sum shows which cells were visited: 111 means
    // (3,4), (2,5) and (1,6) once each, and a stray visit to (1,4) would add 1000.
    Matrix m(6);
    m.at(3, 4) = 1;
    m.at(2, 5) = 10;
    m.at(1, 6) = 100;
    m.at(1, 4) = 1000;  // not on the walk
    EXPECT_EQ(BondMatrix::computeBondNum(m.table(), 6, 3, 1, 4, 6), 111.0);
    // The same three cells walked from the other end: the first range now rises from 1 to 3 while
    // the second falls from 6 to 4.
    EXPECT_EQ(BondMatrix::computeBondNum(m.table(), 6, 1, 3, 6, 4), 111.0);
    // Equal ends make a run of one cell, here (1,4).
    EXPECT_EQ(BondMatrix::computeBondNum(m.table(), 6, 1, 1, 4, 4), 1000.0);
}

TEST(BondMatrix, ComputeBondNumGuardsItsContract) {
    Matrix m(3);
    EXPECT_EQ(stopMessage([&] { BondMatrix::computeBondNum(m.table(), 3, 0, 1, 1, 2); }),
              "in BondMatrix::computeBondNum, index is out of boundary: 3 0 1 1 2\n");
    // The ranges 1..2 and 1..4 also differ in length, yet the boundary message is expected, so the
    // boundary check has to come before the length check.
    EXPECT_EQ(stopMessage([&] { BondMatrix::computeBondNum(m.table(), 3, 1, 2, 1, 4); }),
              "in BondMatrix::computeBondNum, index is out of boundary: 3 1 2 1 4\n");
    // All four ends lie within 1..3, so only the lengths, 2 against 3, can stop this call.
    EXPECT_EQ(stopMessage([&] { BondMatrix::computeBondNum(m.table(), 3, 1, 2, 1, 3); }),
              "two segments are not in the same length: 1 2 1 3\n");
}

// B and E both extend a strand and any other character ends it, lower-case e included. In
// "xEEIeEBE.E" the strands cover positions 2-3, 6-8 and 10, while their beta residues are numbered
// straight through as 1-2, 3-5 and 6.
TEST(BasePair, GenerateStrandList) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"EEHEE", "(1,1,2:1-2)(2,4,5:3-4)"},
        {"ECE", "(1,1,1:1-1)(2,3,3:2-2)"},
        {"CEECEE", "(1,2,3:1-2)(2,5,6:3-4)"},
        {"BEGEBCEB", "(1,1,2:1-2)(2,4,5:3-4)(3,7,8:5-6)"},
        {"xEEIeEBE.E", "(1,2,3:1-2)(2,6,8:3-5)(3,10,10:6-6)"},
    };
    for (const auto& [ss, expected] : cases) {
        BasePair base;
        // The returned list and the one the object keeps are checked separately, since callers may
        // use either.
        const std::vector<BetaStrand> copy =
            base.generateStrandList(codesOf(ss), static_cast<int>(ss.size()));
        EXPECT_EQ(strandsText(copy), expected) << ss;
        EXPECT_EQ(strandsText(base.getStrandList()), expected) << ss;
    }
}

TEST(BasePair, OneRunIsTooFewStrands) {
    BasePair base;
    // "BEEB" is one unbroken run and "CCC" has none; both end with the same message.
    EXPECT_EQ(stopMessage([&] { base.generateStrandList(codesOf("BEEB"), 4); }),
              "less than 2 strands\n");
    EXPECT_EQ(stopMessage([&] { base.generateStrandList(codesOf("CCC"), 3); }),
              "less than 2 strands\n");
}

TEST(BetaStrand, ConstructorChecks) {
    // Both ranges have length 2 here, so only the index can be at fault; the next call has a valid
    // index but three positions against two beta residues.
    EXPECT_EQ(stopMessage([] { BetaStrand(0, 1, 2, 1, 2); }),
              "strand index should bigger than 0.\n");
    EXPECT_EQ(stopMessage([] { BetaStrand(1, 1, 3, 1, 2); }),
              "strand length in seq and probability matrix doesn't match.\n");
}

TEST(BetaStrandPair, BestMatch) {
    struct Case {
        const char* name;
        int aStart, aEnd, bStart, bEnd;  // beta-residue ranges of A and B
        std::vector<std::pair<std::pair<int, int>, float>> entries;
        float score;
        // The cases expect 0 when a single residue faces a single residue, 1 for anti-parallel and
        // 2 for parallel. Anti-parallel alignments give B's start above its end, as in 4, 3.
        int direction, alignA1, alignA2, alignB1, alignB2;
    };
    // Ties decide several cases. With only (3,4) set, the anti-parallel run 2..3 against 5..4 also
    // sums to 1, but the single pair found earlier stays. In the strictly better case the
    // anti-parallel sum is 0.5 + 0.6 = 1.1 against 0.5 + 0 for parallel. In the last case the full
    // diagonal (1,4), (2,5), (3,6) sums to 0, while 2..3 against 4..5 gives 2.
    const std::vector<Case> cases = {
        {"all zero: the first parallel candidate", 1, 3, 4, 5, {}, 0, 2, 1, 2, 4, 5},
        {"one-residue B", 1, 3, 4, 4, {}, 0, 0, 1, 1, 4, 4},
        {"a single nonzero pair stays with the parallel pass",
         1,
         3,
         4,
         5,
         {{{3, 4}, 1.0f}},
         1,
         0,
         3,
         3,
         4,
         4},
        {"equal sums in both directions keep parallel",
         1,
         2,
         3,
         4,
         {{{1, 3}, 0.5f}, {{2, 4}, 0.5f}, {{1, 4}, 0.5f}, {{2, 3}, 0.5f}},
         1,
         2,
         1,
         2,
         3,
         4},
        {"anti-parallel wins when strictly better",
         1,
         2,
         3,
         4,
         {{{1, 4}, 0.5f}, {{2, 3}, 0.6f}, {{1, 3}, 0.5f}},
         1.1f,
         1,
         1,
         2,
         4,
         3},
        {"a shorter run inside a strand can win",
         1,
         3,
         4,
         6,
         {{{2, 4}, 1.0f}, {{3, 5}, 1.0f}},
         2,
         2,
         2,
         3,
         4,
         5},
    };
    for (const Case& c : cases) {
        Matrix m(6);
        // Entries are not mirrored, so a score is found only if A's residue selects the row and
        // B's the column.
        for (const auto& [rc, v] : c.entries)
            m.at(rc.first, rc.second) = v;
        // B's sequence positions are shifted by 10 while its beta-residue range is not. Using
        // positions as matrix indices would leave the 6 x 6 table, and reporting them would break
        // the expected alignment.
        BetaStrandPair pair(BetaStrand(1, c.aStart, c.aEnd, c.aStart, c.aEnd),
                            BetaStrand(2, c.bStart + 10, c.bEnd + 10, c.bStart, c.bEnd));
        EXPECT_FLOAT_EQ(static_cast<float>(pair.bestMatch(m.table(), 6)), c.score) << c.name;
        EXPECT_EQ(pair.getDirection(), c.direction) << c.name;
        EXPECT_EQ(pair.getAStart(), c.alignA1) << c.name;
        EXPECT_EQ(pair.getAEnd(), c.alignA2) << c.name;
        EXPECT_EQ(pair.getBStart(), c.alignB1) << c.name;
        EXPECT_EQ(pair.getBEnd(), c.alignB2) << c.name;
    }
}

TEST(BetaStrandPair, ShippedExampleIsAntiParallel) {
    const Matrix m = toyMatrix();
    // Anti-parallel takes (1,4) and (2,3), 0.8 + 0.6 = 1.4; parallel takes (1,3) and (2,4), only
    // 0.2.
    BetaStrandPair pair(BetaStrand(1, 2, 3, 1, 2), BetaStrand(2, 6, 7, 3, 4));
    EXPECT_FLOAT_EQ(static_cast<float>(pair.bestMatch(m.table(), 4)), 1.4f);
    EXPECT_EQ(pair.getDirection(), 1);
    EXPECT_EQ(pair.getAStart(), 1);
    EXPECT_EQ(pair.getAEnd(), 2);
    EXPECT_EQ(pair.getBStart(), 4);
    EXPECT_EQ(pair.getBEnd(), 3);
}

namespace {

// Pairs labelled by their generation position, to follow the sort.
std::vector<BetaStrandPair> labelled(std::size_t k) {
    std::vector<BetaStrandPair> pairs;
    for (std::size_t i = 0; i < k; ++i) {
        // Labels start at 1 because BetaStrand refuses index 0.
        const int label = static_cast<int>(i) + 1;
        pairs.emplace_back(BetaStrand(label, 1, 1, 1, 1), BetaStrand(label, 1, 1, 1, 1));
    }
    return pairs;
}

std::vector<int> labelsOf(const std::vector<BetaStrandPair>& pairs) {
    std::vector<int> labels;
    for (const BetaStrandPair& p : pairs)
        labels.push_back(p.getPartnerA().getIndex());
    return labels;
}

}  // namespace

// The order is descending and made by swaps, so it is not stable. For scores 1, 1, 2 the third
// pair changes places with the first, giving 3, 2, 1, where a stable sort would give 3, 1, 2.
TEST(BetaStrandMatrix, SelectionSortKeepsItsOrderOfTies) {
    const std::vector<std::pair<std::vector<float>, std::vector<int>>> cases = {
        {{1, 1, 2}, {3, 2, 1}},
        {{1, 2, 2, 1}, {2, 3, 1, 4}},
        {{5, 5, 5, 5}, {1, 2, 3, 4}},
        {{7}, {1}},
    };
    for (const auto& [scores, expected] : cases) {
        for (bool plain : {true, false}) {
            // The pairs are reordered in place, so each variant starts from its own copies.
            std::vector<float> s = scores;
            std::vector<BetaStrandPair> pairs = labelled(s.size());
            if (plain) {
                BetaStrandMatrix::selectionSortPlain(s, pairs);
            } else {
                BetaStrandMatrix::selectionSort(s, pairs);
            }
            EXPECT_EQ(labelsOf(pairs), expected) << (plain ? "plain" : "tree");
        }
    }
}

TEST(BetaStrandMatrix, TreeSortEqualsPlainSortOnRandomScoresWithTies) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const std::size_t k = 1 + rng() % 300;
        // One to twelve distinct scores among up to 300 pairs make ties frequent, and multiples of
        // 0.25 are exact in a float, so equal scores compare equal.
        const int distinct = 1 + static_cast<int>(rng() % 12);
        std::vector<float> scores(k);
        for (float& s : scores)
            s = static_cast<float>(rng() % distinct) * 0.25f;
        if (round % 5 == 0)
            scores[rng() % k] = std::numeric_limits<float>::infinity();
        std::vector<float> s1 = scores, s2 = scores;
        std::vector<BetaStrandPair> p1 = labelled(k), p2 = labelled(k);
        // The plain sort is the reference: the other one has to reproduce its order of ties, not
        // merely some descending order.
        BetaStrandMatrix::selectionSortPlain(s1, p1);
        BetaStrandMatrix::selectionSort(s2, p2);
        ASSERT_EQ(labelsOf(p1), labelsOf(p2)) << "round " << round;
        ASSERT_EQ(s1, s2);
    }
}

TEST(BetaStrandMatrix, InitGeneratesPairsAndOrdersThem) {
    // Five one-residue strands: the score of pair (a, b) is the entry (a, b).
    Matrix m(5);
    // The first three generated pairs score 1, 1, 2, the same pattern as in the tie test above, so
    // (2,3) and (1,2) change places. The seven zero scores then stay in generation order.
    m.at(1, 2) = 1;
    m.at(1, 3) = 1;
    m.at(2, 3) = 2;
    BasePair base;
    const auto strands = base.generateStrandList(codesOf("ECECECECE"), 9);
    BetaStrandMatrix matrix;
    matrix.init(m.table(), 5, strands);
    // Generation order (1,2) (1,3) (2,3) (1,4) (2,4) (3,4) (1,5) ...; ties move as the sort moves
    // them.
    EXPECT_EQ(pairsText(matrix.getOrderedList()),
              "(2,3)(1,3)(1,2)(1,4)(2,4)(3,4)(1,5)(2,5)(3,5)(4,5)");
}

namespace {

// The pair list the search accepts on S one-residue strands whose pair scores are given.
std::string searchOn(int s, const std::vector<std::pair<std::pair<int, int>, float>>& scores) {
    Matrix m(s);
    for (const auto& [ab, v] : scores)
        m.at(ab.first, ab.second) = v;
    std::string ss;
    // Builds "ECECE" for three strands: the C keeps neighbours apart, and strand k is then beta
    // residue k, so an s x s matrix holds one score per pair.
    for (int i = 0; i < s; ++i)
        ss += i == 0 ? "E" : "CE";
    SpanPair search;
    search.constructStrandPair(m.table(), s, codesOf(ss), static_cast<int>(ss.size()));
    return pairsText(search.getPairList());
}

}  // namespace

// Pairs are listed in the order they are accepted, by falling score, and a score of zero does not
// rule a pair out. In the last case (1,5) is refused at score 6, but strand 9 is still unmet, so
// the search goes on to (1,9).
TEST(SpanPair, GreedySearch) {
    // Two strands: the single pair.
    EXPECT_EQ(searchOn(2, {}), "(1,2)");
    // All strands met after two pairs: (2,3) is never considered.
    EXPECT_EQ(searchOn(3, {{{1, 2}, 3}, {{1, 3}, 2}, {{2, 3}, 1}}), "(1,2)(1,3)");
    // Two separate sheets stay apart once every strand is met.
    EXPECT_EQ(searchOn(4, {{{1, 2}, 4}, {{3, 4}, 3}, {{1, 3}, 2}, {{2, 4}, 1}}), "(1,2)(3,4)");
    // A pair already joined through another strand is refused.
    EXPECT_EQ(searchOn(4, {{{1, 2}, 4}, {{1, 3}, 3}, {{2, 3}, 2}, {{3, 4}, 1}}), "(1,2)(1,3)(3,4)");
    // Strand 1 takes a fourth partner; strands 1 and 5 with three partners each cannot pair.
    EXPECT_EQ(searchOn(9, {{{1, 2}, 9},
                           {{1, 3}, 8},
                           {{1, 4}, 7},
                           {{5, 6}, 6.5f},
                           {{5, 7}, 6.4f},
                           {{5, 8}, 6.3f},
                           {{1, 5}, 6},
                           {{1, 9}, 5}}),
              "(1,2)(1,3)(1,4)(5,6)(5,7)(5,8)(1,9)");
}

TEST(SpanPair, ConnectionAndDegreeFollowTheAcceptedPairs) {
    auto strand = [](int i) { return BetaStrand(i, i, i, i, i); };
    auto pair = [&](int a, int b) { return BetaStrandPair(strand(a), strand(b)); };
    SpanPair search;
    EXPECT_FALSE(search.isConnected(pair(1, 2)));
    search.acceptPair(pair(1, 2));
    search.acceptPair(pair(3, 4));
    // Joins the two separate pairs into the chain 1-2-3-4, so 1 and 4 are connected only through
    // other strands.
    search.acceptPair(pair(2, 3));
    EXPECT_TRUE(search.isConnected(pair(1, 4)));
    EXPECT_TRUE(search.isConnected(pair(4, 1)));
    EXPECT_FALSE(search.isConnected(pair(1, 5)));
    EXPECT_TRUE(search.isPairSelected(3, 2));
    // Strands 1 and 3 are connected through 2 but were never accepted as a pair; selection and
    // connection are different questions.
    EXPECT_FALSE(search.isPairSelected(1, 3));
    search.acceptPair(pair(2, 5));
    search.acceptPair(pair(3, 6));
    // Strands 2 and 3 have three partners each; 2 and 7 may still pair.
    EXPECT_FALSE(search.checkDegree(pair(2, 3)));
    // The limit refuses a pair only when both strands already have three partners; strand 7 has
    // none.
    EXPECT_TRUE(search.checkDegree(pair(2, 7)));
    EXPECT_TRUE(SpanPair::isInVector({4, 5}, 5));
    EXPECT_FALSE(SpanPair::isInVector({}, 5));
}

TEST(SpanPair, StrandListLookUp) {
    const std::vector<BetaStrand> list = {BetaStrand(1, 2, 3, 1, 2), BetaStrand(2, 6, 7, 3, 4)};
    EXPECT_TRUE(SpanPair::isStrandInList(list, BetaStrand(2, 6, 7, 3, 4)));
    EXPECT_FALSE(SpanPair::isStrandInList(list, BetaStrand(3, 9, 9, 5, 5)));
    // An index that is in the list with other positions stops the program instead of returning
    // false. Both ranges here have length 3, so the strand itself is valid and the look-up is what
    // stops.
    EXPECT_EQ(stopMessage([&] { SpanPair::isStrandInList(list, BetaStrand(2, 6, 8, 3, 5)); }),
              "index, start/end position are not consistent in SpanPair.\n");
}
