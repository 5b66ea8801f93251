// Up- and down-sampling results, bit for bit: the worked tables, every kernel
// path (factors 2, 3 and 4 have their own, others the general one, factor 1
// the byte copy) at several lengths and byte offsets, the overlaps each
// operation allows, blocks shorter than the phase, and streams cut into
// random blocks.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kav.h"
#include "sampling/kav_sampling_kernels.h"
#include "sampling_test_data.h"
#include "test_buffers.h"

namespace {

const int factors[] = {1, 2, 3, 4, 5, 7, 8, 16};
// Around the four-sample groups of the kernels and the 32-byte limit of the
// byte copy (factor 1).
const size_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 31, 33, 100};
// Aligned, 4-byte aligned off the 16-byte grid, and not even 4-byte aligned.
const size_t byteOffsets[] = {0, 4, 8, 12, 1, 3};

constexpr uint32_t a = 0x3F800000u;  // 1.0
constexpr uint32_t b = 0x7F800001u;  // a signalling NaN

TEST(UpSample, WorkedCasesFactorThree) {
    const struct {
        int phase;
        std::vector<uint32_t> expected;
    } cases[] = {{0, {a, 0, 0, b, 0, 0}}, {1, {0, a, 0, 0, b, 0}}, {2, {0, 0, a, 0, 0, b}}};
    for (const auto& c : cases) {
        GuardedFloats src(2), dst(6);
        storeBits(src, 0, {a, b});
        int dstLen = -7, phase = c.phase;
        kavsUpSample(src.data(), 2, dst.data(), &dstLen, 3, &phase);
        EXPECT_EQ(loadBits(dst, 0, 6), c.expected) << "phase " << c.phase;
        EXPECT_EQ(dstLen, 6);
        EXPECT_EQ(phase, c.phase) << "the phase is only read";
        EXPECT_TRUE(dst.guardsIntact());
    }
}

TEST(UpSample, InPlaceWorkedCase) {
    GuardedFloats work(6);
    storeBits(work, 0, {a, b, 0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u});
    int dstLen = 0, phase = 1;
    kavsUpSample(work.data(), 2, work.data(), &dstLen, 3, &phase);
    EXPECT_EQ(loadBits(work, 0, 6), (std::vector<uint32_t>{0, a, 0, 0, b, 0}));
    EXPECT_EQ(dstLen, 6);
    EXPECT_TRUE(work.guardsIntact());
}

TEST(UpSample, EveryPathAgainstDefinition) {
    for (int factor : factors) {
        for (int phase = 0; phase < factor; ++phase) {
            for (size_t length : lengths) {
                for (size_t offset : byteOffsets) {
                    const std::vector<uint32_t> bits = sampleBits(length, (uint32_t)(factor * 1000 + length));
                    GuardedFloats src(length, offset), dst(length * factor, (offset * 5) % 16);
                    storeBits(src, 0, bits);
                    int dstLen = -1, phaseVariable = phase;
                    kavsUpSample(src.data(), (int)length, dst.data(), &dstLen, factor, &phaseVariable);
                    ASSERT_EQ(loadBits(dst, 0, dst.size()), upSampled(bits, factor, phase))
                        << "factor " << factor << " phase " << phase << " length " << length << " offset " << offset;
                    EXPECT_EQ(dstLen, (int)(length * factor));
                    EXPECT_EQ(phaseVariable, phase);
                    EXPECT_EQ(loadBits(src, 0, length), bits) << "the source is only read";
                    ASSERT_TRUE(dst.guardsIntact() && src.guardsIntact()) << factor << " " << length;
                    if (offset == 0) {
                        // A heap block of exactly the source: a read past it shows under AddressSanitizer.
                        std::vector<float> exact(length);
                        std::memcpy(exact.data(), bits.data(), length * sizeof(float));
                        kavsUpSample(exact.data(), (int)length, dst.data(), &dstLen, factor, &phaseVariable);
                        ASSERT_EQ(loadBits(dst, 0, dst.size()), upSampled(bits, factor, phase));
                    }
                }
            }
        }
    }
}

