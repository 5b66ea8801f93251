// Cartesian/polar conversion: the pinned cases bit for bit, the general cases
// against an x87 model of their instruction sequence (bits) and against a
// double reference (tolerance), the reduction of phases from 2^63 up, and the
// argument checks. Everything runs under x87 precision 0x037F and 0x027F.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/kav_x87.h"
#include "kav.h"
#include "random_floats.h"
#include "recording_handler.h"
#include "shared_library.h"
#include "test_buffers.h"
#include "vector/kav_vector_polar.h"
#include "vector_test_data.h"
#include "x87_control.h"

namespace {

// The float nearest to pi, a little above pi itself. It is the expected phase on the negative real
// axis, and as an input angle its sine comes out slightly negative instead of zero.
constexpr uint32_t piBits = 0x40490FDBu;  // 3.14159274
constexpr uint32_t minusPiBits = 0xC0490FDBu;
constexpr uint32_t defaultNaNBits = 0xFFC00000u;  // the x87 unit's answer to an invalid operand

// FPATAN and FSQRT as the conversion to polar uses them, on long double operands.
long double x87Arctangent(long double dividend, long double divisor) {
    long double result;
    __asm__("fpatan"
            : "=t"(result)
            : "0"(divisor), "u"(dividend)
            : "st(1)");
    return result;
}
long double x87Root(long double x) {
    long double result;
    __asm__("fsqrt"
            : "=t"(result)
            : "0"(x));
    return result;
}
// Distance in units in the last place of `expected` (a float), for
// tolerances; NaN when either is NaN.
double ulpsApart(float got, double expected) {
    const float nearest = (float)expected;
    const double ulp = (double)std::nextafter(std::fabs(nearest), INFINITY) - std::fabs(nearest);
    return std::fabs((double)got - expected) / ulp;
}

// Random floats of every sign and of magnitudes from 2^-140 to 2^120, built
// from integer bits so that every target draws the same values.
std::vector<float> wideRangeFloats(size_t count, uint32_t streamKey) {
    std::mt19937 random(streamKey);
    std::vector<float> values(count);
    for (float& x : values) {
        // Drawn in a statement of its own, because the order of two random() calls inside one
        // expression is unspecified and could change the values from compiler to compiler.
        const uint32_t exponent = random() % 248;  // biased: 0 (subnormals) to 247 (2^120)
        // The mask keeps the sign and the 23 fraction bits and clears the exponent field for the
        // drawn exponent. As that exponent stops at 247, the field never reaches 255, and no
        // infinity or NaN can come out.
        x = floatFromBits((random() & 0x807FFFFFu) | (exponent << 23));
    }
    return values;
}

// Random phases in (-limit, limit).
std::vector<float> phasesWithin(size_t count, float limit, uint32_t streamKey) {
    std::mt19937 random(streamKey);
    std::vector<float> values(count);
    // The top 24 bits convert to float exactly. They scale to [0, 2) and shift to [-1, 1): a draw
    // of 12582912 gives 1.5, then 0.5, then half the limit. The largest draw, 16777215, gives 1 -
    // 2^-23, so the upper limit itself is not reached.
    for (float& x : values) x = ((float)(random() >> 8) * (1.0f / 8388608.0f) - 1.0f) * limit;
    return values;
}

// ---- Cartesian to polar ---------------------------------------------------

struct ToPolarCase {
    // Inputs and results are held as bit patterns, because comparing floats would treat -0 and +0
    // as equal and a NaN as different from itself.
    uint32_t re, im;
    uint32_t mag, phase;  // expected bits; anyNaN for "some NaN"
    const char* why;
};
// This pattern is itself a NaN, so it can never be the expected bits of an ordinary number.
constexpr uint32_t anyNaN = 0xFFFFFFFFu;

// A two-argument predicate so that EXPECT_PRED2 can print both bit patterns when a case fails.
bool bitsMatch(uint32_t got, uint32_t expected) {
    return expected == anyNaN ? std::isnan(floatFromBits(got)) : got == expected;
}

const std::vector<ToPolarCase>& toPolarCases() {
    const uint32_t nan = 0x7FC00000u, negativeNaN = 0xFFC00000u, inf = 0x7F800000u;
    static const std::vector<ToPolarCase> cases = {
        {floatBits(3.0f), floatBits(4.0f), floatBits(5.0f), floatBits(0.9272952f), "3-4-5"},
        {0, floatBits(1.0f), floatBits(1.0f), floatBits(1.5707964f), "positive imaginary axis"},
        {0, floatBits(-1.0f), floatBits(1.0f), floatBits(-1.5707964f), "negative imaginary axis"},
        {floatBits(-0.0f), floatBits(1.0f), floatBits(1.0f), floatBits(1.5707964f),
         "-0 real part, general case"},
        {floatBits(-2.0f), 0, floatBits(2.0f), piBits, "negative real axis, +0 imaginary"},
        {floatBits(-2.0f), floatBits(-0.0f), floatBits(2.0f), piBits, "-0 imaginary still gives +pi"},
        {floatBits(5.0f), floatBits(-0.0f), floatBits(5.0f), 0, "-0 imaginary gives phase +0"},
        {0, 0, 0, 0, "origin"},
        {floatBits(-0.0f), floatBits(-0.0f), 0, 0, "negative origin gives +0 twice"},
        {nan, 0, 0, 0, "NaN real part on the real axis"},
        {negativeNaN, floatBits(-0.0f), 0, 0, "negative NaN on the real axis"},
        {0, nan, 0, 0, "NaN imaginary part counts as zero, zero real part"},
        {floatBits(1.0f), nan, floatBits(1.0f), 0, "NaN imaginary part counts as zero"},
        {floatBits(-1.0f), negativeNaN, floatBits(1.0f), piBits, "NaN imaginary part, negative real part"},
        {nan, floatBits(1.0f), anyNaN, anyNaN, "NaN real part, general case"},
        {floatBits(1e30f), floatBits(1e30f), floatBits(1.4142135e30f), floatBits(0.785398185f),
         "squares beyond the float range"},
        {3, 4, 5, floatBits(0.9272952f), "squares below the float range: 3-4-5 in subnormals"},
        {1, 0, 1, 0, "the smallest subnormal is not zero for the x87 comparison: copied"},
        {0x80000001u, 0, 1, piBits, "negative subnormal: negated exactly"},
        {floatBits(0x1.FFFFFEp-127f), 0, floatBits(0x1.FFFFFEp-127f), 0,
         "positive real part copied bit for bit"},
        {inf, floatBits(-0.0f), inf, 0, "+inf on the real axis"},
        {inf | 0x80000000u, 0, inf, piBits, "-inf on the real axis"},
        {inf, inf, inf, floatBits(0.785398185f), "two infinities"},
        {inf | 0x80000000u, inf | 0x80000000u, inf, floatBits(-2.3561945f), "two negative infinities"},
        {floatBits(-1.0f), floatBits(1e-30f), floatBits(1.0f), piBits, "just above the negative axis: +pi"},
        {floatBits(-1.0f), floatBits(-1e-30f), floatBits(1.0f), minusPiBits,
         "just below it: -pi, the range's end"},
        {0x7FC00000u, inf, 0x7FC00000u, 0x7FC00000u, "(NaN, +inf): the NaN wins over the limits"},
        {0x7FC12345u, inf | 0x80000000u, 0x7FC12345u, 0x7FC12345u, "(NaN, -inf): the NaN with its payload"},
        {0xFFC00000u, inf, 0xFFC00000u, 0xFFC00000u, "(-NaN, +inf)"},
        {0x7FA00000u, inf, 0x7FE00000u, 0x7FE00000u, "(signalling NaN, +inf): quieted"},
    };
    return cases;
}

TEST(CartToPolar, PinnedCasesBitForBit) {
    const std::vector<ToPolarCase>& cases = toPolarCases();
    const size_t n = cases.size();
    forEachX87Precision([&](uint16_t word) {
        // The table is repeated at three buffer offsets, and the inputs are stored and the results
        // read as bits, through setBitsAt and bits().
        for (size_t offset : {0, 4, 3}) {
            // The whole table as one vector, so that every case also follows others.
            GuardedFloats src(2 * n, offset), mag(n, offset), phase(n, offset);
            for (size_t i = 0; i < n; ++i) {
                // Source samples are interleaved, real part at 2i and imaginary part at 2i + 1,
                // which is why the source buffer has twice as many floats as each output.
                setBitsAt(src.data(), 2 * i, cases[i].re);
                setBitsAt(src.data(), 2 * i + 1, cases[i].im);
            }
            kavcbCartToPolar((const KavCplxFloat*)src.data(), mag.data(), phase.data(), (int)n);
            for (size_t i = 0; i < n; ++i) {
                // EXPECT rather than ASSERT, so that one run lists every failing row, together
                // with the control word and offset it failed under.
                EXPECT_PRED2(bitsMatch, mag.bits(i), cases[i].mag)
                    << cases[i].why << " (magnitude), cw " << std::hex << word << ", offset " << offset;
                EXPECT_PRED2(bitsMatch, phase.bits(i), cases[i].phase)
                    << cases[i].why << " (phase), cw " << std::hex << word << ", offset " << offset;
            }
            EXPECT_TRUE(mag.guardsIntact() && phase.guardsIntact());
        }
    });
}

// The general case is the x87 sequence rounded once per result (bits), and
// the result lies within one ulp of the double reference: two roundings, to
// the x87 working precision and then to single, can cost more than half an
// ulp but never a whole one.
TEST(CartToPolar, GeneralCaseMatchesX87SequenceAndReference) {
    const size_t n = 4099;
    // Drawn once, outside the lambda, so both precisions convert the same values. Consecutive
    // floats form the real and imaginary part of one sample.
    const std::vector<float> parts = wideRangeFloats(2 * n, 12);
    forEachX87Precision([&](uint16_t word) {
        GuardedFloats src(2 * n), mag(n), phase(n);
        src.fill(parts);
        kavcbCartToPolar((const KavCplxFloat*)src.data(), mag.data(), phase.data(), (int)n);
        double worstMag = 0, worstPhase = 0;
        for (size_t i = 0; i < n; ++i) {
            const float re = parts[2 * i], im = parts[2 * i + 1];
            // The product of two floats has at most 48 significant bits, so both squares are exact
            // even with the 53-bit significand of control word 0x027F. Only the sum and the root
            // round to the working precision, and the cast to float rounds last.
            const long double re2 = (long double)re * re, im2 = (long double)im * im;
            const float modelMag = (float)x87Root(re2 + im2);
            // The model holds only for a nonzero imaginary part. For (-2, -0) FPATAN answers -pi,
            // whereas the pinned cases expect +pi, so zeros belong in that table and not in this
            // stream.
            const float modelPhase = (float)x87Arctangent(im, re);
            // A failed ASSERT leaves only the lambda, so the first mismatch ends the comparison
            // for the current control word.
            ASSERT_EQ(mag.bits(i), floatBits(modelMag)) << re << ", " << im << " cw " << std::hex << word;
            ASSERT_EQ(phase.bits(i), floatBits(modelPhase)) << re << ", " << im << " cw " << std::hex << word;
            // The double reference squares without error too: the squares have at most 48 bits and
            // lie between 2^-298 and 2^242, well inside the range of double.
            worstMag =
                std::max(worstMag, ulpsApart(mag.get(i), std::sqrt((double)re * re + (double)im * im)));
            // A tiny imaginary part over a huge real part can give a phase far below the float
            // range. The reference then rounds to zero, the unit becomes 2^-149, and a returned
            // zero counts as practically no distance.
            worstPhase = std::max(worstPhase, ulpsApart(phase.get(i), std::atan2((double)im, (double)re)));
        }
        EXPECT_LE(worstMag, 1.0) << "cw " << std::hex << word;
        EXPECT_LE(worstPhase, 1.0) << "cw " << std::hex << word;
        EXPECT_TRUE(mag.guardsIntact() && phase.guardsIntact());
    });
}

// ---- Polar to Cartesian ---------------------------------------------------

struct ToCartCase {
    // Here NaN results are expected with exact bits too, since the payload of an input NaN has to
    // reach both parts; this table therefore has no "some NaN" marker.
    uint32_t mag, phase;
    uint32_t re, im;  // expected bits
    const char* why;
};

const std::vector<ToCartCase>& toCartCases() {
    static const std::vector<ToCartCase> cases = {
        {floatBits(2.0f), 0, floatBits(2.0f), 0, "phase 0"},
        {floatBits(2.0f), floatBits(-0.0f), floatBits(2.0f), floatBits(-0.0f),
         "phase -0 keeps the sine's sign"},
        {floatBits(-1.0f), 0, floatBits(-1.0f), floatBits(-0.0f), "negative magnitude"},
        {floatBits(1.0f), piBits, floatBits(-1.0f), floatBits(-8.742278e-8f),
         "pi as a float lies above pi: (-1, 0) does not survive the round trip"},
        {floatBits(1.0f), floatBits(1.5707964f), floatBits(-4.371139e-8f), floatBits(1.0f),
         "pi/2 as a float"},
        {0x7F800000u, floatBits(0.5f), 0x7F800000u, 0x7F800000u, "infinite magnitude"},
        {floatBits(1.0f), 0x7F800000u, defaultNaNBits, defaultNaNBits, "+inf phase: invalid operand"},
        {floatBits(3.0f), 0xFF800000u, defaultNaNBits, defaultNaNBits, "-inf phase: invalid operand"},
        {floatBits(2.0f), 0x7FC12345u, 0x7FC12345u, 0x7FC12345u, "NaN phase passes its payload"},
        {floatBits(2.0f), 0x7F812345u, 0x7FC12345u, 0x7FC12345u, "signalling NaN phase comes out quiet"},
        {0x7FC00001u, floatBits(1.0f), 0x7FC00001u, 0x7FC00001u, "NaN magnitude"},
        {0x7FA00000u, floatBits(1.0f), 0x7FE00000u, 0x7FE00000u, "signalling NaN magnitude comes out quiet"},
        {0, 0x7F800000u, defaultNaNBits, defaultNaNBits, "zero magnitude, +inf phase"},
        {0x7F800000u, 0xFF800000u, defaultNaNBits, defaultNaNBits, "infinite magnitude, -inf phase"},
        {0x7FC00000u, 0x7F800000u, 0x7FC00000u, 0x7FC00000u, "quiet NaN magnitude, +inf phase: the magnitude's"},
        {0xFFC00001u, 0xFF800000u, 0xFFC00001u, 0xFFC00001u, "quiet NaN magnitude, -inf phase"},
        {0x7FA00000u, 0x7F800000u, defaultNaNBits, defaultNaNBits, "signalling NaN magnitude, +inf phase"},
        {0x7FA00000u, 0x7FC00000u, 0x7FC00000u, 0x7FC00000u, "signalling NaN magnitude, NaN phase: the phase's"},
        {0xFFC00001u, 0x7F812345u, 0x7FC12345u, 0x7FC12345u, "two NaNs: the larger significand, quieted"},
        {0x7FC12345u, 0xFFC00001u, 0x7FC12345u, 0x7FC12345u, "two NaNs, the magnitude's larger"},
        {0xFFC00000u, 0x7FC00000u, 0x7FC00000u, 0x7FC00000u, "equal significands: the positive NaN"},
        {0x7FC00000u, 0xFFC00000u, 0x7FC00000u, 0x7FC00000u, "equal significands, the other way round"},
    };
    return cases;
}

TEST(PolarToCart, PinnedCasesBitForBit) {
    const std::vector<ToCartCase>& cases = toCartCases();
    const size_t n = cases.size();
    forEachX87Precision([&](uint16_t word) {
        for (size_t offset : {0, 4, 3}) {
            GuardedFloats mag(n, offset), phase(n, offset), dst(2 * n, offset);
            for (size_t i = 0; i < n; ++i) {
                setBitsAt(mag.data(), i, cases[i].mag);
                setBitsAt(phase.data(), i, cases[i].phase);
            }
            kavcbPolarToCart(mag.data(), phase.data(), (KavCplxFloat*)dst.data(), (int)n);
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(dst.bits(2 * i), cases[i].re) << cases[i].why << " (re), cw " << std::hex << word;
                EXPECT_EQ(dst.bits(2 * i + 1), cases[i].im)
                    << cases[i].why << " (im), cw " << std::hex << word;
            }
            EXPECT_TRUE(dst.guardsIntact());
        }
    });
}

