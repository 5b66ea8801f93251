// kavSingleRoundingSettled: a value said to be settled rounds to one float
// anywhere within its bound, in every rounding direction; values at a
// boundary's distance are not settled; a zero bound settles every finite value.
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

}  // namespace