// The destination at `shift` floats after the source in one array that ends
// with the output: shift 0 is in place; a small shift overlaps every cell.
TEST(UpSample, InPlaceAndLaterDestination) {
    for (int factor : factors) {
        for (int phase : {0, factor - 1}) {
            for (size_t length : {1, 5, 13, 100}) {
                for (size_t shift : {(size_t)0, (size_t)1, (size_t)3, length - 1, length, length + 2}) {
                    const std::vector<uint32_t> bits = sampleBits(length, (uint32_t)(factor + 7 * length));
                    GuardedFloats work(shift + length * factor, 4);
                    storeBits(work, 0, bits);
                    int dstLen = 0, phaseVariable = phase;
                    kavsUpSample(work.data(), (int)length, work.data() + shift, &dstLen, factor, &phaseVariable);
                    ASSERT_EQ(loadBits(work, shift, length * factor), upSampled(bits, factor, phase))
                        << "factor " << factor << " phase " << phase << " length " << length << " shift " << shift;
                    EXPECT_EQ(dstLen, (int)(length * factor));
                    ASSERT_TRUE(work.guardsIntact());
                }
            }
        }
    }
}

TEST(DownSample, WorkedCases) {
    const std::vector<uint32_t> s = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    const struct {
        int phase;
        std::vector<uint32_t> kept;
        int nextPhase;
    } cases[] = {{1, {0x11, 0x14}, 0}, {2, {0x12, 0x15}, 1}, {0, {0x10, 0x13, 0x16}, 2}};
    for (const auto& c : cases) {
        GuardedFloats src(7), dst(c.kept.size());
        storeBits(src, 0, s);
        int dstLen = -1, phase = c.phase;
        kavsDownSample(src.data(), 7, dst.data(), &dstLen, 3, &phase);
        EXPECT_EQ(loadBits(dst, 0, c.kept.size()), c.kept) << "phase " << c.phase;
        EXPECT_EQ(dstLen, (int)c.kept.size());
        EXPECT_EQ(phase, c.nextPhase);
        EXPECT_TRUE(dst.guardsIntact());
    }
}

// Blocks no longer than the phase keep nothing, write no element and move
// the phase back by the block's length.
TEST(DownSample, BlockShorterThanPhase) {
    const struct {
        int srcLen, factor, phase, nextPhase;
    } cases[] = {{2, 4, 3, 1}, {1, 2, 1, 0}, {3, 8, 3, 0}, {3, 8, 7, 4}, {5, 16, 9, 4}, {4, 5, 4, 0}};
    for (const auto& c : cases) {
        GuardedFloats src(c.srcLen), dst(0);
        storeBits(src, 0, sampleBits(c.srcLen, 3));
        int dstLen = -1, phase = c.phase;
        kavsDownSample(src.data(), c.srcLen, dst.data(), &dstLen, c.factor, &phase);
        EXPECT_EQ(dstLen, 0) << c.srcLen << " " << c.factor << " " << c.phase;
        EXPECT_EQ(phase, c.nextPhase) << c.srcLen << " " << c.factor << " " << c.phase;
        EXPECT_TRUE(dst.guardsIntact()) << "nothing is written";
    }
}