// Below 2^63 each part is FCOS or FSIN times the magnitude on the x87 stack,
// rounded once (bits); for phases within a few thousand radians that is
// within one ulp of the double reference (the instructions' own reduction
// costs nothing measurable there).
TEST(PolarToCart, MatchesX87SequenceAndReference) {
    const size_t n = 4099;
    const std::vector<float> phases = phasesWithin(n, 4096.0f, 21);
    std::vector<float> magnitudes = wideRangeFloats(n, 22);
    forEachX87Precision([&](uint16_t word) {
        GuardedFloats mag(n), phase(n), dst(2 * n);
        mag.fill(magnitudes);
        phase.fill(phases);
        kavcbPolarToCart(mag.data(), phase.data(), (KavCplxFloat*)dst.data(), (int)n);
        double worst = 0;
        for (size_t i = 0; i < n; ++i) {
            const float m = magnitudes[i], p = phases[i];
            const float modelRe = (float)(kavX87Cosine(p) * m), modelIm = (float)(kavX87Sine(p) * m);
            ASSERT_EQ(dst.bits(2 * i), floatBits(modelRe)) << m << " at " << p << " cw " << std::hex << word;
            ASSERT_EQ(dst.bits(2 * i + 1), floatBits(modelIm))
                << m << " at " << p << " cw " << std::hex << word;
            // Products that leave the float range are compared as infinities;
            // the tolerance is for the rest.
            const double re = std::cos((double)p) * m, im = std::sin((double)p) * m;
            if (std::fabs(re) < 1e38 && std::fabs(re) > 1e-37)
                worst = std::max(worst, ulpsApart(dst.get(2 * i), re));
            if (std::fabs(im) < 1e38 && std::fabs(im) > 1e-37)
                worst = std::max(worst, ulpsApart(dst.get(2 * i + 1), im));
        }
        EXPECT_LE(worst, 1.0) << "cw " << std::hex << word;
        EXPECT_TRUE(dst.guardsIntact());
    });
}

