// Cartesian/polar conversion: the pinned cases bit for bit, the general cases
// against an x87 model of their instruction sequence (bits) and against a
// double reference (tolerance), the reduction of phases from 2^63 up, and the
// argument checks. Everything runs under x87 precision 0x037F and 0x027F.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "kav.h"
#include "recording_handler.h"
#include "shared_library.h"
#include "test_buffers.h"
#include "frame/kav_x87.h"
#include "vector_test_data.h"
#include "x87_control.h"

namespace {

constexpr uint32_t piBits = 0x40490FDBu;  // 3.14159274
constexpr uint32_t minusPiBits = 0xC0490FDBu;
constexpr uint32_t defaultNaNBits = 0xFFC00000u;  // the x87 unit's answer to an invalid operand

// FPATAN and FSQRT as the conversion to polar uses them, on long double operands.
long double x87Arctangent(long double dividend, long double divisor) {
    long double result;
    __asm__("fpatan" : "=t"(result) : "0"(divisor), "u"(dividend) : "st(1)");
    return result;
}
long double x87Root(long double x) {
    long double result;
    __asm__("fsqrt" : "=t"(result) : "0"(x));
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
        const uint32_t exponent = random() % 248;  // biased: 0 (subnormals) to 247 (2^120)
        x = floatFromBits((random() & 0x807FFFFFu) | (exponent << 23));
    }
    return values;
}

// Random phases in (-limit, limit).
std::vector<float> phasesWithin(size_t count, float limit, uint32_t streamKey) {
    std::mt19937 random(streamKey);
    std::vector<float> values(count);
    for (float& x : values) x = ((float)(random() >> 8) * (1.0f / 8388608.0f) - 1.0f) * limit;
    return values;
}

// ---- Cartesian to polar ---------------------------------------------------

struct ToPolarCase {
    uint32_t re, im;
    uint32_t mag, phase;  // expected bits; anyNaN for "some NaN"
    const char* why;
};
constexpr uint32_t anyNaN = 0xFFFFFFFFu;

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
        for (size_t offset : {0, 4, 3}) {
            // The whole table as one vector, so that every case also follows others.
            GuardedFloats src(2 * n, offset), mag(n, offset), phase(n, offset);
            for (size_t i = 0; i < n; ++i) {
                setBitsAt(src.data(), 2 * i, cases[i].re);
                setBitsAt(src.data(), 2 * i + 1, cases[i].im);
            }
            kavcbCartToPolar((const KavCplxFloat*)src.data(), mag.data(), phase.data(), (int)n);
            for (size_t i = 0; i < n; ++i) {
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
    const std::vector<float> parts = wideRangeFloats(2 * n, 12);
    forEachX87Precision([&](uint16_t word) {
        GuardedFloats src(2 * n), mag(n), phase(n);
        src.fill(parts);
        kavcbCartToPolar((const KavCplxFloat*)src.data(), mag.data(), phase.data(), (int)n);
        double worstMag = 0, worstPhase = 0;
        for (size_t i = 0; i < n; ++i) {
            const float re = parts[2 * i], im = parts[2 * i + 1];
            const long double re2 = (long double)re * re, im2 = (long double)im * im;
            const float modelMag = (float)x87Root(re2 + im2);
            const float modelPhase = (float)x87Arctangent(im, re);
            ASSERT_EQ(mag.bits(i), floatBits(modelMag)) << re << ", " << im << " cw " << std::hex << word;
            ASSERT_EQ(phase.bits(i), floatBits(modelPhase)) << re << ", " << im << " cw " << std::hex << word;
            worstMag =
                std::max(worstMag, ulpsApart(mag.get(i), std::sqrt((double)re * re + (double)im * im)));
            worstPhase = std::max(worstPhase, ulpsApart(phase.get(i), std::atan2((double)im, (double)re)));
        }
        EXPECT_LE(worstMag, 1.0) << "cw " << std::hex << word;
        EXPECT_LE(worstPhase, 1.0) << "cw " << std::hex << word;
        EXPECT_TRUE(mag.guardsIntact() && phase.guardsIntact());
    });
}

// ---- Polar to Cartesian ---------------------------------------------------

struct ToCartCase {
    uint32_t mag, phase;
    uint32_t re, im;  // expected bits
    const char* why;
};

TEST(PolarToCart, PinnedCasesBitForBit) {
    const std::vector<ToCartCase> cases = {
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
            const float modelRe = (float)(x87Cosine(p) * m), modelIm = (float)(x87Sine(p) * m);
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
        uint32_t phase;
        double cosine, sine;
        const char* why;
    };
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
        EXPECT_EQ(floatBits(dst.re), floatBits((float)(x87Cosine(phase[0]) * mag[0]))) << std::hex << word;
        EXPECT_EQ(floatBits(dst.im), floatBits((float)(x87Sine(phase[0]) * mag[0]))) << std::hex << word;
        EXPECT_LT(std::fabs(dst.re), 1.5f);
    });
}

// Through the shared library, as an application calls them: (3, 4) there and back.
TEST(PolarSharedLibrary, RoundTrip) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto toPolar = library.function<void(const KavCplxFloat*, float*, float*, int)>("kavcbCartToPolar");
    auto toCart = library.function<void(const float*, const float*, KavCplxFloat*, int)>("kavcbPolarToCart");
    ASSERT_TRUE(toPolar && toCart);
    forEachX87Precision([&](uint16_t word) {
        const KavCplxFloat src[2] = {{3.0f, 4.0f}, {-2.0f, -0.0f}};
        float mag[2], phase[2];
        toPolar(src, mag, phase, 2);
        EXPECT_EQ(mag[0], 5.0f);
        EXPECT_EQ(floatBits(phase[0]), floatBits(0.9272952f));
        EXPECT_EQ(mag[1], 2.0f);
        EXPECT_EQ(floatBits(phase[1]), piBits);
        KavCplxFloat back[2];
        toCart(mag, phase, back, 2);
        EXPECT_NEAR(back[0].re, 3.0f, 5e-7) << std::hex << word;
        EXPECT_NEAR(back[0].im, 4.0f, 5e-7) << std::hex << word;
        EXPECT_EQ(back[1].re, -2.0f);
        EXPECT_EQ(floatBits(back[1].im), floatBits(-1.7484555e-7f));
    });
}

// ---- Argument checks ------------------------------------------------------

struct CheckCase {
    const char* why;
    std::function<void(KavCplxFloat* samples, float* mag, float* phase)> call;
    const char* operation;
    const char* message;
};

const std::vector<CheckCase>& checkCases() {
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
        RecordingErrors errors;
        c.call((KavCplxFloat*)samples.data(), mag.data(), phase.data());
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

TEST(PolarChecksDeathTest, FailedCheckExitsWithStatusOneSilently) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CheckCase& c : checkCases()) {
        KavCplxFloat samples[2] = {{1.0f, 1.0f}, {1.0f, 1.0f}};
        float mag[2] = {1.0f, 1.0f}, phase[2] = {1.0f, 1.0f};
        EXPECT_EXIT(c.call(samples, mag, phase), ::testing::ExitedWithCode(1), "^$") << c.why;
    }
}

}  // namespace
