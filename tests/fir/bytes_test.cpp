#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fir/kav_fir_bytes.h"

namespace {

// A byte arena with a known pattern everywhere (large enough for the farthest
// move: start 230 + distance 150 + count 200); tests compare the whole arena
// with the result of a plain byte loop, so a stray write anywhere shows.
constexpr size_t arenaBytes = 1024;

std::vector<unsigned char> patternedArena(unsigned key) {
    std::vector<unsigned char> arena(arenaBytes);
    for (size_t i = 0; i < arena.size(); ++i) arena[i] = (unsigned char)(i * 37 + key * 11 + 5);
    return arena;
}

// The arena's start rounded up to 64 bytes, so `offset` gives a known
// residue modulo 8.
size_t alignedStart(const std::vector<unsigned char>& arena) {
    return (64 - (uintptr_t)arena.data() % 64) % 64;
}

TEST(ByteRoutines, SetMatchesByteLoopAtEveryCountAndResidue) {
    for (int count = 1; count <= 200; ++count) {
        for (size_t residue = 0; residue < 8; ++residue) {
            std::vector<unsigned char> arena = patternedArena(1), expected = arena;
            const size_t at = alignedStart(arena) + 64 + residue;
            for (int i = 0; i < count; ++i) expected[at + i] = 0xAB;
            // Only the low byte of the value counts.
            kavSetBytes(arena.data() + at, 0x12345AB, count);
            ASSERT_EQ(arena, expected) << "count " << count << " residue " << residue;
        }
    }
}

TEST(ByteRoutines, CopyMatchesByteLoopAtEveryCountAndResidue) {
    for (int count = 1; count <= 200; ++count) {
        for (size_t residue = 0; residue < 8; ++residue) {
            for (size_t sourceResidue : {0, 3, 4}) {
                std::vector<unsigned char> source = patternedArena(2);
                std::vector<unsigned char> arena = patternedArena(3), expected = arena;
                const size_t at = alignedStart(arena) + 64 + residue;
                const unsigned char* from = source.data() + alignedStart(source) + sourceResidue;
                for (int i = 0; i < count; ++i) expected[at + i] = from[i];
                kavCopyBytes(arena.data() + at, from, count);
                ASSERT_EQ(arena, expected) << "count " << count << " residue " << residue << "/" << sourceResidue;
            }
        }
    }
}

// Moves within one arena at distances of both signs, small and large, so
// that the ranges overlap in both directions, touch, and lie apart.
TEST(ByteRoutines, MoveActsAsIfThroughATemporary) {
    const int distances[] = {-150, -64, -33, -9, -8, -7, -1, 1, 2, 7, 8, 9, 31, 32, 33, 100, 150};
    for (int count = 1; count <= 200; ++count) {
        for (int distance : distances) {
            for (size_t residue = 0; residue < 8; ++residue) {
                std::vector<unsigned char> arena = patternedArena(4), expected = arena;
                const size_t from = alignedStart(arena) + 160 + residue;
                const size_t to = from + distance;
                std::vector<unsigned char> temporary(arena.begin() + from, arena.begin() + from + count);
                std::memcpy(expected.data() + to, temporary.data(), count);
                kavMoveBytes(arena.data() + to, arena.data() + from, count);
                ASSERT_EQ(arena, expected) << "count " << count << " distance " << distance << " residue " << residue;
            }
        }
    }
}

TEST(ByteRoutines, NullPointersAndNonPositiveCountsChangeNothing) {
    std::vector<unsigned char> arena = patternedArena(5);
    const std::vector<unsigned char> original = arena;
    unsigned char* a = arena.data() + 64;
    unsigned char* b = arena.data() + 256;
    for (int count : {0, -1, -100}) {
        EXPECT_EQ(kavSetBytes(a, 0, count), a);
        EXPECT_EQ(kavCopyBytes(a, b, count), a);
        EXPECT_EQ(kavMoveBytes(a, b, count), a);
    }
    EXPECT_EQ(kavSetBytes(nullptr, 0, 10), nullptr);
    EXPECT_EQ(kavCopyBytes(nullptr, b, 10), nullptr);
    EXPECT_EQ(kavCopyBytes(a, nullptr, 10), a);
    EXPECT_EQ(kavMoveBytes(nullptr, b, 10), nullptr);
    EXPECT_EQ(kavMoveBytes(a, nullptr, 10), a);
    // Identical ranges: nothing to move.
    EXPECT_EQ(kavCopyBytes(a, a, 100), a);
    EXPECT_EQ(kavMoveBytes(a, a, 100), a);
    EXPECT_EQ(arena, original);
}

}  // namespace
