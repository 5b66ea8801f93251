// Kernels of the Cartesian/polar conversion. Every result is the one the x87
// sequence gives: computed on the x87 register stack, at the precision the
// caller's x87 control word selects and with the unit's extended exponent
// range, and rounded to single precision once, by the store that writes it.
// Each asm block leaves the stack empty. Where the caller's settings allow,
// an SSE2 double evaluation with a proven error bound stands in for the
// instructions, element by element, wherever that bound shows it rounds to
// the same float (the SSE2 path, below); the rest still runs the instructions.
#include "vector/kav_vector_polar.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "frame/kav_always_inline.h"
#include "frame/kav_fp_environment.h"
#include "frame/kav_rounding_margin.h"
#include "frame/kav_x87.h"

namespace {

constexpr uint32_t signBit = 0x80000000u;
constexpr uint32_t infinityBits = 0x7F800000u;
constexpr uint32_t piBits = 0x40490FDBu;  // 3.14159274, the single nearest to pi (just above it)

// From 2^63 on, FSIN and FCOS leave their operand unchanged and set C2 instead
// of reducing it, which would pass the phase itself off as a sine.
constexpr uint32_t unreducedPhaseBits = 0x5F000000u;  // 2^63

// The four bytes of a float at any address. The arrays need no alignment, so
// the kernels reach their floats through this byte-aligned type (also as asm
// memory operands), never through a float lvalue.
struct FloatBytes {
    unsigned char bytes[4];
};

const FloatBytes& floatAt(const void* array, int index) {
    return reinterpret_cast<const FloatBytes*>(array)[index];
}
FloatBytes& floatAt(void* array, int index) { return reinterpret_cast<FloatBytes*>(array)[index]; }

uint32_t loadBits(const FloatBytes& at) {
    uint32_t bits;
    std::memcpy(&bits, at.bytes, sizeof bits);
    return bits;
}
void storeBits(FloatBytes& at, uint32_t bits) { std::memcpy(at.bytes, &bits, sizeof bits); }

float loadFloat(const FloatBytes& at) {
    float value;
    std::memcpy(&value, at.bytes, sizeof value);
    return value;
}
void storeFloat(FloatBytes& at, float value) { std::memcpy(at.bytes, &value, sizeof value); }

// What the x87 comparison with 0.0 reports as equal: +-0.0, and every NaN
// (unordered counts as equal). Subnormals are not zero on the x87 unit,
// whatever the SSE denormal settings, and are not zero here either.
bool comparesEqualToZero(uint32_t bits) {
    const uint32_t magnitude = bits & ~signBit;
    return magnitude == 0 || magnitude > infinityBits;
}

// The general case: squares, sum and root held on the x87 stack (its exponent
// range keeps re^2 + im^2 from overflowing or underflowing for any pair of
// floats), and FPATAN with im as dividend and re as divisor, which takes the
// quadrant from both signs.
void writeMagnitudeAndPhase(const FloatBytes& re, const FloatBytes& im, FloatBytes& mag, FloatBytes& phase) {
    __asm__(
        "flds %[re]\n\t"
        "fmuls %[re]\n\t"
        "flds %[im]\n\t"
        "fmuls %[im]\n\t"
        "faddp\n\t"
        "fsqrt\n\t"
        "fstps %[mag]\n\t"
        "flds %[im]\n\t"
        "flds %[re]\n\t"
        "fpatan\n\t"
        "fstps %[phase]"
        : [mag] "=m"(mag), [phase] "=m"(phase)
        : [re] "m"(re), [im] "m"(im)
        : "st", "st(1)");
}

// An imaginary part that compares equal to zero (+-0.0 or NaN; its sign plays
// no part): the real part decides by the same comparison. A negative real
// part gives +pi, never -pi, and its negation as the magnitude; a positive
// one is copied unchanged with phase +0.0; +-0.0 and NaN give +0.0 twice.
void writeRealAxisCase(uint32_t reBits, FloatBytes& mag, FloatBytes& phase) {
    if (comparesEqualToZero(reBits)) {
        storeBits(mag, 0);
        storeBits(phase, 0);
    } else if (reBits & signBit) {
        storeBits(mag, reBits & ~signBit);
        storeBits(phase, piBits);
    } else {
        storeBits(mag, reBits);
        storeBits(phase, 0);
    }
}

// (re, im) = mag * (cos phase, sin phase): FCOS and FSIN, each product formed on
// the stack and rounded once. For |phase| < 2^63 the instructions reduce the
// phase themselves; infinities and NaNs give what they give (the invalid
// operand's default NaN, or the quiet form of the NaN).
void writeRotated(const FloatBytes& mag, const FloatBytes& phase, FloatBytes& re, FloatBytes& im) {
    __asm__(
        "flds %[phase]\n\t"
        "fld %%st(0)\n\t"
        "fcos\n\t"
        "fmuls %[mag]\n\t"
        "fstps %[re]\n\t"
        "fsin\n\t"
        "fmuls %[mag]\n\t"
        "fstps %[im]"
        : [re] "=m"(re), [im] "=m"(im)
        : [mag] "m"(mag), [phase] "m"(phase)
        : "st", "st(1)");
}

// Bits 1 to 320 of the binary expansion of 2/pi, most significant first.
constexpr uint32_t twoOverPiWords[] = {0xA2F9836Eu, 0x4E441529u, 0xFC2757D1u, 0xF534DDC0u, 0xDB629599u,
                                       0x3C439041u, 0xFE5163ABu, 0xDEBBC561u, 0xB7246E3Au, 0x424DD2E0u};

// The 32 bits of 2/pi that start at 0-based bit index `first` (bit 0 is the
// first bit after the binary point).
uint32_t twoOverPiBitsFrom(int first) {
    const int word = first / 32, shift = first % 32;
    if (shift == 0) return twoOverPiWords[word];
    return (twoOverPiWords[word] << shift) | (twoOverPiWords[word + 1] >> (32 - shift));
}

// phase = quadrant * pi/2 + angle modulo 2 pi, with |angle| <= pi/4.
struct ReducedPhase {
    unsigned quadrant;
    long double angle;
};

// Reduces a finite phase of magnitude 2^63 or more exactly as a mathematical
// number (the Payne-Hanek method): |phase| = m * 2^e with a 24-bit integer m
// and 40 <= e <= 104, so |phase| * 2/pi = m * sum of b_k 2^(e-k) over the bits
// b_k of 2/pi. Bits k <= e-2 add whole multiples of four quadrants and drop
// out; the 128 bits from k = e-1 on give the quadrant (the product's top two
// bits) and 126 bits of its fraction; the bits after them add less than
// 2^-103 of a quadrant. No float of this range comes nearer to a multiple of
// pi/2 than 2^-29.9 of a quadrant (0x6F79BE45, found by trying them all), so
// the fraction keeps at least 96 significant bits, more than a long double holds.
ReducedPhase reduceLargePhase(uint32_t magnitudeBits) {
    const uint32_t m = (magnitudeBits & 0x007FFFFFu) | 0x00800000u;
    const int e = (int)(magnitudeBits >> 23) - 150;
    uint32_t product[4];  // m times the 128-bit window, modulo 2^128; [0] most significant
    uint64_t carry = 0;
    for (int j = 3; j >= 0; --j) {
        const uint64_t partial = (uint64_t)m * twoOverPiBitsFrom(e - 2 + 32 * j) + carry;
        product[j] = (uint32_t)partial;
        carry = partial >> 32;
    }
    ReducedPhase reduced;
    reduced.quadrant = product[0] >> 30;
    // The fraction F / 2^126 of a quadrant, as high (62 bits) and low words.
    uint64_t high = (((uint64_t)product[0] << 32) | product[1]) & 0x3FFFFFFFFFFFFFFFull;
    uint64_t low = ((uint64_t)product[2] << 32) | product[3];
    const bool pastHalf = (high >> 61) != 0;
    if (pastHalf) {  // nearer the next quadrant: F becomes 2^126 - F, the angle negative
        ++reduced.quadrant;
        low = ~low + 1;
        high = (~high + (low == 0 ? 1 : 0)) & 0x3FFFFFFFFFFFFFFFull;
    }
    if (high == 0 && low == 0) {  // unreachable for floats; kept so the shifts below are defined
        reduced.angle = 0.0L;
        return reduced;
    }
    // The 64 leading bits of F from its leading one: F ~ leading * 2^(64 - shift).
    const int shift = high != 0 ? __builtin_clzll(high) : 64 + __builtin_clzll(low);
    uint64_t leading;
    if (shift == 0)
        leading = high;
    else if (shift < 64)
        leading = (high << shift) | (low >> (64 - shift));
    else
        leading = low << (shift - 64);
    const long double halfPi = 1.57079632679489661923132169163975144L;
    const long double quadrantFraction = std::ldexp((long double)leading, -62 - shift);
    reduced.angle = (pastHalf ? -quadrantFraction : quadrantFraction) * halfPi;
    return reduced;
}

// (re, im) = mag * (cos phase, sin phase) for a finite phase of magnitude 2^63 or
// more: FCOS and FSIN of the reduced angle (well inside their range), placed
// in the phase's quadrant by exact sign changes and swaps, each multiplied by
// the magnitude on the stack and rounded once.
void writeRotatedLargePhase(float mag, uint32_t phaseBits, FloatBytes& re, FloatBytes& im) {
    const ReducedPhase reduced = reduceLargePhase(phaseBits & ~signBit);
    const long double c = kavX87Cosine(reduced.angle), s = kavX87Sine(reduced.angle);
    long double cosine, sine;
    switch (reduced.quadrant & 3) {
        case 0:
            cosine = c, sine = s;
            break;
        case 1:
            cosine = -s, sine = c;
            break;
        case 2:
            cosine = -c, sine = -s;
            break;
        default:
            cosine = s, sine = -c;
            break;
    }
    if (phaseBits & signBit) sine = -sine;
    storeFloat(re, (float)(cosine * mag));
    storeFloat(im, (float)(sine * mag));
}

// The element on the instruction path, special cases included: what the
// library computes where the SSE2 path does not stand in for it.
void toPolarByInstructions(const KavCplxFloat* src, float* mag, float* phase, int i) {
    const FloatBytes &re = floatAt(src, 2 * i), &im = floatAt(src, 2 * i + 1);
    if (comparesEqualToZero(loadBits(im)))
        writeRealAxisCase(loadBits(re), floatAt(mag, i), floatAt(phase, i));
    else
        writeMagnitudeAndPhase(re, im, floatAt(mag, i), floatAt(phase, i));
}

void toCartesianByInstructions(const float* mag, const float* phase, KavCplxFloat* dst, int i) {
    const uint32_t phaseBits = loadBits(floatAt(phase, i));
    const uint32_t phaseMagnitude = phaseBits & ~signBit;
    FloatBytes &re = floatAt(dst, 2 * i), &im = floatAt(dst, 2 * i + 1);
    if (phaseMagnitude >= unreducedPhaseBits && phaseMagnitude < infinityBits)
        writeRotatedLargePhase(loadFloat(floatAt(mag, i)), phaseBits, re, im);
    else
        writeRotated(floatAt(mag, i), floatAt(phase, i), re, im);
}

// ---- The SSE2 double path ---------------------------------------------------
//
// Two elements at a time in double, each result rounded to single only where
// kavSingleRoundingSettled says that every value within its error bound rounds
// to one float: then the instructions' result, which lies within that bound
// too, rounds to the same float. Every other element goes to the instruction
// path above. The bounds below are sums of the double evaluation's error and
// the instructions' documented error, each taken with a margin of at least
// eight; u = 2^-52 is the relative error of one double operation in any
// rounding mode (directed modes err by up to a whole ulp). The approximation
// errors of the polynomials are derived in polar_polynomial_bounds.py
// (tests/vector), which also prints their coefficients.
//
// The path runs only where kavFpEnvironment says SSE2 may stand in for the
// x87 unit (the same rounding in both units, nothing flushed, every exception
// masked) and the x87 precision is 53 or 64 bits; otherwise the whole vector
// takes the instructions.

// Magnitude. At 53-bit precision every step gives the same bits in both units:
// the squares of floats are exact, and their sum (2^-298 at the least, 2^257 at
// the most) lies in double's normal range, where the x87 unit's extra exponent
// bits change nothing, so the sum and FSQRT round as the SSE2 ones do. Bound 0.
// At 64 bits the x87 sum and root err by 1.5 * 2^-63 and the double ones by
// 1.5u = 2^-51.4 of the magnitude: bound 2^-50 of it.
constexpr double magnitudeBound64 = 0x1p-50;

// Phase. The double arctangent errs by at most 2^-46.4 of its result (below);
// FPATAN by less than 1.5 ulp of its 64-bit result in any rounding mode
// (2^-62.4 relative; the precision control does not apply to it): bound 2^-43
// of the phase.
constexpr double phaseBound = 0x1p-43;

// Cosine and sine of phases of magnitude at most 4 pi_f, the only ones the
// SSE2 path takes. The double evaluation errs by at most 2^-46 of each part
// (below). FCOS and FSIN return within 1.5 ulp (2^-62.4) of the function of
// the phase reduced with the processor's own approximation of pi, which is
// 66 bits on Intel processors and 68 on AMD ones; with one of at least 64 bits
// (|pi - approximation| <= 2^-63) the reduced phase differs from the exact one
// by at most k 2^-64 for the quadrant count k <= 1.28 |phase|, so each part
// by at most |mag| |phase| 2^-63.6. The product with the magnitude adds one
// rounding of 2^-52 at 53-bit precision. Bound: 2^-43 of the part plus
// 2^-62 |mag| |phase|. Below |phase| = pi/4 the instructions do not reduce
// at all, and the second term only adds margin.
constexpr double rotationBound = 0x1p-43;
constexpr double rotationBoundPerRadian = 0x1p-62;
constexpr double fastPhaseLimit = 12.566370964050293;  // 4 pi_f = 0x41490FDB, exactly

// atan(b) = b Q(b^2) for |b| <= tan(pi/8) (up to 1.0001 times that), with
// |Q - atan(b)/b| <= 2^-49.6 of it; Q's evaluation errs by 2^-46.9 of it.
constexpr double arctangentCoefficients[] = {
    0.999999999999999, -0.33333333333221343, 0.1999999997837687, -0.14285712660659053,
    0.11111048820585145, -0.09089529357362555, 0.07673529098467827, -0.06505944155503311,
    0.050246342455960435, -0.02531472973194233};

// sin r = r S(r^2) and cos r = C(r^2) for |r| <= 0.786 (pi/4 = 0.7854): the
// Taylor series to r^15 and r^14, whose remainders (alternating, decreasing
// terms) are below 2^-53.6 and 2^-49.3 of the functions there; S's and C's
// evaluations err by 2^-47.1 and 2^-46.5.
constexpr double sineCoefficients[] = {1.0,
                                       -1.0 / 6,
                                       1.0 / 120,
                                       -1.0 / 5040,
                                       1.0 / 362880,
                                       -1.0 / 39916800,
                                       1.0 / 6227020800,
                                       -1.0 / 1307674368000};
constexpr double cosineCoefficients[] = {1.0,
                                         -1.0 / 2,
                                         1.0 / 24,
                                         -1.0 / 720,
                                         1.0 / 40320,
                                         -1.0 / 3628800,
                                         1.0 / 479001600,
                                         -1.0 / 87178291200};

// Every constant of the SSE2 path as an aligned pair, read through a pointer
// the compiler cannot see through (launderedConstants): each use is then one
// load, often a memory operand, where the compiler would rebuild each pair
// from a scalar with a shuffle in every iteration.
struct Pair {
    alignas(16) double lanes[2];
};

constexpr Pair pair(double x) { return {{x, x}}; }

template <size_t n>
constexpr std::array<Pair, n> pairs(const double (&values)[n]) {
    std::array<Pair, n> result{};
    for (size_t j = 0; j < n; ++j) result[j] = pair(values[j]);
    return result;
}

struct FastConstants {
    std::array<Pair, 10> arctangent = pairs(arctangentCoefficients);
    std::array<Pair, 8> sine = pairs(sineCoefficients), cosine = pairs(cosineCoefficients);
    Pair tanPiOver8 = pair(0.41421356237309503), piOver4 = pair(0.7853981633974483);
    Pair piOver2 = pair(1.5707963267948966), pi = pair(3.141592653589793);
    // pi/2 = quarterTurnHigh + quarterTurnLow + 2^-103: the high part keeps 48
    // significant bits, so k times it is exact for |k| <= 8, and so is the
    // phase minus that (a multiple of 2^-47 below 1 in magnitude).
    Pair twoOverPi = pair(0.6366197723675814), half = pair(0.5);
    Pair quarterTurnHigh = pair(1.5707963267948912), quarterTurnLow = pair(5.390302858158119e-15);
    Pair signBit = pair(-0.0), infinity = pair(__builtin_inf()), phaseLimit = pair(fastPhaseLimit);
};

constexpr FastConstants fastConstants{};

const FastConstants& launderedConstants() {
    const FastConstants* constants = &fastConstants;
    __asm__(""
            : "+r"(constants));
    return *constants;
}

inline __m128d load(const Pair& value) { return _mm_load_pd(value.lanes); }

// Polynomials in s by Estrin's scheme: pairs c_2j + c_2j+1 s, then pairs of
// those with s^2, s^4, s^8: a dependency chain of log2(n) steps instead of
// Horner's n, so that more elements are in flight at once. Each term c_j s^j
// passes through at most 3n roundings (those of s itself included), the
// count the evaluation errors above are bounded with.
inline __m128d linear(const Pair* c, __m128d s) { return _mm_add_pd(load(c[0]), _mm_mul_pd(load(c[1]), s)); }

inline __m128d estrin8(const std::array<Pair, 8>& c, __m128d s) {
    const __m128d s2 = _mm_mul_pd(s, s), s4 = _mm_mul_pd(s2, s2);
    const __m128d low = _mm_add_pd(linear(&c[0], s), _mm_mul_pd(linear(&c[2], s), s2));
    const __m128d high = _mm_add_pd(linear(&c[4], s), _mm_mul_pd(linear(&c[6], s), s2));
    return _mm_add_pd(low, _mm_mul_pd(high, s4));
}

inline __m128d estrin10(const std::array<Pair, 10>& c, __m128d s) {
    const __m128d s2 = _mm_mul_pd(s, s), s4 = _mm_mul_pd(s2, s2), s8 = _mm_mul_pd(s4, s4);
    const __m128d low = _mm_add_pd(linear(&c[0], s), _mm_mul_pd(linear(&c[2], s), s2));
    const __m128d high = _mm_add_pd(linear(&c[4], s), _mm_mul_pd(linear(&c[6], s), s2));
    return _mm_add_pd(_mm_add_pd(low, _mm_mul_pd(high, s4)), _mm_mul_pd(linear(&c[8], s), s8));
}

inline __m128d select(__m128d mask, __m128d ifSet, __m128d ifClear) {
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}

inline __m128d absolute(const FastConstants& c, __m128d x) { return _mm_andnot_pd(load(c.signBit), x); }

// atan2(im, re) for finite re and finite, non-zero im. With the smaller part
// over the larger one, a = small/big in [0, 1]: atan a = b Q(b^2) with b = a up
// to tan(pi/8), and pi/4 + b Q(b^2) with b = (small - big)/(small + big) above
// it (both sums exact in double: the two floats lie within a factor of 2.5).
// b carries one rounding (u, and atan(b) no more than that), b Q one more;
// then pi/4 + (b Q), pi/2 - (...) where |im| > |re|, and pi - (...) where
// re < 0, each at least as large as what it is formed from and each costing
// at most 1.5u: 2^-49.6 + 2^-46.9 + 5.5u < 2^-46.4 of the phase.
KAV_ALWAYS_INLINE __m128d arctangent(const FastConstants& c, __m128d re, __m128d im) {
    const __m128d reMagnitude = absolute(c, re), imMagnitude = absolute(c, im);
    const __m128d big = _mm_max_pd(reMagnitude, imMagnitude), small = _mm_min_pd(reMagnitude, imMagnitude);
    const __m128d upper = _mm_cmpgt_pd(small, _mm_mul_pd(big, load(c.tanPiOver8)));
    const __m128d b = _mm_div_pd(select(upper, _mm_sub_pd(small, big), small),
                                 select(upper, _mm_add_pd(small, big), big));
    const __m128d atanB = _mm_mul_pd(b, estrin10(c.arctangent, _mm_mul_pd(b, b)));
    __m128d angle = select(upper, _mm_add_pd(load(c.piOver4), atanB), atanB);
    angle = select(_mm_cmpgt_pd(imMagnitude, reMagnitude), _mm_sub_pd(load(c.piOver2), angle), angle);
    angle = select(_mm_cmplt_pd(re, _mm_setzero_pd()), _mm_sub_pd(load(c.pi), angle), angle);
    return _mm_or_pd(angle, _mm_and_pd(im, load(c.signBit)));
}

struct CosineAndSine {
    __m128d cosine, sine;
};

// For |phase| <= 4 pi_f: k = the nearest integer to phase 2/pi (at most half a
// quadrant off under any rounding), r = phase - k pi/2 with an error of u |r|
// plus 2^-97, and the parts placed by k mod 4 (exact sign changes and swaps).
// No float phase from pi/4 to 4 pi_f lies nearer than 2^-26.3 to a multiple
// of pi/2, so the 2^-97 is below 2^-70 of r, and the parts err by at most the
// remainders and evaluation errors above, the reduced phase's error (u of
// sin r, 0.8u of cos r) and the product r S (u): below 2^-46.1 of each part,
// and 2^-46 with the product with the magnitude.
KAV_ALWAYS_INLINE CosineAndSine cosineAndSine(const FastConstants& c, __m128d phase) {
    const __m128d scaled = _mm_mul_pd(phase, load(c.twoOverPi));
    const __m128d half = _mm_or_pd(load(c.half), _mm_and_pd(scaled, load(c.signBit)));
    const __m128i quadrants = _mm_cvttpd_epi32(_mm_add_pd(scaled, half));  // k in the low two lanes
    const __m128d k = _mm_cvtepi32_pd(quadrants);
    const __m128d r = _mm_sub_pd(_mm_sub_pd(phase, _mm_mul_pd(k, load(c.quarterTurnHigh))),
                                 _mm_mul_pd(k, load(c.quarterTurnLow)));
    const __m128d s = _mm_mul_pd(r, r);
    const __m128d sineR = _mm_mul_pd(r, estrin8(c.sine, s));  // keeps the sign of a zero r
    const __m128d cosineR = estrin8(c.cosine, s);
    // Per lane: bit 0 of k swaps the two, bit 1 of k + 1 negates the cosine,
    // bit 1 of k the sine; shifted to bit 63 of each 64-bit lane.
    const __m128i k64 = _mm_shuffle_epi32(quadrants, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128d swap = _mm_castsi128_pd(_mm_srai_epi32(_mm_slli_epi32(k64, 31), 31));
    const __m128d cosineSign = _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi32(k64, _mm_set1_epi32(1)), 62));
    const __m128d sineSign = _mm_castsi128_pd(_mm_slli_epi64(k64, 62));
    const __m128d cosine = select(swap, sineR, cosineR), sine = select(swap, cosineR, sineR);
    return {_mm_xor_pd(cosine, _mm_and_pd(cosineSign, load(c.signBit))),
            _mm_xor_pd(sine, _mm_and_pd(sineSign, load(c.signBit)))};
}

