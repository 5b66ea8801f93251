// kavForEachIntPiece: the pieces cover the count exactly, in order, none
// longer than an int counts or than kavIntPieceLength, every one but the last
// of the full length (so each starts at a multiple of 64 elements).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame/kav_int_pieces.h"

namespace {

struct Piece {
    uint64_t first;
    int length;
};

std::vector<Piece> piecesOf(uint64_t count) {
    std::vector<Piece> pieces;
    kavForEachIntPiece(count, [&](uint64_t first, int length) { pieces.push_back({first, length}); });
    return pieces;
}

TEST(IntPieces, CoverTheCountInOrderWithinAnIntEach) {
    static_assert(kavIntPieceLength <= (uint64_t)INT32_MAX && kavIntPieceLength % 64 == 0, "piece length");
    const uint64_t full = kavIntPieceLength;
    const uint64_t counts[] = {1, 63, full - 1, full, full + 1, (uint64_t)INT32_MAX, 2 * full + 5, 3 * full,
                               (uint64_t)1 << 33};
    for (uint64_t count : counts) {
        const std::vector<Piece> pieces = piecesOf(count);
        ASSERT_EQ(pieces.size(), (count + full - 1) / full) << count;
        uint64_t next = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].first, next) << count << " piece " << i;
            EXPECT_GE(pieces[i].length, 1) << count << " piece " << i;
            if (i + 1 < pieces.size()) {
                EXPECT_EQ((uint64_t)pieces[i].length, full) << count << " piece " << i;
            }
            next += (uint64_t)pieces[i].length;
        }
        EXPECT_EQ(next, count);
    }
    EXPECT_TRUE(piecesOf(0).empty());
}

}  // namespace