// From 2^63 up FSIN and FCOS would hand back the phase itself; the library
// reduces such phases exactly instead. References: cos and sin of each float
// phase evaluated with 600-bit arithmetic.
TEST(PolarToCart, PhasesFrom2To63AreReducedExactly) {
    struct LargeCase {
        // The phase is given as bits to name one exact float. Cosine and sine are for magnitude 1
        // and are scaled by the magnitude at the comparison.
        uint32_t phase;
        double cosine, sine;
        const char* why;
    };
    // Neighbouring floats at 2^63 are 2^40 radians apart, so the cosine jumps from 0.0118 to 0.395
    // in one step. Negated phases keep the cosine and flip the sine. The row near a multiple of
    // pi/2 is the hardest: its cosine, about -1.6e-9, has a unit of 2^-53, so the reduced angle
    // must be correct to about that absolute error.
    const std::vector<LargeCase> cases = {
        {0x5F000000u, 1.1800076512800236684e-2, 9.9993037667344222962e-1, "2^63, the first unreduced phase"},
        {0xDF000000u, 1.1800076512800236684e-2, -9.9993037667344222962e-1, "-2^63"},
        {0x5F000001u, 3.9489144701781329725e-1, -9.1872778616529148358e-1, "just above 2^63"},
        {0x6F79BE45u, -1.6147697982476211876e-9, 9.999999999999999987e-1,
         "the float nearest a multiple of pi/2 from 2^63 up (2^-29.9 of a quadrant away)"},
        {0xEF79BE45u, -1.6147697982476211876e-9, -9.999999999999999987e-1, "its negative"},
        {0x7149F2CAu, -6.1160478541789661944e-1, -7.911634385219836678e-1, "1e30"},
        {0x7F7FFFFFu, 8.5302103983030415805e-1, -5.2187652333365854055e-1, "the largest float"},
        {0xFF7FFFFFu, 8.5302103983030415805e-1, 5.2187652333365854055e-1, "the most negative float"},
        {0xFD5F5DB7u, -6.8265352357531105278e-1, 7.307422026612478584e-1, "random"},
        {0x7562E236u, -7.991134496917058836e-1, 6.0118025127395980509e-1, "random"},
        {0x776CCE7Fu, -3.2307597539375714104e-1, 9.4637303116866788193e-1, "random"},
        {0xF6FBFA44u, 9.9876784505056426406e-1, -4.9626522072900221607e-2, "random"},
        {0xF08A0136u, -6.1421162682589226669e-1, 7.8914135455689486966e-1, "random"},
        {0x6D91B9ACu, -2.2985051797948046546e-1, -9.732259446729544146e-1, "random"},
        {0xE84CA410u, -9.9738809914469101709e-1, 7.2228662486162666205e-2, "random"},
        {0x7687AA5Eu, -5.9096633604946098313e-1, 8.0669621894259275873e-1, "random"},
    };
    const size_t n = cases.size();
    forEachX87Precision([&](uint16_t word) {
        // The magnitude 1 shows the cosine and sine themselves; -2.5 adds a real product and a
        // sign change, for example about -0.0295 for the real part at 2^63.
        for (float magnitude : {1.0f, -2.5f}) {
            GuardedFloats mag(n), phase(n), dst(2 * n);
            for (size_t i = 0; i < n; ++i) {
                mag.set(i, magnitude);
                setBitsAt(phase.data(), i, cases[i].phase);
            }
            kavcbPolarToCart(mag.data(), phase.data(), (KavCplxFloat*)dst.data(), (int)n);
            for (size_t i = 0; i < n; ++i) {
                // Within one ulp: the reduced angle carries the working
                // precision's rounding, the product is rounded once more.
                EXPECT_LE(ulpsApart(dst.get(2 * i), cases[i].cosine * magnitude), 1.0)
                    << cases[i].why << " (re) got " << dst.get(2 * i) << ", cw " << std::hex << word;
                EXPECT_LE(ulpsApart(dst.get(2 * i + 1), cases[i].sine * magnitude), 1.0)
                    << cases[i].why << " (im) got " << dst.get(2 * i + 1) << ", cw " << std::hex << word;
            }
            EXPECT_TRUE(dst.guardsIntact());
        }
    });
}