// Two floats at any byte address, widened to double, and two doubles
// narrowed (in the caller's rounding mode) and stored.
__m128d loadTwoFloats(const void* at) { return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadu_si64(at))); }
void storeTwoFloats(void* at, __m128d values) { _mm_storeu_si64(at, _mm_castps_si128(_mm_cvtpd_ps(values))); }

// The settings of one call: may the SSE2 path run, and with which bounds.
struct FastPath {
    bool enabled;
    KavRounding rounding;
    double magnitudeRelative;  // 0 where the double magnitude is the x87 one
    double phaseRelative, partRelative, partPerRadian;

    static FastPath forThisCall(const KavVectorPolarOptions& options) {
        const KavFpEnvironment environment = KavFpEnvironment::read();
        const bool precision64 = environment.x87Precision64();
        const double scale = options.boundScale;
        return {!options.instructionsOnly && environment.sse2MayStandInForX87() &&
                    (precision64 || environment.x87Precision53()),
                environment.rounding(), precision64 ? magnitudeBound64 * scale : 0.0, phaseBound * scale,
                rotationBound * scale, rotationBoundPerRadian * scale};
    }
};

void countFallback(const KavVectorPolarOptions& options) {
    if (options.fallbacks) ++*options.fallbacks;
}

// Elements first and first + 1 (or first alone, `two` false) of the
// Cartesian input: the SSE2 results where both of an element's results are
// settled, the instructions' otherwise.
KAV_ALWAYS_INLINE void toPolarPair(const FastPath& path, const FastConstants& c, const KavCplxFloat* src, float* mag,
                                   float* phase, int first, bool two, const KavVectorPolarOptions& options) {
    const float* in = reinterpret_cast<const float*>(floatAt(src, 2 * first).bytes);     // only for unaligned loads
    const __m128 parts = two ? _mm_loadu_ps(in) : _mm_castsi128_ps(_mm_loadu_si64(in));  // re0 im0 re1 im1
    const __m128d re = _mm_cvtps_pd(_mm_shuffle_ps(parts, parts, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128d im = _mm_cvtps_pd(_mm_shuffle_ps(parts, parts, _MM_SHUFFLE(3, 1, 3, 1)));
    // The general case with finite parts; the real-axis cases, infinities and
    // NaNs take the instructions.
    const __m128d infinity = load(c.infinity);
    const __m128d imMagnitude = absolute(c, im);
    const __m128d general = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(imMagnitude, _mm_setzero_pd()),
                                                  _mm_cmplt_pd(imMagnitude, infinity)),
                                       _mm_cmplt_pd(absolute(c, re), infinity));
    const __m128d magnitude = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im)));
    const __m128d angle = arctangent(c, re, im);
    const __m128d settled = _mm_and_pd(
        general,
        _mm_and_pd(kavSingleRoundingSettled(magnitude, _mm_mul_pd(magnitude, _mm_set1_pd(path.magnitudeRelative)),
                                            path.rounding),
                   kavSingleRoundingSettled(angle, _mm_mul_pd(absolute(c, angle), _mm_set1_pd(path.phaseRelative)),
                                            path.rounding)));
    const int lanes = two ? 3 : 1, settledLanes = _mm_movemask_pd(settled) & lanes;
    if (settledLanes == 3) {
        storeTwoFloats(mag + first, magnitude);
        storeTwoFloats(phase + first, angle);
        return;
    }
    float magnitudes[2], angles[2];
    storeTwoFloats(magnitudes, magnitude);
    storeTwoFloats(angles, angle);
    for (int lane = 0; lane < (two ? 2 : 1); ++lane) {
        if (settledLanes & (1 << lane)) {
            storeFloat(floatAt(mag, first + lane), magnitudes[lane]);
            storeFloat(floatAt(phase, first + lane), angles[lane]);
        } else {
            toPolarByInstructions(src, mag, phase, first + lane);
            countFallback(options);
        }
    }
}

