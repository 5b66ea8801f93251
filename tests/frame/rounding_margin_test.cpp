// kavSingleRoundingSettled: a value said to be settled rounds to one float
// anywhere within its bound, in every rounding direction; values at a
// boundary's distance are not settled; a zero bound settles every finite value.
// KavQuickRoundingTest: a value it clears rounds like every real within the
// margin, and a margin claimed larger than the one tested is caught.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "frame/kav_rounding_margin.h"

namespace {

constexpr KavRounding everyRounding[] = {KavRounding::nearest, KavRounding::down, KavRounding::up,
                                         KavRounding::towardZero};

// Rounds x to float in the given direction through MXCSR, restoring it after.
float roundToFloat(double x, KavRounding rounding) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr((saved & ~0x6000u) | (unsigned(rounding) << 13));
    volatile double in = x;
    volatile float out = float(in);
    _mm_setcsr(saved);
    return out;
}

double withBits(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

uint64_t bitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

TEST(RoundingMargin, SettledValuesRoundAlikeAcrossTheirBound) {
    std::mt19937_64 random(20270101);
    int settled = 0, unsettled = 0;
    for (int i = 0; i < 200000; ++i) {
        const KavRounding rounding = everyRounding[i % 4];
        // Values over the whole float range, some placed next to a boundary.
        const int exponent = int(random() % 250) - 124;
        double value = std::ldexp(1.0 + double(random() >> 11) * 0x1p-53, exponent);
        if (i % 3 == 0) {
            const uint64_t boundaryBits = rounding == KavRounding::nearest ? (uint64_t(1) << 28) : 0;
            const int64_t offset = int64_t(random() % 64) - 32;
            value = withBits(((bitsOf(value) & ~((uint64_t(1) << 29) - 1)) | boundaryBits) + uint64_t(offset));
        }
        if (i & 1) value = -value;
        const double ulp = std::ldexp(1.0, std::ilogb(value) - 52);
        const double bound = ulp * double(random() % 40);
        if (!kavSingleRoundingSettled(value, bound, rounding)) {
            ++unsettled;
            continue;
        }
        ++settled;
        const float expected = roundToFloat(value, rounding);
        for (double step : {-1.0, -0.5, 0.5, 1.0}) {
            const long double probe = (long double)value + (long double)bound * step;
            // The probe, itself rounded to double outward, stays within the bound.
            ASSERT_EQ(roundToFloat(double(probe), rounding), expected) << std::hexfloat << value << " " << bound;
        }
    }
    EXPECT_GT(settled, 100000);
    EXPECT_GT(unsettled, 10000);
}

TEST(RoundingMargin, ADistanceOfExactlyTheBoundIsNotSettled) {
    const double midpoint = 1.0 + 0x1p-24;  // between 1 and 1 + 2^-23: the nearest-mode boundary
    const double ulp = 0x1p-52;
    for (int k = 1; k < 8; ++k) {
        const double value = midpoint + k * ulp;
        EXPECT_FALSE(kavSingleRoundingSettled(value, k * ulp, KavRounding::nearest)) << k;
        EXPECT_TRUE(kavSingleRoundingSettled(value, (k - 1) * ulp + ulp / 2, KavRounding::nearest)) << k;
        EXPECT_FALSE(kavSingleRoundingSettled(-(1.0 + k * ulp), k * ulp, KavRounding::down)) << k;
        EXPECT_TRUE(kavSingleRoundingSettled(-(1.0 + k * ulp), (k - 1) * ulp, KavRounding::up)) << k;
    }
    // The directed modes' boundaries are the floats themselves; nearest mode's are not.
    EXPECT_FALSE(kavSingleRoundingSettled(1.5, 0x1p-60, KavRounding::towardZero));
    EXPECT_TRUE(kavSingleRoundingSettled(1.5, 0x1p-60, KavRounding::nearest));
}

TEST(RoundingMargin, RangeAndSpecialValues) {
    const double inf = INFINITY, nan = NAN;
    struct Case {
        double value, bound;
        bool settled;
    } cases[] = {
        {0.0, 0.0, true},              // exact zero
        {-0x1p-140, 0.0, true},        // exact subnormal-float result
        {0x1p-140, 0x1p-200, false},   // below the normal float range
        {0x1.8p-126, 0x1p-170, true},  // lowest normal binade
        {0x1.fffffep127, 0x1p60, true},
        {0x1.ffffffp127, 0x1p60, false},  // at the overflow threshold (nearest)
        {0x1p128, 0.0, true},             // exact, rounds to infinity in both units
        {0x1p128, 1.0, false},
        {inf, 0.0, false},
        {nan, 0.0, false},
        {1.25, nan, false},
        {1.25, 0x1p-25, false},  // bound too large a share of the value
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kavSingleRoundingSettled(c.value, c.bound, KavRounding::nearest), c.settled)
            << std::hexfloat << c.value << " " << c.bound;
    }
}

TEST(RoundingMargin, LanesAreIndependent) {
    const __m128d value = _mm_set_pd(1.0 + 0x1p-24, 1.25), bound = _mm_set1_pd(0x1p-40);
    EXPECT_EQ(_mm_movemask_pd(kavSingleRoundingSettled(value, bound, KavRounding::nearest)), 1);
}

