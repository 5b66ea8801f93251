// Kernels of the Cartesian/polar conversion. Every element is computed on the
// x87 register stack, at the precision the caller's x87 control word selects
// and with the unit's extended exponent range, and rounded to single precision
// once, by the store that writes it. Each asm block leaves the stack empty.
#include "polar_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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
    const long double c = x87Cosine(reduced.angle), s = x87Sine(reduced.angle);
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

}  // namespace

void cartesianToPolar(const KavCplxFloat* src, float* mag, float* phase, int count) {
    for (int i = 0; i < count; ++i) {
        const FloatBytes &re = floatAt(src, 2 * i), &im = floatAt(src, 2 * i + 1);
        if (comparesEqualToZero(loadBits(im)))
            writeRealAxisCase(loadBits(re), floatAt(mag, i), floatAt(phase, i));
        else
            writeMagnitudeAndPhase(re, im, floatAt(mag, i), floatAt(phase, i));
    }
}

void polarToCartesian(const float* mag, const float* phase, KavCplxFloat* dst, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t phaseBits = loadBits(floatAt(phase, i));
        const uint32_t phaseMagnitude = phaseBits & ~signBit;
        FloatBytes &re = floatAt(dst, 2 * i), &im = floatAt(dst, 2 * i + 1);
        if (phaseMagnitude >= unreducedPhaseBits && phaseMagnitude < infinityBits)
            writeRotatedLargePhase(loadFloat(floatAt(mag, i)), phaseBits, re, im);
        else
            writeRotated(floatAt(mag, i), floatAt(phase, i), re, im);
    }
}