// The float just below 2^63 still goes to the instructions, which reduce it
// themselves with their own 66-bit pi.
TEST(PolarToCart, LargestPhaseBelow2To63GoesToTheInstructions) {
    const float mag[1] = {1.5f};
    const float phase[1] = {floatFromBits(0x5EFFFFFFu)};
    forEachX87Precision([&](uint16_t word) {
        KavCplxFloat dst;
        kavcbPolarToCart(mag, phase, &dst, 1);
        EXPECT_EQ(floatBits(dst.re), floatBits((float)(kavX87Cosine(phase[0]) * mag[0]))) << std::hex << word;
        EXPECT_EQ(floatBits(dst.im), floatBits((float)(kavX87Sine(phase[0]) * mag[0]))) << std::hex << word;
        EXPECT_LT(std::fabs(dst.re), 1.5f);
    });
}

// Through the shared library, as an application calls them: (3, 4) there and back.
TEST(PolarSharedLibrary, RoundTrip) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto toPolar = library.function<void(const KavCplxFloat*, float*, float*, int)>("kavcbCartToPolar");
    auto toCart = library.function<void(const float*, const float*, KavCplxFloat*, int)>("kavcbPolarToCart");
    // Stops the test before a function that was not found could be called.
    ASSERT_TRUE(toPolar && toCart);
    forEachX87Precision([&](uint16_t word) {
        // The second sample shows what the round trip does not preserve: (-2, -0) becomes
        // magnitude 2 and phase +pi, and comes back with a small negative imaginary part.
        const KavCplxFloat src[2] = {{3.0f, 4.0f}, {-2.0f, -0.0f}};
        float mag[2], phase[2];
        toPolar(src, mag, phase, 2);
        EXPECT_EQ(mag[0], 5.0f);
        EXPECT_EQ(floatBits(phase[0]), floatBits(0.9272952f));
        EXPECT_EQ(mag[1], 2.0f);
        EXPECT_EQ(floatBits(phase[1]), piBits);
        KavCplxFloat back[2];
        toCart(mag, phase, back, 2);
        // The stored phase is off by up to 2^-25, about 3e-8. That moves the real part by up to 4
        // times as much and the imaginary part by 3 times, before the final rounding, so exact
        // equality cannot be asked for.
        EXPECT_NEAR(back[0].re, 3.0f, 5e-7) << std::hex << word;
        EXPECT_NEAR(back[0].im, 4.0f, 5e-7) << std::hex << word;
        // The cosine of pi as a float is so close to -1 that the product rounds to exactly -2. The
        // sine is about -8.742278e-8, which doubled gives the imaginary part checked next.
        EXPECT_EQ(back[1].re, -2.0f);
        EXPECT_EQ(floatBits(back[1].im), floatBits(-1.7484555e-7f));
    });
}

// ---- The SSE2 path against the instructions --------------------------------
//
// The kernels evaluate in SSE2 double where that gives the instructions' bits
// and run the instructions elsewhere; the reference here is the kernel forced
// onto the instructions through its test seam. Every setting a caller may
// have: both x87 precisions, each of the four rounding modes in both units.

struct FloatSetting {
    uint16_t x87Word;
    uint32_t mxcsr;
};

std::string describe(const FloatSetting& setting) {
    char text[48];
    std::snprintf(text, sizeof text, "cw %04X mxcsr %04X", setting.x87Word, (unsigned)setting.mxcsr);
    return text;
}