TEST(DownSample, EveryPathAgainstDefinition) {
    for (int factor : factors) {
        for (int phase = 0; phase < factor; ++phase) {
            for (size_t length : lengths) {
                for (size_t offset : byteOffsets) {
                    const std::vector<uint32_t> bits = sampleBits(length, (uint32_t)(factor * 1000 + length));
                    const DownSampled expected = downSampled(bits, factor, phase);
                    GuardedFloats src(length, offset), dst(expected.kept.size(), (offset * 5) % 16);
                    storeBits(src, 0, bits);
                    int dstLen = -1, phaseVariable = phase;
                    kavsDownSample(src.data(), (int)length, dst.data(), &dstLen, factor, &phaseVariable);
                    ASSERT_EQ(loadBits(dst, 0, dst.size()), expected.kept)
                        << "factor " << factor << " phase " << phase << " length " << length << " offset " << offset;
                    EXPECT_EQ(dstLen, (int)expected.kept.size());
                    EXPECT_EQ(phaseVariable, expected.nextPhase);
                    EXPECT_EQ(loadBits(src, 0, length), bits) << "the source is only read";
                    ASSERT_TRUE(dst.guardsIntact() && src.guardsIntact()) << factor << " " << length;
                    if (offset == 0) {
                        // A heap block of exactly the source: a read past it shows under AddressSanitizer.
                        std::vector<float> exact(length);
                        std::memcpy(exact.data(), bits.data(), length * sizeof(float));
                        phaseVariable = phase;
                        kavsDownSample(exact.data(), (int)length, dst.data(), &dstLen, factor, &phaseVariable);
                        ASSERT_EQ(loadBits(dst, 0, dst.size()), expected.kept);
                    }
                }
            }
        }
    }
}

// The source at `shift` floats after the destination in one array that ends
// with the source: shift 0 is in place.
TEST(DownSample, InPlaceAndEarlierDestination) {
    for (int factor : factors) {
        for (int phase : {0, factor - 1}) {
            for (size_t length : {1, 5, 13, 100}) {
                for (size_t shift : {(size_t)0, (size_t)1, (size_t)3, length - 1, length}) {
                    const std::vector<uint32_t> bits = sampleBits(length, (uint32_t)(factor + 7 * length));
                    const DownSampled expected = downSampled(bits, factor, phase);
                    GuardedFloats work(shift + length, 8);
                    storeBits(work, shift, bits);
                    int dstLen = -1, phaseVariable = phase;
                    kavsDownSample(work.data() + shift, (int)length, work.data(), &dstLen, factor, &phaseVariable);
                    ASSERT_EQ(loadBits(work, 0, expected.kept.size()), expected.kept)
                        << "factor " << factor << " phase " << phase << " length " << length << " shift " << shift;
                    EXPECT_EQ(dstLen, (int)expected.kept.size());
                    EXPECT_EQ(phaseVariable, expected.nextPhase);
                    ASSERT_TRUE(work.guardsIntact());
                }
            }
        }
    }
}

// Block lengths for a stream: single samples, lengths around the factor and
// the four-sample groups, and long blocks.
std::vector<int> randomBlockLengths(int total, int factor, uint32_t streamKey) {
    std::mt19937 random(streamKey);
    const int choices[] = {1, factor - 1, factor, factor + 1, 3, 4 * factor + 1, 700};
    std::vector<int> blocks;
    for (int done = 0; done < total;) {
        int length = choices[random() % 7];
        if (length <= 0) length = 1;
        if (length > total - done) length = total - done;
        blocks.push_back(length);
        done += length;
    }
    return blocks;
}

