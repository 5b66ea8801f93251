// The vector natural logarithm: which elements take which path, the special
// values of each path, the group path bit for bit against a scalar model of
// its steps, its accuracy, the x87 path's accuracy, in place, the checks.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kav.h"
#include "recording_handler.h"
#include "shared_library.h"
#include "vector_test_data.h"
#include "x87_control.h"

namespace {

// ---- The group path's steps, one element at a time ----

// The processor's reciprocal estimate, read from the instruction itself:
// RCPPS differs between processor makers, so no table would do.
float reciprocalEstimate(float v) { return _mm_cvtss_f32(_mm_rcp_ps(_mm_set1_ps(v))); }

// Returns bits, not a float: an i386 float return goes through the x87 stack.
uint32_t modelGroupBits(uint32_t b) {
    if ((int32_t)b < 0) return 0xFFC00000u;
    if (b == 0) return 0xFF800000u;
    const int exponentField = (int)(b >> 23) & 0xFF;
    const uint32_t mantissa = b & 0x007FFFFFu;
    uint32_t yBits;
    int k;
    if (mantissa >= 0x003504F2u) {
        yBits = (126u << 23) | mantissa;
        k = exponentField - 126;
    } else {
        yBits = (127u << 23) | mantissa;
        k = exponentField - 127;
    }
    const float y = floatFromBits(yBits);
    const float u = y - 1.0f;
    const float v = y + 1.0f;
    const float r0 = reciprocalEstimate(v);
    const float t = v * r0;
    const float r = r0 * (2.0f - t);
    const float s = r * u;
    const float w = s * s;
    const float c0 = floatFromBits(0x40000000u), c1 = floatFromBits(0x3F2AAAAAu), c2 = floatFromBits(0x3ECCCD95u),
                c3 = floatFromBits(0x3E920CCAu), c4 = floatFromBits(0x3E7353DAu);
    const float p = (((c4 * w + c3) * w + c2) * w + c1) * w + c0;
    const float kLn2 = (float)k * floatFromBits(0x3F317218u);
    const float ps = p * s;
    return floatBits(kLn2 + ps);
}

bool takesScalarPath(size_t index, size_t length) { return index < length % 4; }

// Runs kavsbLn2 from a guarded source at `srcOffset` into a guarded
// destination at `dstOffset`; checks that nothing was reported, that no
// guard was written and that the source is unchanged.
std::vector<uint32_t> runLn(const std::vector<uint32_t>& in, size_t srcOffset = 0, size_t dstOffset = 0) {
    GuardedFloats src(in.size(), srcOffset), dst(in.size(), dstOffset);
    fillBits(src, in);
    RecordingErrors errors;
    kavsbLn2(src.data(), dst.data(), (int)in.size());
    EXPECT_TRUE(errors.reports().empty());
    EXPECT_TRUE(dst.guardsIntact() && src.guardsIntact());
    EXPECT_EQ(allBits(src), in) << "the source must not be written";
    return allBits(dst);
}

// Units in the last place of a single-precision result near `exact`.
double ulpsFrom(float got, double exact) {
    const double ulp = std::ldexp(1.0, std::ilogb((float)exact) - 23);
    return std::fabs((double)got - exact) / ulp;
}

// ---- Path choice and special values ----

// Inputs whose results are fixed bit patterns, in the group and in the
// scalar path. "model" marks a group result the rules leave to the formula
// (the exponent field read as that of a normal number); the model gives it.
struct SpecialCase {
    uint32_t in;
    bool groupByModel;
    uint32_t group, scalar;
    const char* why;
};
const SpecialCase specialCases[] = {
    {0x80000000u, false, 0xFFC00000u, 0xFF800000u, "-0.0: NaN in a group, -inf from FYL2X"},
    {0x00000000u, false, 0xFF800000u, 0xFF800000u, "+0.0: -inf in both"},
    {0x3F800000u, false, 0x00000000u, 0x00000000u, "1.0: +0.0 exactly"},
    {0x40000000u, false, 0x3F317218u, 0x3F317218u, "2.0: the single ln 2 exactly"},
    {0xBF800000u, false, 0xFFC00000u, 0xFFC00000u, "-1.0: NaN FFC00000 in both"},
    {0xC2C80000u, false, 0xFFC00000u, 0xFFC00000u, "-100: NaN FFC00000 in both"},
    {0xFF800000u, false, 0xFFC00000u, 0xFFC00000u, "-inf: NaN FFC00000 in both"},
    {0x807FFFFFu, false, 0xFFC00000u, 0xFFC00000u, "negative subnormal"},
    {0xFFC12345u, false, 0xFFC00000u, 0xFFC12345u, "negative quiet NaN: kept by FYL2X"},
    {0xFF812345u, false, 0xFFC00000u, 0xFFC12345u, "negative signalling NaN: quietened by FYL2X"},
    {0x7FC12345u, true, 0, 0x7FC12345u, "positive quiet NaN: kept by FYL2X, finite in a group"},
    {0x7F800001u, true, 0, 0x7FC00001u, "positive signalling NaN: quietened by FYL2X"},
    {0x7F800000u, true, 0, 0x7F800000u, "+inf: +inf from FYL2X, 128 ln 2 in a group"},
};

uint32_t expectedGroup(const SpecialCase& c) { return c.groupByModel ? modelGroupBits(c.in) : c.group; }

TEST(Ln, SpecialValuesAtEveryPositionLengthAndOffset) {
    // The group results the formula gives for +inf, positive NaNs are finite.
    EXPECT_EQ(floatFromBits(modelGroupBits(0x7F800000u)), 128.0f * floatFromBits(0x3F317218u));
    const size_t count = sizeof specialCases / sizeof specialCases[0];
    forEachX87Precision([&](uint16_t word) {
        for (size_t length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 19, 37}) {
            for (size_t shift = 0; shift < count; ++shift) {
                std::vector<uint32_t> in(length);
                for (size_t i = 0; i < length; ++i) in[i] = specialCases[(i + shift) % count].in;
                for (size_t offset : {0, 4, 8, 12, 2, 7}) {
                    const std::vector<uint32_t> out = runLn(in, offset, (offset * 3) % 16);
                    for (size_t i = 0; i < length; ++i) {
                        const SpecialCase& c = specialCases[(i + shift) % count];
                        const bool scalar = takesScalarPath(i, length);
                        ASSERT_EQ(out[i], scalar ? c.scalar : expectedGroup(c))
                            << c.why << (scalar ? " (scalar path)" : " (group path)") << "; element " << i << " of "
                            << length << ", offset " << offset << ", cw " << std::hex << word;
                    }
                }
            }
        }
    });
}