std::vector<FloatSetting> everyCallerSetting() {
    std::vector<FloatSetting> settings;
    for (uint16_t precision : {x87Extended, x87Double})
        for (uint32_t rounding = 0; rounding < 4; ++rounding)
            settings.push_back({uint16_t(precision | rounding << 10), 0x1F80u | rounding << 13});
    return settings;
}

// Options that force the instruction path: the reference the SSE2 path is held to.
KavVectorPolarOptions instructionsOnly() {
    KavVectorPolarOptions options;
    options.instructionsOnly = true;
    return options;
}

// The kernel's bits beside the instructions' for one vector, at a byte offset.
struct PathComparison {
    size_t elements = 0, differences = 0;
    long long fallbacks = 0;
    std::string firstDifference;

    void add(const PathComparison& other) {
        if (firstDifference.empty()) firstDifference = other.firstDifference;
        elements += other.elements, differences += other.differences, fallbacks += other.fallbacks;
    }
};

// Cartesian input as interleaved part bits.
PathComparison compareToPolar(const std::vector<uint32_t>& parts, KavVectorPolarOptions options, size_t offset = 0) {
    const size_t n = parts.size() / 2;
    GuardedFloats src(2 * n, offset), mag(n, offset), phase(n, offset), refMag(n), refPhase(n);
    fillBits(src, parts);
    PathComparison result;
    options.fallbacks = &result.fallbacks;
    kavVectorCartToPolar((const KavCplxFloat*)src.data(), mag.data(), phase.data(), (int)n, options);
    kavVectorCartToPolar((const KavCplxFloat*)src.data(), refMag.data(), refPhase.data(), (int)n, instructionsOnly());
    result.elements = n;
    for (size_t i = 0; i < n; ++i) {
        if (mag.bits(i) == refMag.bits(i) && phase.bits(i) == refPhase.bits(i)) continue;
        if (result.differences++ == 0) {
            char text[120];
            std::snprintf(text, sizeof text, "(%08X, %08X): %08X %08X, instructions %08X %08X", parts[2 * i],
                          parts[2 * i + 1], mag.bits(i), phase.bits(i), refMag.bits(i), refPhase.bits(i));
            result.firstDifference = text;
        }
    }
    EXPECT_TRUE(mag.guardsIntact() && phase.guardsIntact()) << "offset " << offset;
    return result;
}

// Polar input as (magnitude, phase) bit pairs.
PathComparison compareToCart(const std::vector<uint32_t>& pairs, KavVectorPolarOptions options, size_t offset = 0) {
    const size_t n = pairs.size() / 2;
    GuardedFloats mag(n, offset), phase(n, offset), dst(2 * n, offset), ref(2 * n);
    for (size_t i = 0; i < n; ++i) {
        setBitsAt(mag.data(), i, pairs[2 * i]);
        setBitsAt(phase.data(), i, pairs[2 * i + 1]);
    }
    PathComparison result;
    options.fallbacks = &result.fallbacks;
    kavVectorPolarToCart(mag.data(), phase.data(), (KavCplxFloat*)dst.data(), (int)n, options);
    kavVectorPolarToCart(mag.data(), phase.data(), (KavCplxFloat*)ref.data(), (int)n, instructionsOnly());
    result.elements = n;
    for (size_t i = 0; i < n; ++i) {
        if (dst.bits(2 * i) == ref.bits(2 * i) && dst.bits(2 * i + 1) == ref.bits(2 * i + 1)) continue;
        if (result.differences++ == 0) {
            char text[120];
            std::snprintf(text, sizeof text, "(%08X at %08X): %08X %08X, instructions %08X %08X", pairs[2 * i],
                          pairs[2 * i + 1], dst.bits(2 * i), dst.bits(2 * i + 1), ref.bits(2 * i),
                          ref.bits(2 * i + 1));
            result.firstDifference = text;
        }
    }
    EXPECT_TRUE(dst.guardsIntact()) << "offset " << offset;
    return result;
}

// Inputs whose double result lies on the other side of a rounding boundary
// from the instruction's, found by search on this machine (the instruction's
// 64-bit result lies at least 2^-60 of itself from the boundary, farther than
// any processor's FPATAN, FCOS or FSIN errs), under the x87 control word
// given (the same rounding in MXCSR): with bounds 2^10 times too small the
// SSE2 path would keep its rounding; the true bounds send them to the
// instructions.
struct NearBoundaryCase {
    uint32_t first, second;  // (re, im) to polar; (mag, phase) to Cartesian
    uint16_t x87Word;
};

FloatSetting settingOf(const NearBoundaryCase& c) {
    return {c.x87Word, 0x1F80u | uint32_t(c.x87Word >> 10 & 3) << 13};
}

const std::vector<NearBoundaryCase>& toPolarNearBoundaries() {
    static const std::vector<NearBoundaryCase> cases = {
        {0x3F3996B2u, 0xBE92D958u, 0x0E7F},
        {0xBF15450Eu, 0x3F2996D4u, 0x0E7F},
        {0x3E859F18u, 0x3DF7F630u, 0x027F},
        {0x3F396696u, 0x3B712A00u, 0x077F},
        {0x3E8930BCu, 0xBE09D908u, 0x0A7F},
        {0x3F6960E6u, 0x3EB9F8B4u, 0x037F},
        {0xBDF4B750u, 0x3EEA3F70u, 0x027F},
        {0x3EA0833Cu, 0x3F3E7F94u, 0x037F},
    };
    return cases;
}

const std::vector<NearBoundaryCase>& toCartNearBoundaries() {
    static const std::vector<NearBoundaryCase> cases = {
        {0x3F168AF0u, 0xC01800D2u, 0x077F},
        {0x3FE5A966u, 0xC0FF903Eu, 0x0A7F},
        {0x3FA5A124u, 0xC096CBE4u, 0x0B7F},
        {0x3F4CD29Cu, 0xC119D15Au, 0x077F},
        {0x3F86C77Eu, 0x4082877Au, 0x0E7F},
        {0x3F91DF08u, 0x40CA4DF1u, 0x0F7F},
        {0x3F4FCC54u, 0xC1236B52u, 0x037F},
        {0x3FD4FFC3u, 0xBF432CBFu, 0x037F},
        {0x3F6FD9CBu, 0x4145A2D7u, 0x0E7F},
        {0x3FF018D2u, 0xC08E608Fu, 0x0F7F},
    };
    return cases;
}

std::vector<uint32_t> inputsOf(const std::vector<NearBoundaryCase>& cases) {
    std::vector<uint32_t> bits;
    for (const NearBoundaryCase& c : cases) bits.insert(bits.end(), {c.first, c.second});
    return bits;
}

