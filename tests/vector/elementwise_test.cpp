// Bit-level behaviour of the absolute value, threshold and scaling.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kav.h"
#include "recording_handler.h"
#include "vector_test_data.h"

namespace {

// Runs kavsbAbs1, kavsbThresh1 and kavsbMpy1 in place on guarded vectors and compares the results
// as bit patterns, so the sign of a zero and the payload of a NaN count. Expected bits come from
// case tables, from the plain comparison for the threshold, or from a one-element SSE product for
// the scaling. The sweeps cross walkLengths with layoutOffsets(), so that an element meets
// different steps of a kernel's walk. Since the kernels overwrite their input, a test that
// computes its expectations afterwards keeps its own copy.
const float inf = std::numeric_limits<float>::infinity();

// Float equality would not do here: -0.0 == 0.0 holds, and a NaN never equals itself. Bits tell
// the zeros apart and let a NaN match only the same payload.
std::vector<uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<uint32_t> bits;
    for (float v : values) bits.push_back(floatBits(v));
    return bits;
}

// Repeats `pattern` over `count` elements.
std::vector<uint32_t> repeated(const std::vector<uint32_t>& pattern, size_t count) {
    // The pattern must not be empty, because its size is the divisor of the index. A count below
    // the pattern's size just cuts it short.
    std::vector<uint32_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = pattern[i % pattern.size()];
    return out;
}

// Lengths that reach every step of the kernels' walks: the alignment singles
// and pairs, passes of 8, and the tails.
const size_t walkLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 40, 67};

TEST(Abs, ClearsOnlyTheSignBit) {
    struct Case {
        // Held as integers because loading a signalling NaN as a float through the x87 unit would
        // quieten it.
        uint32_t in, out;
        const char* why;
    } cases[] = {
        {0x80000000u, 0x00000000u, "-0.0 becomes +0.0"},
        {0x00000000u, 0x00000000u, "+0.0 stays"},
        {0xFF800000u, 0x7F800000u, "-inf becomes +inf"},
        {0xFF800001u, 0x7F800001u, "signalling NaN stays signalling"},
        {0x7F812345u, 0x7F812345u, "positive signalling NaN untouched"},
        {0xFFC12345u, 0x7FC12345u, "quiet NaN keeps its payload"},
        {0x80000001u, 0x00000001u, "smallest negative subnormal"},
        {0xBFC00000u, 0x3FC00000u, "-1.5"},
        {0x3F800000u, 0x3F800000u, "1.0 untouched"},
    };
    std::vector<uint32_t> in, out;
    for (const Case& c : cases) {
        in.push_back(c.in);
        out.push_back(c.out);
    }
    // Lengths below 9 reach only the first cases of the table; from 9 up all nine are used. As 9
    // is odd, a case moves through the SIMD lanes in longer vectors: -0.0 sits at elements 0, 9,
    // 18 and so on.
    for (size_t length : walkLengths) {
        for (size_t offset : layoutOffsets()) {
            GuardedFloats vec(length, offset);
            fillBits(vec, repeated(in, length));
            kavsbAbs1(vec.data(), (int)length);
            std::vector<uint32_t> got = allBits(vec);
            for (size_t i = 0; i < length; ++i) {
                ASSERT_EQ(got[i], out[i % out.size()])
                    << cases[i % out.size()].why << "; length " << length << ", offset " << offset;
            }
            EXPECT_TRUE(vec.guardsIntact()) << length << " " << offset;
        }
    }
}

// Relation 0 keeps an element only if it is above the level, any other relation only if it is
// below; the rest, equal elements and NaNs included, take the level. With level 1.0 and relation
// 0, {0.5, 1, 2, NaN} gives {1, 1, 2, 1}.
TEST(Thresh, OrderedComparisonOrLevel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The payload differs from that of the NaN among the inputs, so the result shows that the
    // level's own bits were written.
    const float nanLevel = floatFromBits(0x7FC0BEEFu);
    const std::vector<float> allNanLevel(4, nanLevel);
    struct Case {
        const char* why;
        float level;
        int relation;
        std::vector<float> in, out;
    } cases[] = {
        {"raise to 1.0", 1.0f, 0, {0.5f, 1.0f, 2.0f, nan}, {1.0f, 1.0f, 2.0f, 1.0f}},
        {"lower to 1.0", 1.0f, 1, {0.5f, 1.0f, 2.0f, nan}, {0.5f, 1.0f, 1.0f, 1.0f}},
        {"any non-zero relation lowers", 1.0f, -7, {0.5f, 3.0f}, {0.5f, 1.0f}},
        {"equal zeros take the level's zero (raise)", 0.0f, 0, {-0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 0.0f}},
        {"equal zeros take the level's zero (lower)", -0.0f, 1, {0.0f, -0.0f, 1.0f}, {-0.0f, -0.0f, -0.0f}},
        {"infinities", 0.0f, 0, {-inf, inf}, {0.0f, inf}},
        {"NaN level everywhere (raise)", nanLevel, 0, {-inf, 0.0f, 5.0f, nan}, allNanLevel},
        {"NaN level everywhere (lower)", nanLevel, 1, {-inf, 0.0f, 5.0f, nan}, allNanLevel},
    };
    for (const Case& c : cases) {
        for (size_t offset : layoutOffsets()) {
            GuardedFloats vec(c.in.size(), offset);
            vec.fill(c.in);
            kavsbThresh1(vec.data(), (int)c.in.size(), c.level, c.relation);
            EXPECT_EQ(allBits(vec), bitsOf(c.out)) << c.why << ", offset " << offset;
            EXPECT_TRUE(vec.guardsIntact()) << c.why;
        }
    }
}