TEST(Ln, PathChoiceByPosition) {
    // -0.0 shows the path: FF800000 from the x87, FFC00000 from a group.
    struct Case {
        size_t length;
        std::vector<uint32_t> expected;
    } cases[] = {
        {3, {0xFF800000u, 0xFF800000u, 0xFF800000u}},
        {4, {0xFFC00000u, 0xFFC00000u, 0xFFC00000u, 0xFFC00000u}},
        {5, {0xFF800000u, 0xFFC00000u, 0xFFC00000u, 0xFFC00000u, 0xFFC00000u}},
        {10,
         {0xFF800000u, 0xFF800000u, 0xFFC00000u, 0xFFC00000u, 0xFFC00000u, 0xFFC00000u, 0xFFC00000u, 0xFFC00000u,
          0xFFC00000u, 0xFFC00000u}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runLn(std::vector<uint32_t>(c.length, 0x80000000u), 4, 4), c.expected) << "length " << c.length;
    }
}

// ---- The group path bit for bit ----

// Every length here is a multiple of 4, so every element is in a group.
// Inputs: random patterns of every kind, the mantissas on both sides of the
// split, and values near 1 where s is small.
TEST(LnGroup, MatchesModelBitForBit) {
    std::mt19937 random(1201);
    std::vector<uint32_t> in;
    for (int i = 0; i < 200000; ++i) in.push_back((uint32_t)random());
    for (uint32_t exponentField : {0u, 1u, 100u, 126u, 127u, 128u, 200u, 254u, 255u}) {
        for (uint32_t mantissa = 0x003504E0u; mantissa < 0x00350500u; ++mantissa)
            in.push_back(exponentField << 23 | mantissa);
        for (uint32_t mantissa : {0u, 1u, 0x007FFFFFu, 0x007FFFFEu}) in.push_back(exponentField << 23 | mantissa);
    }
    for (uint32_t delta = 0; delta < 4096; ++delta) {
        in.push_back(0x3F800000u + delta);
        in.push_back(0x3F800000u - delta);
    }
    while (in.size() % 4) in.push_back(0x3F800000u);
    std::vector<uint32_t> expected(in.size());
    for (size_t i = 0; i < in.size(); ++i) expected[i] = modelGroupBits(in[i]);
    forEachX87Precision([&](uint16_t word) {
        for (size_t offset : {0, 4, 1}) {
            const std::vector<uint32_t> out = runLn(in, offset, 12 - offset);
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_EQ(out[i], expected[i]) << std::hex << "input " << in[i] << ", cw " << word;
            }
        }
    });
}

