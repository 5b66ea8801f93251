// Whether a value known only to within a bound rounds to one float.
//
// The exact SSE2 paths form in double a value that the x87 unit forms at
// 64-bit precision, and both round it once to single precision. The two
// results differ from each other by at most a bound the caller derives from
// its arithmetic (a sum of the error bounds of the two evaluations against
// the exact value). If no single-precision rounding boundary lies within that
// bound of the double result, both round to the same float; the caller keeps
// the double's rounding then, and falls back to the x87 formulas otherwise.
//
// The boundaries, for a float magnitude range [2^E, 2^(E+1)) whose float
// spacing is s = 2^(E-23): in the directed modes every float is one (values
// either side of a float round to different floats); to nearest the
// midpoints between neighbouring floats are. For |value| in that range let
// f be |value| with its low 29 significand bits cleared (the float at or below
// it) and f + s the float above (2^(E+1) at the top, still exact in double).
// The nearest boundaries are then f and f + s (directed) or f + s/2 (nearest);
// every other boundary lies at least s/4 away (the spacing below 2^E is s/2).
// So with bound < s/4 — ensured by bound <= |value| * 2^-26 — the value is
// settled when its distance to those one or two boundaries exceeds the bound.
// Every distance is formed exactly: the two operands lie within a factor of
// two of each other (Sterbenz).
//
// Range: |value| in [2^-126, 2^128), the normal floats and the part above
// FLT_MAX that rounds to it or to infinity (the nearest-mode boundary above
// FLT_MAX is the overflow threshold, which the same formula gives). Below
// 2^-126 the float spacing is fixed at 2^-149 and the formula does not apply:
// not settled, unless the bound is zero. A bound of zero says both results
// are the same double, which then rounds identically in both units wherever
// it lies, zero and the subnormal range included. A NaN or infinite value is
// never settled; neither is a NaN bound.
#ifndef KAV_FRAME_ROUNDING_MARGIN_H
#define KAV_FRAME_ROUNDING_MARGIN_H

#include <emmintrin.h>

#include <cstdint>

#include "frame/kav_always_inline.h"
#include "frame/kav_fp_environment.h"

namespace kav_rounding_margin_detail {

// The low 29 of double's 52 significand bits are the ones single precision drops.
constexpr int64_t droppedBits = (int64_t(1) << 29) - 1;
constexpr int64_t halfFloatSpacing = int64_t(1) << 28;
constexpr int64_t floatSpacing = int64_t(1) << 29;
constexpr double smallestNormalFloat = 0x1p-126;
constexpr double aboveFloatRange = 0x1p128;
constexpr double largestInRange = 0x1.fffffffffffffp127;
constexpr double boundLimit = 0x1p-26;  // bound/|value| below this keeps bound < s/4

inline __m128d fromBits(__m128i bits) { return _mm_castsi128_pd(bits); }
inline __m128i toBits(__m128d value) { return _mm_castpd_si128(value); }

}  // namespace kav_rounding_margin_detail

// Per lane: all ones where every real within `bound` of `value` rounds to the
// same float under `rounding`, zero where that is not known. `bound` >= 0.
inline __m128d kavSingleRoundingSettled(__m128d value, __m128d bound, KavRounding rounding) {
    using namespace kav_rounding_margin_detail;
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), value);
    const __m128d inRange = _mm_and_pd(_mm_cmpge_pd(magnitude, _mm_set1_pd(smallestNormalFloat)),
                                       _mm_cmplt_pd(magnitude, _mm_set1_pd(aboveFloatRange)));
    const __m128d boundSmall = _mm_cmple_pd(bound, _mm_mul_pd(magnitude, _mm_set1_pd(boundLimit)));
    // Above the range the distance is not used; the largest double below it
    // stands in there, which keeps its operands numbers (an infinity's bits
    // with a float spacing added or OR-ed in read as a signalling NaN, which
    // would raise the invalid flag).
    const __m128d inside = _mm_min_pd(magnitude, _mm_set1_pd(largestInRange));
    const __m128i floor = _mm_andnot_si128(_mm_set1_epi64x(droppedBits), toBits(inside));
    __m128d distance;
    if (rounding == KavRounding::nearest) {
        const __m128d midpoint = fromBits(_mm_or_si128(floor, _mm_set1_epi64x(halfFloatSpacing)));
        distance = _mm_andnot_pd(_mm_set1_pd(-0.0), _mm_sub_pd(inside, midpoint));
    } else {
        const __m128d below = fromBits(floor);
        const __m128d above = fromBits(_mm_add_epi64(floor, _mm_set1_epi64x(floatSpacing)));
        distance = _mm_min_pd(_mm_sub_pd(inside, below), _mm_sub_pd(above, inside));
    }
    const __m128d clear = _mm_and_pd(_mm_and_pd(inRange, boundSmall), _mm_cmpgt_pd(distance, bound));
    const __m128d exact = _mm_and_pd(_mm_cmpeq_pd(bound, _mm_setzero_pd()),
                                     _mm_cmplt_pd(magnitude, _mm_set1_pd(__builtin_inf())));
    return _mm_or_pd(clear, exact);
}