// Every walk step against the plain definition, including NaN elements with
// payloads (replaced by the level) and signed zeros.
TEST(Thresh, WholeWalkMatchesDefinition) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-4.0f, 4.0f);
    const std::vector<uint32_t> specials = {0x80000000u, 0x00000000u, 0x7FC00001u, 0xFF812345u, 0x3F800000u};
    for (int relation : {0, 1}) {
        for (size_t length : walkLengths) {
            for (size_t offset : layoutOffsets()) {
                std::vector<uint32_t> in(length);
                // Specials go to elements 2, 7, 12 and so on, so lengths 1 and 2 hold none. The
                // step of 5 shifts them through the lanes of a pass of 8: 2, 7, 4, 1, 6.
                for (size_t i = 0; i < length; ++i)
                    in[i] = i % 5 == 2 ? specials[random() % specials.size()] : floatBits(value(random));
                const float level = 1.0f;
                GuardedFloats vec(length, offset);
                fillBits(vec, in);
                kavsbThresh1(vec.data(), (int)length, level, relation);
                for (size_t i = 0; i < length; ++i) {
                    float x = floatFromBits(in[i]);
                    // Both comparisons are false for a NaN, so it is expected to become the level.
                    // The kept value is taken from in[i], not from x, which spares it a trip
                    // through a float.
                    bool keep = relation == 0 ? x > level : x < level;
                    ASSERT_EQ(bitsAt(vec.data(), i), keep ? in[i] : floatBits(level))
                        << "element " << i << ", length " << length << ", offset " << offset;
                }
                EXPECT_TRUE(vec.guardsIntact());
            }
        }
    }
}

TEST(Mpy, Example) {
    GuardedFloats vec(3, 4);
    vec.fill({2.0f, -4.0f, inf});
    kavsbMpy1(0.5f, vec.data(), 3);
    EXPECT_EQ(allBits(vec), bitsOf({1.0f, -2.0f, inf}));
    EXPECT_TRUE(vec.guardsIntact());
}

// MULSS rounds once, straight to single, in the current MXCSR mode. A plain x * factor may be
// evaluated on the x87 unit in an i386 build and rounded twice.
float singleProduct(float x, float factor) { return _mm_cvtss_f32(_mm_mul_ss(_mm_set_ss(x), _mm_set_ss(factor))); }

// Short vectors through every walk step, and long ones past the point (4104
// elements after the alignment) from which the scaling uses unaligned accesses.
TEST(Mpy, OneSingleMultiplicationPerElement) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::vector<size_t> lengths(std::begin(walkLengths), std::end(walkLengths));
    for (size_t length : {4103, 4104, 4111, 4120, 9001}) lengths.push_back(length);
    // Not a power of two, so most products need rounding; a factor such as 0.5 would leave normal
    // products exact and hide an extra rounding.
    const float factor = 0.3f;
    for (size_t length : lengths) {
        for (size_t offset : layoutOffsets()) {
            std::vector<float> in(length);
            for (float& x : in) x = value(random);
            in[0] = -0.0f;
            // Three times the smallest subnormal, times 0.3, is about 0.9 of it and rounds to
            // 0x00000001 in the default mode; flushing subnormals would give zero. The length test
            // keeps the write inside vectors of 1 to 3 elements.
            if (length > 3) in[3] = floatFromBits(0x00000003u);  // subnormal
            GuardedFloats vec(length, offset);
            vec.fill(in);
            kavsbMpy1(factor, vec.data(), (int)length);
            for (size_t i = 0; i < length; ++i) {
                ASSERT_EQ(bitsAt(vec.data(), i), floatBits(singleProduct(in[i], factor)))
                    << "element " << i << ", length " << length << ", offset " << offset;
            }
            EXPECT_TRUE(vec.guardsIntact()) << length << " " << offset;
        }
    }
}

// The caller's rounding mode applies to every product.
TEST(Mpy, RoundsInTheCallersMode) {
    const unsigned saved = _MM_GET_ROUNDING_MODE();
    const float third = 1.0f / 3.0f;
    for (unsigned mode : {_MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO}) {
        GuardedFloats vec(9, 4);
        vec.fill({1.0f, 2.0f, 5.0f, 7.0f, -1.0f, -5.0f, 11.0f, 13.0f, 17.0f});
        // Copied before the call, which overwrites the vector with the products.
        std::vector<float> in = vec.values();
        _MM_SET_ROUNDING_MODE(mode);
        kavsbMpy1(third, vec.data(), 9);
        std::vector<uint32_t> expected, nearest;
        // Has to run while the mode is still set, since singleProduct rounds in whatever mode is
        // current. No ASSERT stands between the change of mode and its restoration, so no early
        // return can leave the mode to later tests.
        for (float x : in) expected.push_back(floatBits(singleProduct(x, third)));
        _MM_SET_ROUNDING_MODE(saved);
        for (float x : in) nearest.push_back(floatBits(singleProduct(x, third)));
        EXPECT_EQ(allBits(vec), expected) << "mode " << mode;
        // Without this the test could pass for a kernel that ignores the mode. The products of 1,
        // 2 and -1 are exact and tell nothing; 5 times third lies three quarters of a unit above
        // the lower float, so rounding down or toward zero differs from nearest, and -5 does the
        // same for rounding up.
        EXPECT_NE(expected, nearest) << "the data must tell mode " << mode << " from nearest";
    }
}

}  // namespace