// ---- Accuracy of the group path ----

// Largest error in ulps of the group path over positive normal floats with
// the given exponent fields, `step` mantissas apart (plus both sides of the
// split); 0 and 1 must give exactly 0.
double largestGroupError(uint32_t firstField, uint32_t lastField, uint32_t step) {
    std::vector<uint32_t> in;
    for (uint32_t field = firstField; field <= lastField; ++field) {
        for (uint32_t mantissa = 0; mantissa <= 0x007FFFFFu; mantissa += step) in.push_back(field << 23 | mantissa);
        for (uint32_t mantissa : {0x003504F1u, 0x003504F2u, 0x007FFFFFu}) in.push_back(field << 23 | mantissa);
    }
    while (in.size() % 4) in.push_back(0x3F800000u);
    std::vector<float> src(in.size()), dst(in.size());
    for (size_t i = 0; i < in.size(); ++i) src[i] = floatFromBits(in[i]);
    kavsbLn2(src.data(), dst.data(), (int)src.size());
    double largest = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == 0x3F800000u) {
            EXPECT_EQ(floatBits(dst[i]), 0u);
            continue;
        }
        largest = std::fmax(largest, ulpsFrom(dst[i], std::log((double)src[i])));
    }
    return largest;
}

// The largest error over all positive normal floats, measured with the
// exhaustive sweep below on an AMD EPYC (Zen 2): 4.9214 ulp, at 3F9102D3
// (1.1328987, k = 0, a result just below 0.125). It comes from the rounding
// of the single-precision steps and the refined reciprocal estimate (the
// polynomial's own error is far smaller). RCPPS estimates differ between
// processor makers, so on another maker's processor the worst case may differ
// slightly; rerun the exhaustive sweep there. The dense sweep must stay
// within it.
constexpr double measuredGroupErrorUlps = 4.93;

TEST(LnGroup, AccuracyOnDenseSweepOfPositiveNormals) {
    // Every exponent, 4,096 mantissas each (plus the split's neighbours), and
    // every float of the k = 0 range [0.7071067, 1.4142133], where results
    // are small and the relative error largest.
    forEachX87Precision([&](uint16_t) {
        double largest = largestGroupError(1, 254, 2048);
        largest = std::fmax(largest, largestGroupError(126, 127, 1));
        EXPECT_LE(largest, measuredGroupErrorUlps);
        EXPECT_GT(largest, 4.0) << "the sweep covers the worst case's neighbourhood";
        RecordProperty("largest_error_ulps", std::to_string(largest));
    });
}

// Run with --gtest_also_run_disabled_tests: every positive normal float (about
// a minute); prints the largest error and its input.
TEST(LnGroup, DISABLED_AccuracyOnAllPositiveNormals) {
    const uint32_t chunk = 1u << 20;
    std::vector<float> src(chunk), dst(chunk);
    double largest = 0;
    uint32_t worst = 0;
    for (uint32_t first = 0x00800000u; first < 0x7F800000u; first += chunk) {
        for (uint32_t i = 0; i < chunk; ++i) src[i] = floatFromBits(first + i);
        kavsbLn2(src.data(), dst.data(), (int)chunk);
        for (uint32_t i = 0; i < chunk; ++i) {
            if (first + i == 0x3F800000u) continue;
            const double error = ulpsFrom(dst[i], std::log((double)src[i]));
            if (error > largest) {
                largest = error;
                worst = first + i;
            }
        }
    }
    std::printf("largest error %.4f ulp at %08x (%.9g)\n", largest, worst, (double)floatFromBits(worst));
    EXPECT_LE(largest, measuredGroupErrorUlps);
}

// ---- The scalar path ----

