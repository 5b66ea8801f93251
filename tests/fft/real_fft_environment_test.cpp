// What the header says of the real transforms' edges: the values formed in
// SSE arithmetic follow the caller's FTZ/DAZ, and kavsCcsFft of order 0
// touches nothing beyond the 2 floats of X[0].
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <vector>

#include "kav.h"
#include "test_buffers.h"

namespace {

constexpr uint32_t flushToZeroAndDenormalsAreZero = 0x8040;
constexpr uint32_t subnormalBits = 0x000116C2u;  // about 1e-40

class ScopedMxcsr {
public:
    explicit ScopedMxcsr(uint32_t bits) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | bits); }
    ~ScopedMxcsr() { _mm_setcsr(saved_); }
    ScopedMxcsr(const ScopedMxcsr&) = delete;
    ScopedMxcsr& operator=(const ScopedMxcsr&) = delete;

private:
    uint32_t saved_;
};

// A subnormal impulse s at x[0]: every bin is exactly s, so without FTZ/DAZ
// X[0] and X[n/2] hold s; under FTZ/DAZ they are formed in SSE arithmetic
// and are +0 at every order. The inverse of the spectrum with X[0] = X[n/2]
// = s starts from their sum 2s and difference 0: x[0] = 2s (no scaling), or
// +0 under FTZ/DAZ.
TEST(RealFftEnvironment, RealBinsFollowFlushToZeroAndDenormalsAreZero) {
#ifndef __OPTIMIZE__
    // The sums are written at extended precision and rounded once; the
    // optimiser forms them as the equal single-precision SSE sums, which
    // FTZ/DAZ act on. Unoptimised, the library (built alike) keeps them on
    // the x87 unit, as the header says.
    GTEST_SKIP() << "an unoptimised build forms the real bins on the x87 unit";
#endif
    for (int order = 1; order <= 12; ++order) {
        SCOPED_TRACE(order);
        const size_t n = (size_t)1 << order;
        for (bool flushing : {false, true}) {
            GuardedFloats x(n + 2);
            for (size_t i = 0; i < n + 2; ++i) x.set(i, 0.0f);
            x.set(0, floatFromBits(subnormalBits));
            GuardedFloats spectrum(n + 2);
            for (size_t i = 0; i < n + 2; ++i) spectrum.set(i, 0.0f);
            spectrum.set(0, floatFromBits(subnormalBits));
            spectrum.set(n, floatFromBits(subnormalBits));
            {
                ScopedMxcsr mode(flushing ? flushToZeroAndDenormalsAreZero : 0);
                kavsRealFft(x.data(), order, KAV_FFT_FORWARD);
                kavsCcsFft(spectrum.data(), order, KAV_FFT_INVERSE | KAV_FFT_NOSCALE);
            }
            EXPECT_EQ(x.bits(0), flushing ? 0u : subnormalBits) << "X[0], flushing " << flushing;
            EXPECT_EQ(x.bits(n), flushing ? 0u : subnormalBits) << "X[n/2], flushing " << flushing;
            EXPECT_EQ(spectrum.bits(0), flushing ? 0u : 2 * subnormalBits) << "x[0], flushing " << flushing;
            EXPECT_TRUE(x.guardsIntact() && spectrum.guardsIntact());
        }
    }
}

// Order 0: an array of the 2 floats of X[0] is all kavsCcsFft needs; it
// reads and writes nothing, in either direction, scaled or not.
TEST(RealFftEnvironment, CcsOfOrderZeroTouchesOnlyTwoFloats) {
    for (int flags : {KAV_FFT_FORWARD, KAV_FFT_INVERSE, KAV_FFT_INVERSE | KAV_FFT_NOSCALE}) {
        GuardedFloats x(2);
        x.set(0, 3.5f);
        x.set(1, floatFromBits(0x7FC01234u));
        kavsCcsFft(x.data(), 0, flags);
        EXPECT_EQ(x.bits(0), floatBits(3.5f));
        EXPECT_EQ(x.bits(1), 0x7FC01234u);
        EXPECT_TRUE(x.guardsIntact());
    }
}

}  // namespace