// Whether the quick test clears value (lane 0 of the first vector).
template <int32_t Margin>
bool quickClear(const KavQuickRoundingTest<Margin>& test, double value) {
    const __m128i near = test.nearBoundary(_mm_set1_pd(value), _mm_set1_pd(value));
    const __m128i clear = test.clearOfBoundary(_mm_set1_pd(value), _mm_set1_pd(value));
    EXPECT_EQ(_mm_movemask_epi8(_mm_xor_si128(near, clear)), 0xFFFF) << "clear is the complement of near";
    return (_mm_movemask_epi8(near) & 0xF) == 0;
}

// Values in the normal float range, most of them within a few margins of the
// rounding direction's boundary pattern, at binade ends and at both ends of
// the range among them; counts those the test clears although v - probe or
// v + probe ulp(v) rounds to another float than v. probeUlps = margin is the
// test's claim; a larger probe stands for a caller whose bound exceeds it.
template <int32_t marginUlps>
int quickViolations(int64_t probeUlps, KavRounding rounding, int& cleared) {
    const KavQuickRoundingTest<marginUlps> test(rounding);
    std::mt19937_64 random(static_cast<uint64_t>(marginUlps) * 4 + unsigned(rounding));
    const uint64_t pattern = rounding == KavRounding::nearest ? uint64_t(1) << 28 : 0;
    const uint64_t dropped = (uint64_t(1) << 29) - 1;
    int violations = 0;
    cleared = 0;
    for (int i = 0; i < 40000; ++i) {
        const int exponents[] = {-126, 127, 0, int(random() % 252) - 126};
        const int exponent = exponents[i % 4];
        uint64_t bits = bitsOf(std::ldexp(1.0 + double(random() >> 11) * 0x1p-53, exponent));
        if (i % 5 != 0) {  // near the pattern, cyclically (so also near the binade's ends)
            const int64_t offset = int64_t(random() % uint64_t(6 * probeUlps + 1)) - 3 * probeUlps;
            bits = (bits & ~dropped) | ((pattern + uint64_t(offset)) & dropped);
        }
        const double value = (i & 1) ? -withBits(bits) : withBits(bits);
        if (!quickClear(test, value)) continue;
        ++cleared;
        const double reach = std::ldexp(double(probeUlps), std::ilogb(value) - 52);  // exact either side
        const float expected = roundToFloat(value, rounding);
        if (roundToFloat(value - reach, rounding) != expected || roundToFloat(value + reach, rounding) != expected)
            ++violations;
    }
    return violations;
}

template <int32_t margin>
void expectNoViolations() {
    for (KavRounding rounding : everyRounding) {
        int cleared = 0;
        EXPECT_EQ(quickViolations<margin>(margin, rounding, cleared), 0) << margin << " " << int(rounding);
        EXPECT_GT(cleared, 8000) << margin << " " << int(rounding);
    }
}

template <int32_t margin>
void expectViolationsAtTwiceTheMargin() {
    for (KavRounding rounding : everyRounding) {
        int cleared = 0;
        EXPECT_GT(quickViolations<margin>(2 * int64_t(margin), rounding, cleared), 100)
            << margin << " " << int(rounding);
    }
}

TEST(QuickRoundingTest, ClearedValuesRoundAlikeWithinTheMargin) {
    expectNoViolations<1>();
    expectNoViolations<1 << 15>();
    expectNoViolations<1 << 18>();
    expectNoViolations<1 << 26>();
}

TEST(QuickRoundingTest, ABoundBeyondTheMarginIsCaught) {
    // The same check fails for a test whose margin is half the reach it is
    // trusted for: the check can tell a wrong margin.
    expectViolationsAtTwiceTheMargin<1 << 15>();
    expectViolationsAtTwiceTheMargin<1 << 18>();
    expectViolationsAtTwiceTheMargin<1 << 26>();
}

TEST(QuickRoundingTest, TheMarginIsExclusiveAndTheLanesKeepTheirPlaces) {
    const double ulp = 0x1p-52, midpoint = 1.0 + 0x1p-24;
    const KavQuickRoundingTest<16> nearest(KavRounding::nearest), directed(KavRounding::up);
    EXPECT_FALSE(quickClear(nearest, midpoint + 16 * ulp));
    EXPECT_TRUE(quickClear(nearest, midpoint - 17 * ulp));
    EXPECT_TRUE(quickClear(nearest, 1.0));  // a float is no boundary to nearest
    EXPECT_FALSE(quickClear(directed, 1.0));
    EXPECT_FALSE(quickClear(directed, 2.0 - 16 * ulp));  // the float above, cyclically
    EXPECT_TRUE(quickClear(directed, 1.0 + 17 * ulp));
    // Lanes 0, 1 from the first vector, 2, 3 from the second.
    const __m128i near = nearest.nearBoundary(_mm_set_pd(1.0, midpoint), _mm_set_pd(midpoint, 1.25));
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), near);
    EXPECT_EQ(lanes[0], -1);
    EXPECT_EQ(lanes[1], 0);
    EXPECT_EQ(lanes[2], 0);
    EXPECT_EQ(lanes[3], -1);
}

}  // namespace