// Vectors of three elements take the scalar path only. Subnormals get their
// true logarithm; normal numbers too. FYL2X is accurate to about an ulp of
// the x87 working precision, and the store rounds once more: within half an
// ulp of single precision plus 2^-20 ulp of double rounding.
TEST(LnScalar, CorrectlyRoundedUpToDoubleRoundingForSubnormalsAndNormals) {
    std::mt19937 random(1202);
    std::vector<uint32_t> in = {0x00000001u, 0x00000002u, 0x00000003u, 0x00400000u, 0x007FFFFFu, 0x00123456u,
                                0x00800000u, 0x7F7FFFFFu, 0x3F800001u, 0x3F7FFFFFu, 0x3F3504F3u};
    for (int i = 0; i < 3000; ++i) in.push_back((uint32_t)random() % 0x00800000u);  // subnormals
    for (int i = 0; i < 3000; ++i) in.push_back(0x00800000u + (uint32_t)random() % (0x7F800000u - 0x00800000u));
    while (in.size() % 3) in.push_back(0x00000001u);
    forEachX87Precision([&](uint16_t word) {
        for (size_t first = 0; first < in.size(); first += 3) {
            std::vector<uint32_t> three(in.begin() + first, in.begin() + first + 3);
            const std::vector<uint32_t> out = runLn(three, 4, 0);
            for (size_t i = 0; i < 3; ++i) {
                if (three[i] == 0) continue;  // +0.0 is in the special table
                const double exact = std::log((double)floatFromBits(three[i]));
                ASSERT_LE(ulpsFrom(floatFromBits(out[i]), exact), 0.5 + 0x1p-20)
                    << std::hex << three[i] << ", cw " << word;
            }
        }
    });
}

// ---- In place, checks, the exported symbol ----

TEST(Ln, InPlaceEqualsSeparateDestination) {
    std::mt19937 random(1203);
    for (size_t length : {1, 3, 5, 16, 37, 143, 1000}) {
        std::vector<uint32_t> in(length);
        for (uint32_t& bits : in)
            bits = random() % 8
                       ? floatBits(std::ldexp(1.0f + (float)(random() % 1000) / 999.0f, (int)(random() % 60) - 30))
                       : specialCases[random() % 13].in;
        const std::vector<uint32_t> separate = runLn(in, 8, 0);
        for (size_t offset : {0, 8, 3}) {
            GuardedFloats vec(length, offset);
            fillBits(vec, in);
            kavsbLn2(vec.data(), vec.data(), (int)length);
            EXPECT_EQ(allBits(vec), separate) << "length " << length << ", offset " << offset;
            EXPECT_TRUE(vec.guardsIntact());
        }
    }
}

struct LnCheckCase {
    const char* why;
    bool nullSource, nullDestination;
    int length;
    const char* message;
};
const LnCheckCase lnCheckCases[] = {
    {"length first, even with both pointers null", true, true, 0, "len<=0"},
    {"negative length", false, false, -4, "len<=0"},
    {"most negative length", false, false, -2147483647 - 1, "len<=0"},
    {"source before destination", true, true, 4, "src==0"},
    {"null source", true, false, 1, "src==0"},
    {"null destination", false, true, 5, "dst==0"},
};

TEST(LnChecks, ReportStatusNameAndMessageInOrderBeforeAnyWrite) {
    for (const LnCheckCase& c : lnCheckCases) {
        GuardedFloats src(5), dst(5);
        src.fill({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
        dst.fill({7.0f, 7.0f, 7.0f, 7.0f, 7.0f});
        RecordingErrors errors;
        kavsbLn2(c.nullSource ? nullptr : src.data(), c.nullDestination ? nullptr : dst.data(), c.length);
        EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, "kavsbLn2", c.message}})) << c.why;
        EXPECT_EQ(kavGetStatus(), kavStsBadArg) << c.why;
        EXPECT_EQ(dst.values(), std::vector<float>(5, 7.0f)) << c.why;
        EXPECT_TRUE(dst.guardsIntact()) << c.why;
    }
}

using LnChecksDeathTest = ::testing::Test;

TEST(LnChecksDeathTest, FailedCheckExitsWithStatusOneSilently) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    float src[4] = {1.0f, 2.0f, 3.0f, 4.0f}, dst[4];
    for (const LnCheckCase& c : lnCheckCases) {
        EXPECT_EXIT(kavsbLn2(c.nullSource ? nullptr : src, c.nullDestination ? nullptr : dst, c.length),
                    ::testing::ExitedWithCode(1), "^$")
            << c.why;
    }
}

TEST(LnSharedLibrary, ExportedAndCallable) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto ln = library.function<void(const float*, float*, int)>("kavsbLn2");
    ASSERT_NE(ln, nullptr);
    GuardedFloats src(5, 1), dst(5, 2);
    fillBits(src, {0x80000000u, 0x3F800000u, 0x40000000u, 0x80000000u, 0x00000000u});
    ln(src.data(), dst.data(), 5);
    EXPECT_EQ(allBits(dst), (std::vector<uint32_t>{0xFF800000u, 0x00000000u, 0x3F317218u, 0xFFC00000u, 0xFF800000u}));
    EXPECT_TRUE(dst.guardsIntact());
}

}  // namespace