// Magnitudes built next to rounding boundaries: re an even integer from 2^24
// (floats 2 apart there) and im the float nearest sqrt(2 re + 1) or
// sqrt(4 re + 4), so that |(re, im)| lies within about 2^-23 of re + 1 (a
// midpoint) or re + 2 (a float), and many of them so near that the double
// sum rounds onto the boundary itself, where the 64-bit x87 one does not:
// at 64-bit precision the double magnitude is not the x87 one there.
std::vector<uint32_t> magnitudesNearBoundaries(size_t count) {
    std::vector<uint32_t> parts;
    for (size_t i = 0; i < count; ++i) {
        const double re = 16777216.0 + 2.0 * (double)(97 * i + 13);
        const double square = i % 2 ? 4 * re + 4 : 2 * re + 1;
        parts.insert(parts.end(), {floatBits((float)re), floatBits((float)std::sqrt(square))});
    }
    return parts;
}

// Wide-range and unit-square samples, the pinned cases, the magnitudes and
// phases built near boundaries: the SSE2 path's bits are the instructions',
// at every setting and alignment, and the boundary inputs fall back.
TEST(PolarSse2Path, ToPolarGivesTheInstructionBits) {
    std::vector<uint32_t> parts;
    for (float x : wideRangeFloats(2 * 4099, 41)) parts.push_back(floatBits(x));
    for (float x : randomFloats(2 * 4096, 42)) parts.push_back(floatBits(x));
    for (const ToPolarCase& c : toPolarCases()) parts.insert(parts.end(), {c.re, c.im});
    const std::vector<uint32_t> nearBoundaries = magnitudesNearBoundaries(2048);
    parts.insert(parts.end(), nearBoundaries.begin(), nearBoundaries.end());
    const std::vector<uint32_t> phasesNearBoundaries = inputsOf(toPolarNearBoundaries());
    parts.insert(parts.end(), phasesNearBoundaries.begin(), phasesNearBoundaries.end());
    parts.insert(parts.end(), {floatBits(3.0f), floatBits(4.0f)});  // an odd count: the one-element tail
    for (const FloatSetting& setting : everyCallerSetting()) {
        ScopedFpSettings scope(setting.x87Word, setting.mxcsr);
        for (size_t offset : {0, 3}) {
            const PathComparison run = compareToPolar(parts, {}, offset);
            EXPECT_EQ(run.differences, 0u) << describe(setting) << ", first " << run.firstDifference;
        }
        const PathComparison built = compareToPolar(nearBoundaries, {});
        EXPECT_EQ(built.differences, 0u) << describe(setting);
        if (setting.x87Word & 0x0100) {
            EXPECT_GT(built.fallbacks, 100) << describe(setting);
        }
    }
}

TEST(PolarSse2Path, ToCartGivesTheInstructionBits) {
    std::vector<uint32_t> pairs;
    const std::vector<float> magnitudes = wideRangeFloats(8192, 43);
    const std::vector<float> phases = phasesWithin(8192, 4.2f * 3.14159265f, 44);  // past the SSE2 path's range
    for (size_t i = 0; i < phases.size(); ++i)
        pairs.insert(pairs.end(), {floatBits(magnitudes[i]), floatBits(phases[i])});
    for (const ToCartCase& c : toCartCases()) pairs.insert(pairs.end(), {c.mag, c.phase});
    // The floats nearest each multiple of pi/2 up to 4 pi, with neighbours:
    // parts near zero, and the reduction's hardest phases.
    for (int k = -8; k <= 8; ++k) {
        const uint32_t nearest = floatBits((float)(k * 1.5707963267948966));
        for (int step = -3; step <= 3; ++step) pairs.insert(pairs.end(), {floatBits(1.75f), nearest + step});
    }
    pairs.insert(pairs.end(), {floatBits(1.5f), 0x41490FDBu, floatBits(1.5f), 0x41490FDCu});  // 4 pi_f and past it
    const std::vector<uint32_t> nearBoundaries = inputsOf(toCartNearBoundaries());
    pairs.insert(pairs.end(), nearBoundaries.begin(), nearBoundaries.end());
    pairs.insert(pairs.end(), {floatBits(2.0f), floatBits(0.5f)});  // an odd count
    for (const FloatSetting& setting : everyCallerSetting()) {
        ScopedFpSettings scope(setting.x87Word, setting.mxcsr);
        for (size_t offset : {0, 3}) {
            const PathComparison run = compareToCart(pairs, {}, offset);
            EXPECT_EQ(run.differences, 0u) << describe(setting) << ", first " << run.firstDifference;
        }
    }
}

// A bound too small to be true must show: the boundary inputs, each under
// its setting, come out different when the bounds shrink by 2^10, and the
// same with the true ones. So do the built magnitudes at 64-bit precision
// when their bound is taken as zero, as it rightly is at 53 bits.
TEST(PolarSse2Path, WeakenedBoundGivesOtherBits) {
    KavVectorPolarOptions weakened, zero;
    weakened.boundScale = 0x1p-10;
    zero.boundScale = 0;
    for (const auto* cases : {&toPolarNearBoundaries(), &toCartNearBoundaries()}) {
        const bool toPolar = cases == &toPolarNearBoundaries();
        for (const NearBoundaryCase& c : *cases) {
            const FloatSetting setting = settingOf(c);
            ScopedFpSettings scope(setting.x87Word, setting.mxcsr);
            const std::vector<uint32_t> input = {c.first, c.second};
            const PathComparison weak = toPolar ? compareToPolar(input, weakened) : compareToCart(input, weakened);
            const PathComparison sound = toPolar ? compareToPolar(input, {}) : compareToCart(input, {});
            EXPECT_EQ(weak.differences, 1u) << std::hex << c.first << ", " << c.second << " cw " << c.x87Word;
            EXPECT_EQ(sound.differences, 0u) << std::hex << c.first << ", " << c.second << " cw " << c.x87Word;
            EXPECT_EQ(sound.fallbacks, 1) << std::hex << c.first << ", " << c.second << " cw " << c.x87Word;
        }
    }
    ScopedFpSettings scope(x87Extended, 0x1F80);
    const std::vector<uint32_t> magnitudes = magnitudesNearBoundaries(2048);
    EXPECT_GT(compareToPolar(magnitudes, zero).differences, 10u);
    EXPECT_EQ(compareToPolar(magnitudes, {}).differences, 0u);
}