KAV_ALWAYS_INLINE void toCartesianPair(const FastPath& path, const FastConstants& c, const float* mag,
                                       const float* phase,
                                       KavCplxFloat* dst, int first, bool two, const KavVectorPolarOptions& options) {
    const __m128d m = two ? loadTwoFloats(mag + first) : _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadu_si32(mag + first)));
    const __m128d x =
        two ? loadTwoFloats(phase + first) : _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadu_si32(phase + first)));
    const __m128d phaseMagnitude = absolute(c, x);
    const __m128d inRange = _mm_and_pd(_mm_cmple_pd(phaseMagnitude, load(c.phaseLimit)),
                                       _mm_cmplt_pd(absolute(c, m), load(c.infinity)));
    const CosineAndSine parts = cosineAndSine(c, _mm_and_pd(x, inRange));  // out-of-range lanes: phase 0
    const __m128d re = _mm_mul_pd(parts.cosine, m), im = _mm_mul_pd(parts.sine, m);
    const __m128d reductionBound =
        _mm_mul_pd(_mm_mul_pd(absolute(c, m), phaseMagnitude), _mm_set1_pd(path.partPerRadian));
    const __m128d relative = _mm_set1_pd(path.partRelative);
    const __m128d settled = _mm_and_pd(
        inRange,
        _mm_and_pd(kavSingleRoundingSettled(re, _mm_add_pd(_mm_mul_pd(absolute(c, re), relative), reductionBound),
                                            path.rounding),
                   kavSingleRoundingSettled(im, _mm_add_pd(_mm_mul_pd(absolute(c, im), relative), reductionBound),
                                            path.rounding)));
    const int lanes = two ? 3 : 1, settledLanes = _mm_movemask_pd(settled) & lanes;
    const __m128 reIm01 = _mm_movelh_ps(_mm_cvtpd_ps(re), _mm_cvtpd_ps(im));  // re0 re1 im0 im1
    const __m128 interleaved = _mm_shuffle_ps(reIm01, reIm01, _MM_SHUFFLE(3, 1, 2, 0));
    if (settledLanes == 3) {
        _mm_storeu_ps(reinterpret_cast<float*>(floatAt(dst, 2 * first).bytes), interleaved);
        return;
    }
    float parts01[4];
    _mm_storeu_ps(parts01, interleaved);
    for (int lane = 0; lane < (two ? 2 : 1); ++lane) {
        if (settledLanes & (1 << lane)) {
            storeFloat(floatAt(dst, 2 * (first + lane)), parts01[2 * lane]);
            storeFloat(floatAt(dst, 2 * (first + lane) + 1), parts01[2 * lane + 1]);
        } else {
            toCartesianByInstructions(mag, phase, dst, first + lane);
            countFallback(options);
        }
    }
}

