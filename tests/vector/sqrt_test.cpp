// The square root: block partition by address and length, the path of each
// block, the sign flag and the late report.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "frame/kav_error_seam.h"
#include "kav.h"
#include "recording_handler.h"
#include "vector_test_data.h"

namespace {

const Report negativeReport = {kavStsBadArg, "kavsbSqrt1", "Element of input vector is negative"};

// ---- A scalar model of the operation, written straight from its rules ----

// Block sizes, in order, for a vector at `address` of `count` floats.
std::vector<int> modelBlocks(uintptr_t address, int count) {
    std::vector<int> blocks;
    auto take = [&](int size) {
        blocks.push_back(size);
        address += 4 * size;
        count -= size;
    };
    bool straightToTail = false;
    if (address % 4 != 0) {
        while (count >= 4) take(4);
    } else {
        if (count > 0 && address % 8 == 4) take(1);
        if (count > 0 && address % 16 == 8) take(count == 1 ? 1 : 2);
        if (count > 0 && address % 32 == 16) {
            if (count < 4)
                straightToTail = true;
            else
                take(4);
        }
        if (!straightToTail) {
            while (count >= 8) take(8);
            if (count >= 4) take(4);
        }
    }
    if (count >= 2) take(2);
    if (count == 1) take(1);
    return blocks;
}

// RSQRTSS gives the same estimate as a lane of RSQRTPS.
float modelEstimate(float x) {
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    const float a = x * r;
    const float b = r * a;
    const float c = 3.0f - b;
    const float d = c * 0.5f;
    return d * a;
}

float modelExact(float x) { return x >= 0.0f ? std::sqrt(x) : 0.0f; }

bool isPositiveNormal(float x) { return x >= FLT_MIN && x <= FLT_MAX; }

// Estimate-path elements that are +inf or subnormal take the exact root (the
// refinement would give NaN and -inf for them).
float modelEstimatePath(float x) { return isPositiveNormal(x) ? modelEstimate(x) : modelExact(x); }

std::vector<uint32_t> modelRoots(const std::vector<uint32_t>& in, uintptr_t address, bool& signSeen) {
    std::vector<uint32_t> out;
    signSeen = false;
    size_t first = 0;
    for (int size : modelBlocks(address, (int)in.size())) {
        bool allPositive = true;
        for (size_t i = first; i < first + size; ++i) allPositive = allPositive && floatFromBits(in[i]) > 0.0f;
        for (size_t i = first; i < first + size; ++i) {
            const float x = floatFromBits(in[i]);
            if (!allPositive) signSeen = signSeen || (in[i] >> 31) != 0;
            out.push_back(floatBits(allPositive ? modelEstimatePath(x) : modelExact(x)));
        }
        first += size;
    }
    return out;
}

// A positive value whose estimate differs from its exact root, so results
// show which path an element took.
float pathProbe() {
    for (float x = 2.0f;; x = std::nextafter(x, 3.0f)) {
        if (modelEstimate(x) != std::sqrt(x)) return x;
    }
}

// Runs kavsbSqrt1 on `in` at `offset` bytes past a 32-byte boundary; returns
// the result bits and whether the negative-element report was made (and
// nothing else was reported).
std::vector<uint32_t> runSqrt(const std::vector<uint32_t>& in, size_t offset, bool& reported) {
    GuardedFloats vec(in.size(), offset);
    fillBits(vec, in);
    RecordingErrors errors;
    kavsbSqrt1(vec.data(), (int)in.size());
    reported = !errors.reports().empty();
    if (reported) {
        EXPECT_EQ(errors.reports(), std::vector<Report>{negativeReport});
    }
    EXPECT_TRUE(vec.guardsIntact());
    return allBits(vec);
}

TEST(SqrtModel, PartitionMatchesHandWorkedLayouts) {
    struct Case {
        uintptr_t address;
        int count;
        std::vector<int> blocks;
    } cases[] = {
        {64, 10, {8, 2}},
        {96 + 4, 12, {1, 2, 4, 4, 1}},
        {96 + 8, 5, {2, 2, 1}},
        {96 + 16, 3, {2, 1}},
        {96 + 24, 10, {2, 8}},
        {97, 11, {4, 4, 2, 1}},
        {98, 3, {2, 1}},
        {96 + 8, 1, {1}},
    };
    for (const Case& c : cases) EXPECT_EQ(modelBlocks(c.address, c.count), c.blocks) << c.address << " " << c.count;
}

// The library against the model, bit for bit, for every length up to 70 at
// every byte offset within 32 bytes, with data that puts zeros, negatives,
// NaNs of both signs, infinities and subnormals into some blocks.
TEST(Sqrt, MatchesModelAtEveryOffsetAndLength) {
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-30, 30);
    const uint32_t specials[] = {0x00000000u, 0x80000000u, 0xBFC00000u, 0x7FC00000u, 0xFFC00001u,
                                 0x7F800000u, 0xFF800000u, 0x00000005u, 0x00800000u, 0x7F7FFFFFu};
    int discriminating = 0, positives = 0;
    for (size_t offset = 0; offset < 32; ++offset) {
        for (int length = 1; length <= 70; ++length) {
            std::vector<uint32_t> in(length);
            for (uint32_t& bits : in) {
                if (random() % 100 < 4) {
                    bits = specials[random() % 10];
                } else {
                    const int scale = exponent(random);  // separate: argument order is the compiler's choice
                    const float x = std::ldexp(mantissa(random), scale);
                    bits = floatBits(x);
                    ++positives;
                    if (modelEstimate(x) != std::sqrt(x)) ++discriminating;
                }
            }
            GuardedFloats placed(1, offset);  // address the model must see
            bool modelSign = false;
            const std::vector<uint32_t> expected = modelRoots(in, (uintptr_t)placed.data(), modelSign);
            bool reported = false;
            ASSERT_EQ(runSqrt(in, offset, reported), expected) << "length " << length << ", offset " << offset;
            ASSERT_EQ(reported, modelSign) << "length " << length << ", offset " << offset;
        }
    }
    // The data would hide a wrong partition if estimate and exact root agreed.
    EXPECT_GT(discriminating, positives / 10);
}