// Settings under which SSE2 double cannot stand in for the x87 unit send
// the whole vector to the instructions: flush-to-zero and denormals-are-zero
// (on subnormal inputs and results), 24-bit x87 precision, and rounding
// directions that differ between the two units.
TEST(PolarSse2Path, OtherSettingsTakeTheInstructions) {
    std::vector<uint32_t> parts;
    for (float x : wideRangeFloats(2 * 1024, 45)) parts.push_back(floatBits(x));
    for (uint32_t small = 1; small < 64; ++small) parts.insert(parts.end(), {small * 3, small * 4});
    std::vector<uint32_t> pairs;
    for (float x : phasesWithin(1024, 6.0f, 46)) pairs.insert(pairs.end(), {0x00012345u, floatBits(x)});
    for (float x : phasesWithin(1024, 6.0f, 47)) pairs.insert(pairs.end(), {floatBits(1.25f), floatBits(x)});
    const FloatSetting others[] = {
        {x87Extended, 0x1F80 | 0x0040},  // denormals are zero
        {x87Double, 0x1F80 | 0x8000},    // flush to zero
        {0x007F, 0x1F80},                // 24-bit precision
        {x87Extended | 0x0C00, 0x1F80},  // x87 toward zero, SSE to nearest
        {x87Double, 0x1F80 | 0x2000},    // x87 to nearest, SSE down
    };
    for (const FloatSetting& setting : others) {
        ScopedFpSettings scope(setting.x87Word, setting.mxcsr);
        const PathComparison toPolar = compareToPolar(parts, {}), toCart = compareToCart(pairs, {});
        EXPECT_EQ(toPolar.differences, 0u) << describe(setting) << ", first " << toPolar.firstDifference;
        EXPECT_EQ(toCart.differences, 0u) << describe(setting) << ", first " << toCart.firstDifference;
    }
}

// ---- Long runs --------------------------------------------------------------
//
// Disabled: minutes on several cores. Run with
//   KAV_LONG_RUN_THREADS=8 kav_tests_vector --gtest_also_run_disabled_tests --gtest_filter='PolarLongRun.*'
// Each prints its element and fallback counts per setting.

uint64_t mixBits(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

unsigned longRunThreads() {
    const char* text = std::getenv("KAV_LONG_RUN_THREADS");
    const int threads = text ? std::atoi(text) : 8;
    return threads > 0 ? (unsigned)threads : 1u;
}

// A float uniform in [-limit, limit) from 24 random bits.
uint32_t uniformFloatBits(uint64_t random, float limit) {
    return floatBits((float)(((double)(random & 0xFFFFFF) * 0x1p-23 - 1.0) * limit));
}

// Any float: sign, exponent 0 to 255 (subnormals, infinities and NaNs
// included) and significand all random.
uint32_t anyFloatBits(uint64_t random) { return (uint32_t)random; }

// Blocks of `blockSize` inputs, `fill(block, bits)` writing each, compared on
// every caller setting by `threads` threads; returns one total per setting.
template <class Fill>
void runLongComparison(const char* name, bool toPolar, uint64_t blocks, Fill fill) {
    constexpr size_t blockSize = 1 << 16;
    for (const FloatSetting& setting : everyCallerSetting()) {
        std::atomic<uint64_t> next{0};
        std::mutex lock;
        PathComparison total;
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < longRunThreads(); ++t)
            workers.emplace_back([&] {
                ScopedFpSettings scope(setting.x87Word, setting.mxcsr);
                PathComparison mine;
                std::vector<uint32_t> bits(2 * blockSize);
                for (uint64_t block; (block = next++) < blocks;) {
                    fill(block, bits);
                    mine.add(toPolar ? compareToPolar(bits, {}) : compareToCart(bits, {}));
                }
                std::lock_guard<std::mutex> guard(lock);
                total.add(mine);
            });
        for (std::thread& worker : workers) worker.join();
        std::printf("%s, %s: %zu elements, %zu differ, %lld fell back (%.3g)\n", name, describe(setting).c_str(),
                    total.elements, total.differences, total.fallbacks, (double)total.fallbacks / total.elements);
        EXPECT_EQ(total.differences, 0u) << describe(setting) << ", first " << total.firstDifference;
    }
}

uint64_t longRunBlocks() {
    const char* text = std::getenv("KAV_LONG_RUN_LOG2_COUNT");  // inputs per setting: 2^32 unless set
    const int log2Count = text ? std::atoi(text) : 32;
    return log2Count > 16 ? uint64_t(1) << (log2Count - 16) : 1;
}

// Every float phase of magnitude up to 4 pi_f and just past it (to 0x41500000,
// 13.0), both signs, once with magnitude 1 and once with a random one of
// [0.5, 2).
TEST(PolarLongRun, DISABLED_EveryPhaseWithin4Pi) {
    constexpr uint64_t phasesPerSign = 0x41500000ull, perBlock = 1 << 15;  // two magnitudes a phase
    const uint64_t blocks = 2 * phasesPerSign / perBlock + 1;
    runLongComparison("every phase", false, blocks, [&](uint64_t block, std::vector<uint32_t>& bits) {
        for (uint64_t j = 0; j < perBlock; ++j) {
            const uint64_t index = (block * perBlock + j) % (2 * phasesPerSign);
            const uint32_t phase = (uint32_t)(index % phasesPerSign) | (index >= phasesPerSign ? 0x80000000u : 0);
            bits[4 * j] = floatBits(1.0f), bits[4 * j + 1] = phase;
            bits[4 * j + 2] = floatBits((float)(0.5 + 1.5 * (double)(mixBits(index) >> 40) * 0x1p-24));
            bits[4 * j + 3] = phase;
        }
    });
}

// 2^32 random samples per setting: half in the unit square, a quarter of any
// bits, a quarter with parts of nearby exponents anywhere in the float range.
TEST(PolarLongRun, DISABLED_RandomCartesian) {
    runLongComparison("random Cartesian", true, longRunBlocks(), [](uint64_t block, std::vector<uint32_t>& bits) {
        for (size_t j = 0; j < bits.size() / 2; ++j) {
            const uint64_t a = mixBits(block << 17 | j), b = mixBits(~(block << 17 | j));
            switch (a >> 62) {
                case 0:
                case 1:
                    bits[2 * j] = uniformFloatBits(b, 1.0f), bits[2 * j + 1] = uniformFloatBits(b >> 24, 1.0f);
                    break;
                case 2:
                    bits[2 * j] = anyFloatBits(b), bits[2 * j + 1] = anyFloatBits(b >> 32);
                    break;
                default: {
                    const uint32_t exponent = 1 + (uint32_t)(a % 250), nearby = exponent + (uint32_t)((a >> 8) % 5);
                    bits[2 * j] = ((uint32_t)b & 0x807FFFFFu) | exponent << 23;
                    bits[2 * j + 1] = ((uint32_t)(b >> 32) & 0x807FFFFFu) | nearby << 23;
                }
            }
        }
    });
}