TEST(Stream, RandomBlocksGiveOneCallsResult) {
    const int total = 3001;
    for (int factor : {2, 3, 4, 5, 8}) {
        for (int firstPhase : {0, factor - 1}) {
            const std::vector<uint32_t> bits = sampleBits(total, (uint32_t)factor);
            GuardedFloats stream(total);
            storeBits(stream, 0, bits);

            // Down: the phase carried from block to block; one call on the whole stream as the reference.
            const size_t keptCount = downSampled(bits, factor, firstPhase).kept.size();
            GuardedFloats whole(keptCount), pieces(keptCount);
            int wholeLen = 0, wholePhase = firstPhase;
            kavsDownSample(stream.data(), total, whole.data(), &wholeLen, factor, &wholePhase);
            int phase = firstPhase, written = 0, start = 0;
            for (int length : randomBlockLengths(total, factor, (uint32_t)(factor * 31 + firstPhase))) {
                int blockLen = -1;
                kavsDownSample(stream.data() + start, length, pieces.data() + written, &blockLen, factor, &phase);
                written += blockLen;
                start += length;
            }
            EXPECT_EQ(written, wholeLen);
            EXPECT_EQ(phase, wholePhase);
            EXPECT_EQ(loadBits(pieces, 0, keptCount), loadBits(whole, 0, keptCount)) << "factor " << factor;
            EXPECT_EQ(loadBits(whole, 0, keptCount), downSampled(bits, factor, firstPhase).kept);
            EXPECT_TRUE(whole.guardsIntact() && pieces.guardsIntact());

            // Up: every block keeps the phase, so the blocks' outputs join into one call's.
            GuardedFloats upWhole((size_t)total * factor), upPieces((size_t)total * factor);
            int upLen = 0, upPhase = firstPhase;
            kavsUpSample(stream.data(), total, upWhole.data(), &upLen, factor, &upPhase);
            int upWritten = 0;
            start = 0;
            for (int length : randomBlockLengths(total, factor, (uint32_t)(factor * 37 + firstPhase))) {
                int blockLen = -1;
                kavsUpSample(stream.data() + start, length, upPieces.data() + upWritten, &blockLen, factor, &upPhase);
                upWritten += blockLen;
                start += length;
            }
            EXPECT_EQ(upWritten, upLen);
            EXPECT_EQ(upPhase, firstPhase);
            EXPECT_EQ(loadBits(upPieces, 0, upPieces.size()), loadBits(upWhole, 0, upWhole.size()));
            EXPECT_EQ(loadBits(upWhole, 0, upWhole.size()), upSampled(bits, factor, firstPhase));
            EXPECT_TRUE(upWhole.guardsIntact() && upPieces.guardsIntact());
        }
    }
}

// A factor so large that the position after the last kept sample lies past
// the 32-bit range: counted in 64 bits, one sample is kept and the phase for
// the next block is exact (a 32-bit position would wrap negative and keep
// reading below the block).
TEST(DownSample, HugeFactorKeepsPositionsExact) {
    const struct {
        int phase, count, nextPhase;
    } cases[] = {{3, 1, INT_MAX - 7}, {9, 1, INT_MAX - 1}, {0, 1, INT_MAX - 10}, {INT_MAX - 1, 0, INT_MAX - 11}};
    for (const auto& c : cases) {
        const std::vector<uint32_t> bits = sampleBits(10, 5);
        GuardedFloats src(10), dst(c.count);
        storeBits(src, 0, bits);
        int dstLen = -1, phase = c.phase;
        kavsDownSample(src.data(), 10, dst.data(), &dstLen, INT_MAX, &phase);
        EXPECT_EQ(dstLen, c.count) << c.phase;
        EXPECT_EQ(phase, c.nextPhase) << c.phase;
        if (c.count == 1) {
            EXPECT_EQ(dst.bits(0), bits[c.phase]) << c.phase;
        }
        EXPECT_TRUE(dst.guardsIntact()) << c.phase;
    }
}

// The factor-1 move gives the source's bits apart, in place and with
// overlaps both ways.
TEST(FactorOneMove, OverlapsBothWaysGiveTheSourceBits) {
    const int count = 97;
    for (int shift : {-40, -5, -1, 0, 1, 5, 40, 200}) {
        const std::vector<uint32_t> bits = sampleBits(count, (uint32_t)(shift + 50));
        const size_t front = 200;
        GuardedFloats work(front + count + 200, 4);
        storeBits(work, front, bits);
        kavSamplingMove(work.data() + front + shift, work.data() + front, count);
        ASSERT_EQ(loadBits(work, front + shift, count), bits) << "shift " << shift;
        EXPECT_TRUE(work.guardsIntact());
    }
}

}  // namespace