// One zero moves exactly its own block to the exact path; which elements took
// it shows the partition. Offsets are from a 32-byte boundary.
TEST(Sqrt, ZeroMovesExactlyItsBlockToTheExactPath) {
    struct Case {
        size_t offset;
        size_t length, zeroAt, exactFrom, exactTo;
        const char* why;
    } cases[] = {
        {0, 10, 3, 0, 8, "block of 8 decided whole; the pair after it takes the estimate path"},
        {0, 16, 8, 8, 16, "second block of 8"},
        {4, 12, 0, 0, 1, "single at 4 mod 8"},
        {4, 12, 1, 1, 3, "then the pair at 8 mod 16"},
        {4, 12, 4, 3, 7, "then the block of 4 at 16 mod 32"},
        {4, 12, 8, 7, 11, "then a block of 4 short of 8"},
        {4, 12, 11, 11, 12, "then the last single"},
        {8, 5, 1, 0, 2, "pair at 8 mod 16"},
        {8, 2, 0, 0, 2, "pair at 8 mod 16 as the whole vector"},
        {8, 5, 3, 2, 4, "16 mod 32 with 3 left: straight to the tail pair"},
        {8, 5, 4, 4, 5, "and the tail single"},
        {16, 3, 1, 0, 2, "16 mod 32 with fewer than 4 elements"},
        {16, 12, 3, 0, 4, "block of 4 at 16 mod 32"},
        {16, 12, 5, 4, 12, "then a block of 8"},
        {24, 10, 2, 2, 10, "pair at 24, then 8 from the boundary"},
        {20, 11, 5, 3, 11, "single, pair, block of 8"},
        {12, 6, 1, 1, 5, "single at 12, then a block of 4"},
        {28, 9, 1, 1, 9, "single at 28, then a block of 8"},
        {2, 7, 5, 4, 6, "not a multiple of 4: blocks of 4, pair"},
        {2, 7, 6, 6, 7, "not a multiple of 4: last single"},
        {1, 9, 2, 0, 4, "odd address: first block of 4"},
        {1, 9, 8, 8, 9, "odd address: blocks of 4, then the single"},
        {3, 6, 4, 4, 6, "odd address: pair after the block of 4"},
    };
    const float probe = pathProbe();
    const uint32_t estimated = floatBits(modelEstimate(probe)), exact = floatBits(std::sqrt(probe));
    ASSERT_NE(estimated, exact);
    for (const Case& c : cases) {
        std::vector<uint32_t> in(c.length, floatBits(probe));
        in[c.zeroAt] = 0;
        bool reported = true;
        const std::vector<uint32_t> out = runSqrt(in, c.offset, reported);
        EXPECT_FALSE(reported) << c.why;
        for (size_t i = 0; i < c.length; ++i) {
            const bool inExactBlock = i >= c.exactFrom && i < c.exactTo;
            const uint32_t want = i == c.zeroAt ? 0u : (inExactBlock ? exact : estimated);
            EXPECT_EQ(out[i], want) << c.why << ": element " << i << (inExactBlock ? " (exact)" : " (estimate)");
        }
    }
}