// The element loop of both kernels: `pairAt(first, two)` on two elements at
// a time (and one at the end of an odd count) where the SSE2 path may run,
// `byInstructions(i)` on every element where it may not.
template <class ByInstructions, class PairAt>
void walkInPairs(const FastPath& path, int count, ByInstructions byInstructions, PairAt pairAt) {
    if (!path.enabled) {
        for (int i = 0; i < count; ++i) byInstructions(i);
        return;
    }
    int i = 0;
    for (; i + 2 <= count; i += 2) pairAt(i, true);
    if (i < count) pairAt(i, false);
}

}  // namespace

void kavVectorCartToPolar(const KavCplxFloat* src, float* mag, float* phase, int count,
                          const KavVectorPolarOptions& options) {
    const FastPath path = FastPath::forThisCall(options);
    const FastConstants& constants = launderedConstants();
    walkInPairs(
        path, count, [&](int i) { toPolarByInstructions(src, mag, phase, i); },
        [&](int first, bool two) { toPolarPair(path, constants, src, mag, phase, first, two, options); });
}

void kavVectorPolarToCart(const float* mag, const float* phase, KavCplxFloat* dst, int count,
                          const KavVectorPolarOptions& options) {
    const FastPath path = FastPath::forThisCall(options);
    const FastConstants& constants = launderedConstants();
    walkInPairs(
        path, count, [&](int i) { toCartesianByInstructions(mag, phase, dst, i); },
        [&](int first, bool two) { toCartesianPair(path, constants, mag, phase, dst, first, two, options); });
}