inline bool kavSingleRoundingSettled(double value, double bound, KavRounding rounding) {
    return (_mm_movemask_pd(kavSingleRoundingSettled(_mm_set_sd(value), _mm_set_sd(bound), rounding)) & 1) != 0;
}

// The quick test: the same question for many values at once, on the low
// words of their doubles, when the caller has already shown that the bound
// is small against each value.
//
// Take v with |v| in [2^-126, 2^128), 2^E <= |v| < 2^(E+1), ulp(v) =
// 2^(E-52), and let D be its 29 dropped significand bits (the low 29 bits of
// its double, an integer count of ulp(v) above the float f at or below |v|).
// Within the binade the boundaries nearest v sit where D reads the pattern
// P: 2^28 to nearest (the midpoint f + s/2), 0 in the directed modes (f
// itself, or, read as 2^29, the float above). Every other boundary lies at
// least 2^27 ulp(v) from v: the next pattern in the binade is 2^29 ulps on,
// and past the binade's ends the float spacing halves (below 2^E; below
// 2^-126 it stays 2^-149, which is farther still) or doubles (above 2^(E+1);
// at the top, the overflow threshold reads as the nearest-mode pattern).
// So for a margin M <= 2^26 ulps: if D lies more than M from P, cyclically
// modulo 2^29, no boundary lies within M ulp(v) of v, and every real within
// M ulp(v) of v rounds to the float v rounds to, in v's rounding direction.
// The cyclic distance is read off ((D + P + M) mod 2^29) > 2M, in 32-bit
// integer lanes (P + M fits; the low word of a double holds D).
//
// What the caller must establish for each value v it tests:
// - |v| in [2^-126, 2^128) (so never zero, subnormal-range, infinite or NaN);
// - its bound is below M ulp(v) (as a bound of at most M 2^-53 |v| is,
//   since |v| < 2^(E+1)).
// The test itself reads only the low words, so a value that breaks either
// condition may come out clear: it settles nothing then. A value that is not
// clear may still be settled; kavSingleRoundingSettled decides those.
// M (MarginUlps) in ulps of the value's double, a constant so that the
// comparison takes an immediate vector.
template <int32_t MarginUlps>
struct KavQuickRoundingTest {
    static_assert(MarginUlps >= 1 && MarginUlps <= (1 << 26), "the margin must lie in [1, 2^26] ulps");

    explicit KavQuickRoundingTest(KavRounding rounding)
        : offset(_mm_set1_epi32((rounding == KavRounding::nearest ? 1 << 28 : 0) + MarginUlps)) {}

    // All ones in each 32-bit lane whose value's D lies within M of the
    // pattern: lanes 0 and 1 hold lanes 0 and 1 of first, lanes 2 and 3
    // those of second.
    KAV_ALWAYS_INLINE __m128i nearBoundary(__m128d first, __m128d second) const {
        return _mm_cmplt_epi32(cyclicDistance(first, second), _mm_set1_epi32(2 * MarginUlps + 1));
    }
    // The complement: all ones in the lanes whose D lies more than M from it.
    KAV_ALWAYS_INLINE __m128i clearOfBoundary(__m128d first, __m128d second) const {
        return _mm_cmpgt_epi32(cyclicDistance(first, second), _mm_set1_epi32(2 * MarginUlps));
    }

    // (D + P + M) mod 2^29 of each lane.
    KAV_ALWAYS_INLINE __m128i cyclicDistance(__m128d first, __m128d second) const {
        const __m128i low = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castpd_ps(first), _mm_castpd_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i dropped = _mm_set1_epi32(int32_t(kav_rounding_margin_detail::droppedBits));
        return _mm_and_si128(_mm_add_epi32(low, offset), dropped);
    }

    __m128i offset;
};

#endif