TEST(Sqrt, FixedCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float probe = pathProbe();
    auto e = modelEstimate;
    struct Case {
        const char* why;
        size_t offset;
        std::vector<float> in, out;
        bool reported;
    } cases[] = {
        {"[4,0,9,16] is one exact block of 4", 16, {4, 0, 9, 16}, {2, 0, 3, 4}, false},
        // clang-format would join each case onto one line past the column limit.
        // clang-format off
        {"[-1,4] is one exact pair", 0, {-1, 4}, {0.0f, 2}, true},
        {"-0.0 stays -0.0 and is reported", 0, {-0.0f}, {-0.0f}, true},
        {"-0.0 inside a block of 8", 0, {1, 4, 9, -0.0f, 16, 25, 36, 49}, {1, 2, 3, -0.0f, 4, 5, 6, 7}, true},
        {"NaN with clear sign gives +0.0 silently", 0, {nan, 4}, {0.0f, 2}, false},
        {"NaN with sign set gives +0.0 and is reported", 0, {-nan, 4}, {0.0f, 2}, true},
        {"-inf gives +0.0 and is reported", 0, {-inf}, {0.0f}, true},
        {"+inf alone gives +inf", 4, {inf}, {inf}, false},
        {"+inf and a subnormal in an estimate block get their exact roots", 16,
         {inf, probe, 1e-40f, probe},
         {inf, modelEstimate(probe), std::sqrt(1e-40f), modelEstimate(probe)},
         false},
        {"sign flag from the last pair only", 0, {2, 3, 5, 6, 7, 8, 10, 11, -4, 4},
         {e(2), e(3), e(5), e(6), e(7), e(8), e(10), e(11), 0.0f, 2}, true},
        // clang-format on
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> in, out;
        for (float v : c.in) in.push_back(floatBits(v));
        for (float v : c.out) out.push_back(floatBits(v));
        bool reported = !c.reported;
        EXPECT_EQ(runSqrt(in, c.offset, reported), out) << c.why;
        EXPECT_EQ(reported, c.reported) << c.why;
    }
}

// The negative-element report comes after the whole vector has been rewritten.
std::vector<uint32_t> seenAtReport;
float* vectorUnderTest = nullptr;
int lengthUnderTest = 0;

int32_t snapshotAtReport(KavStatus status, const char*, const char*, const char*, int32_t) {
    seenAtReport.clear();
    for (int i = 0; i < lengthUnderTest; ++i) seenAtReport.push_back(bitsAt(vectorUnderTest, i));
    return status;
}

TEST(Sqrt, ReportsAfterTheWholeVectorIsRewritten) {
    const std::vector<uint32_t> in = {floatBits(-1.0f), floatBits(16.0f), floatBits(-0.0f), floatBits(9.0f),
                                      floatBits(0.0f)};
    GuardedFloats vec(in.size(), 0);
    fillBits(vec, in);
    vectorUnderTest = vec.data();
    lengthUnderTest = (int)in.size();
    seenAtReport.clear();
    {
        RecordingErrors errors;
        kavSetErrorHandler(&snapshotAtReport);
        kavsbSqrt1(vec.data(), (int)in.size());
        EXPECT_EQ(kavGetStatus(), kavStsBadArg);
    }
    const std::vector<uint32_t> rewritten = {floatBits(0.0f), floatBits(4.0f), floatBits(-0.0f), floatBits(3.0f),
                                             floatBits(0.0f)};
    EXPECT_EQ(seenAtReport, rewritten);
    EXPECT_EQ(allBits(vec), rewritten);
}

using SqrtDeathTest = ::testing::Test;

TEST(SqrtDeathTest, NegativeElementExitsWithStatusOneSilently) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    float vec[3] = {4.0f, -1.0f, 9.0f};
    EXPECT_EXIT(kavsbSqrt1(vec, 3), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
