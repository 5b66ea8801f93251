#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "recording_handler.h"
#include "test_buffers.h"
#include "vector/kav_vector.h"

namespace {

// Bit patterns a float copy must not alter: signed zeros, a signalling NaN
// (which a conversion would quieten), NaN payloads with either sign,
// subnormals and infinities.
const uint32_t specialBits[] = {0x00000000u, 0x80000000u, 0x7F800001u, 0xFF812345u, 0x7FC00001u,
                                0xFFFFFFFFu, 0x00000001u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u};

std::vector<uint32_t> mixedBits(size_t count, uint32_t streamKey) {
    std::mt19937 random(streamKey);
    std::vector<uint32_t> bits(count);
    for (size_t i = 0; i < count; ++i) bits[i] = i % 7 == 3 ? specialBits[i % 10] : (uint32_t)random();
    return bits;
}

// Lengths around the 16-float passes, the 4-float tail and the streaming
// threshold (more than 2048 floats after the first 16), at source and
// destination offsets that make the destination aligned, 4-aligned or odd.
TEST(Copy, BitPatternsAtEveryLayout) {
    const size_t lengths[] = {1, 2, 3, 4, 5, 15, 16, 17, 31, 33, 64, 100, 2064, 2065, 2081, 4100, 5003};
    const size_t offsets[][2] = {{0, 0}, {4, 0}, {0, 4}, {8, 12}, {1, 0}, {0, 1}, {3, 7}, {13, 2}};
    for (size_t length : lengths) {
        for (const auto& offset : offsets) {
            GuardedFloats src(length, offset[0]);
            GuardedFloats dst(length, offset[1]);
            std::vector<uint32_t> bits = mixedBits(length, (uint32_t)(length * 31 + offset[0] * 5 + offset[1]));
            for (size_t i = 0; i < length; ++i) src.set(i, floatFromBits(bits[i]));
            kavsbCopy(src.data(), dst.data(), (int)length);
            for (size_t i = 0; i < length; ++i) {
                ASSERT_EQ(dst.bits(i), bits[i])
                    << "element " << i << " of " << length << ", offsets " << offset[0] << "/" << offset[1];
            }
            EXPECT_TRUE(dst.guardsIntact()) << length << " " << offset[0] << "/" << offset[1];
            EXPECT_TRUE(src.guardsIntact());
        }
    }
}

}  // namespace