// 2^32 random (magnitude, phase) pairs per setting: half with phases in
// [-4 pi, 4 pi) and magnitudes from 2^-27 to 2^27, a quarter with phases in
// [-pi, pi) and magnitudes of any bits, a quarter with phases of any bits.
TEST(PolarLongRun, DISABLED_RandomPolar) {
    runLongComparison("random polar", false, longRunBlocks(), [](uint64_t block, std::vector<uint32_t>& bits) {
        for (size_t j = 0; j < bits.size() / 2; ++j) {
            const uint64_t a = mixBits(block << 17 | j), b = mixBits(~(block << 17 | j));
            switch (a >> 62) {
                case 0:
                case 1:
                    bits[2 * j] = ((uint32_t)b & 0x807FFFFFu) | (100 + (uint32_t)(a % 55)) << 23;
                    bits[2 * j + 1] = uniformFloatBits(b >> 32, 12.566370614359172f);
                    break;
                case 2:
                    bits[2 * j] = anyFloatBits(b), bits[2 * j + 1] = uniformFloatBits(a >> 8, 3.14159265f);
                    break;
                default:
                    bits[2 * j] = uniformFloatBits(b, 2.0f), bits[2 * j + 1] = anyFloatBits(b >> 32);
            }
        }
    });
}

// ---- Argument checks ------------------------------------------------------

struct CheckCase {
    const char* why;
    // Receives valid arrays from the test. Each case passes on the ones it needs and puts a null
    // pointer or a bad length in place of the rest.
    std::function<void(KavCplxFloat* samples, float* mag, float* phase)> call;
    const char* operation;
    const char* message;
};

// Both the reporting test and the exit test run through this one table. The order of the checks is
// pinned by cases with several bad arguments at once: a null source, magnitude and phase with
// length 2 must report only "src==0".
const std::vector<CheckCase>& checkCases() {
    // The most negative length is written as -2147483647 - 1 because the literal 2147483648 does
    // not fit an int.
    static const std::vector<CheckCase> cases = {
        {"to polar: length before pointers",
         [](KavCplxFloat*, float*, float*) { kavcbCartToPolar(nullptr, nullptr, nullptr, 0); },
         "kavcbCartToPolar", "length<=0"},
        {"to polar: negative length",
         [](KavCplxFloat* s, float* m, float* p) { kavcbCartToPolar(s, m, p, -1); }, "kavcbCartToPolar",
         "length<=0"},
        {"to polar: source before outputs",
         [](KavCplxFloat*, float*, float*) { kavcbCartToPolar(nullptr, nullptr, nullptr, 2); },
         "kavcbCartToPolar", "src==0"},
        {"to polar: magnitude before phase",
         [](KavCplxFloat* s, float*, float*) { kavcbCartToPolar(s, nullptr, nullptr, 2); },
         "kavcbCartToPolar", "mag==0"},
        {"to polar: phase", [](KavCplxFloat* s, float* m, float*) { kavcbCartToPolar(s, m, nullptr, 2); },
         "kavcbCartToPolar", "phase==0"},
        {"to cart: length before pointers",
         [](KavCplxFloat*, float*, float*) { kavcbPolarToCart(nullptr, nullptr, nullptr, 0); },
         "kavcbPolarToCart", "length<=0"},
        {"to cart: most negative length",
         [](KavCplxFloat* s, float* m, float* p) { kavcbPolarToCart(m, p, s, -2147483647 - 1); },
         "kavcbPolarToCart", "length<=0"},
        {"to cart: magnitude before the rest",
         [](KavCplxFloat*, float*, float*) { kavcbPolarToCart(nullptr, nullptr, nullptr, 2); },
         "kavcbPolarToCart", "mag==0"},
        {"to cart: phase before destination",
         [](KavCplxFloat*, float* m, float*) { kavcbPolarToCart(m, nullptr, nullptr, 2); },
         "kavcbPolarToCart", "phase==0"},
        {"to cart: destination",
         [](KavCplxFloat*, float* m, float* p) { kavcbPolarToCart(m, p, nullptr, 2); }, "kavcbPolarToCart",
         "dst==0"},
    };
    return cases;
}

TEST(PolarChecks, ReportStatusNameAndMessageInOrder) {
    for (const CheckCase& c : checkCases()) {
        // Valid 2-element arrays, so that only the case's own defect is wrong.
        GuardedFloats samples(4), mag(2), phase(2);
        samples.fill({1.0f, 1.0f, 1.0f, 1.0f});
        mag.fill({1.0f, 1.0f});
        phase.fill({1.0f, 1.0f});
        // Must exist before the call: without it a failed check ends the process, as the exit test
        // below expects. A new object for each case keeps reports from one case out of the next.
        RecordingErrors errors;
        c.call((KavCplxFloat*)samples.data(), mag.data(), phase.data());
        // Exactly one report is expected, so a function that went on checking after its first
        // failure would not pass.
        const std::vector<Report> expected = {{kavStsBadArg, c.operation, c.message}};
        EXPECT_EQ(errors.reports(), expected) << c.why;
        // Nothing is written before a failed check returns.
        EXPECT_EQ(samples.values(), (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f})) << c.why;
        EXPECT_EQ(mag.values(), (std::vector<float>{1.0f, 1.0f})) << c.why;
        EXPECT_EQ(phase.values(), (std::vector<float>{1.0f, 1.0f})) << c.why;
        EXPECT_TRUE(samples.guardsIntact() && mag.guardsIntact() && phase.guardsIntact()) << c.why;
    }
}

using PolarChecksDeathTest = ::testing::Test;

// The DeathTest suffix makes googletest run this suite ahead of the ordinary ones, before other
// tests may have started threads.
TEST(PolarChecksDeathTest, FailedCheckExitsWithStatusOneSilently) {
    // In this style the child process starts the test program afresh and runs only this test up to
    // the checked statement, instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CheckCase& c : checkCases()) {
        KavCplxFloat samples[2] = {{1.0f, 1.0f}, {1.0f, 1.0f}};
        float mag[2] = {1.0f, 1.0f}, phase[2] = {1.0f, 1.0f};
        // The call runs in a child process, so the loop goes on after the exit. The case fails if
        // the call returns, if the status is not 1, or if anything was written to standard error,
        // which the pattern "^$" requires to be empty.
        EXPECT_EXIT(c.call(samples, mag, phase), ::testing::ExitedWithCode(1), "^$") << c.why;
    }
}

}  // namespace
