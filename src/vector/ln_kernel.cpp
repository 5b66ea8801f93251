// Natural logarithm kernel.
//
// Group path (four elements, SSE): x = y * 2^k with y in [sqrt(2)/2, sqrt(2)),
// s = (y - 1)/(y + 1) through the RCPPS estimate refined by one Newton step,
// ln x = k ln 2 + s p(s^2), p a short odd-series polynomial. Elements with the
// sign bit set give the NaN FFC00000 and +0.0 gives -inf; every other pattern
// (+inf, positive NaNs and subnormals included) goes through the formula with
// its exponent field read as that of a normal number.
//
// Scalar path (at most three elements, x87): FYL2X with the unit's own ln 2
// as multiplier at the caller's x87 precision, rounded once to single by the
// store. Its rules differ from the group path for -0.0 (-inf), +inf (+inf),
// NaNs (kept, quietened) and subnormals (their true logarithm).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/kav_always_inline.h"
#include "vector/kav_vector_ln.h"

namespace {

// Single-precision constants of the group path, as bit patterns.
constexpr int32_t ln2Bits = 0x3F317218;  // 0.69314718
constexpr int32_t oneBits = 0x3F800000;  // 1.0
constexpr int32_t twoBits = 0x40000000;  // 2.0, the Newton step's constant and c0
constexpr int32_t c1Bits = 0x3F2AAAAA;   // 0.66666663
constexpr int32_t c2Bits = 0x3ECCCD95;   // 0.40000597
constexpr int32_t c3Bits = 0x3E920CCA;   // 0.28525382
constexpr int32_t c4Bits = 0x3E7353DA;   // 0.23762456
constexpr int32_t minusInfinityBits = (int32_t)0xFF800000u;

// The reduction's split point: exponent field 126 and mantissa 003504F2, the
// mantissa of 1.4142134, just below sqrt(2). Significands from it on are
// halved into [0.7071067, 1); smaller ones stay in [1, 1.4142133].
constexpr int32_t splitBits = (126 << 23) | 0x003504F2;

inline __m128 splat(int32_t bits) { return _mm_castsi128_ps(_mm_set1_epi32(bits)); }

// Runs `statement` for each of the `groups` groups in turn, one step for all
// of them before the next. A group is one dependency chain of about 60
// cycles (RCPPS, the Newton step and the Horner polynomial are all serial);
// placing independent groups' steps side by side lets the processor overlap
// them without first filling its window with one group's waiting steps.
#define KAV_EACH_GROUP(statement) \
    _Pragma("GCC unroll 4") for (int g = 0; g < groups; ++g) { statement; }

// The two halves of a group's chain, so that one pass can start later groups
// while it finishes earlier ones. `lnHead` loads the 4 * groups floats at `at`
// and carries each group up to s and k ln 2 (the special values already in
// place); `lnTail` takes them on to the results at `out`.
template <int groups>
KAV_ALWAYS_INLINE void lnHead(const float* at, __m128 s[groups], __m128 kLn2[groups]) {
    __m128i b[groups], d[groups];
    __m128 y[groups], u[groups], v[groups], r[groups];
    KAV_EACH_GROUP(b[g] = _mm_castps_si128(_mm_loadu_ps(at + 4 * g)));

    // Reduction. d = b - splitBits has its exponent part E - 126 when the
    // mantissa m >= 003504F2 and, through the borrow, E - 127 below it: that
    // is k = d >> 23. The low 23 bits of d plus splitBits are m with exponent
    // field 126 or 127 respectively: that is y. Any 32-bit pattern gives a y
    // in [0.7071067, 1.4142133] and a |k| below 384, so the lanes of sign-bit
    // elements and +0.0 carry harmless finite values through the arithmetic
    // (no exception can arise from them) until they are replaced.
    KAV_EACH_GROUP(d[g] = _mm_sub_epi32(b[g], _mm_set1_epi32(splitBits)));
    KAV_EACH_GROUP(y[g] = _mm_castsi128_ps(
                       _mm_add_epi32(_mm_and_si128(d[g], _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(splitBits))));

    KAV_EACH_GROUP(u[g] = _mm_sub_ps(y[g], splat(oneBits)));
    KAV_EACH_GROUP(v[g] = _mm_add_ps(y[g], splat(oneBits)));
    KAV_EACH_GROUP(r[g] = _mm_rcp_ps(v[g]));  // r0

    // k ln 2, and the special values, off the long chain: a lane with b <= 0
    // takes FFC00000 (sign bit set: the all-ones lane shifted by 22, OR-ed
    // with FF800000) or FF800000 (+0.0) in place of k ln 2. The last addition
    // keeps them: -inf plus a finite value is -inf, and a quiet NaN first
    // operand is the result as it is.
    KAV_EACH_GROUP(kLn2[g] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(d[g], 23)), splat(ln2Bits)));
    KAV_EACH_GROUP({
        const __m128 positive = _mm_castsi128_ps(_mm_cmpgt_epi32(b[g], _mm_setzero_si128()));
        const __m128i special =
            _mm_or_si128(_mm_slli_epi32(_mm_srai_epi32(b[g], 31), 22), _mm_set1_epi32(minusInfinityBits));
        kLn2[g] = _mm_or_ps(_mm_and_ps(positive, kLn2[g]), _mm_andnot_ps(positive, _mm_castsi128_ps(special)));
    });

    KAV_EACH_GROUP(v[g] = _mm_mul_ps(v[g], r[g]));                              // t = v r0
    KAV_EACH_GROUP(r[g] = _mm_mul_ps(r[g], _mm_sub_ps(splat(twoBits), v[g])));  // r = r0 (2 - t)
    KAV_EACH_GROUP(s[g] = _mm_mul_ps(r[g], u[g]));
}

template <int groups>
KAV_ALWAYS_INLINE void lnTail(const __m128 s[groups], const __m128 kLn2[groups], float* out) {
    __m128 w[groups], p[groups];
    KAV_EACH_GROUP(w[g] = _mm_mul_ps(s[g], s[g]));

    KAV_EACH_GROUP(p[g] = _mm_add_ps(_mm_mul_ps(splat(c4Bits), w[g]), splat(c3Bits)));
    KAV_EACH_GROUP(p[g] = _mm_add_ps(_mm_mul_ps(p[g], w[g]), splat(c2Bits)));
    KAV_EACH_GROUP(p[g] = _mm_add_ps(_mm_mul_ps(p[g], w[g]), splat(c1Bits)));
    KAV_EACH_GROUP(p[g] = _mm_add_ps(_mm_mul_ps(p[g], w[g]), splat(twoBits)));  // c0 = 2.0

    KAV_EACH_GROUP(p[g] = _mm_mul_ps(p[g], s[g]));
    KAV_EACH_GROUP(_mm_storeu_ps(out + 4 * g, _mm_add_ps(kLn2[g], p[g])));
}

// ln of the 4 * groups floats at `at`, each group of four on its own; the
// results go to `out`.
template <int groups>
KAV_ALWAYS_INLINE void lnGroups(const float* at, float* out) {
    __m128 s[groups], kLn2[groups];
    lnHead<groups>(at, s, kLn2);
    lnTail<groups>(s, kLn2, out);
}

#undef KAV_EACH_GROUP

// ln of one float through the x87 unit. The operand is read from memory by
// FLD (a signalling NaN is quietened there) and the result stored by FSTP,
// the one rounding to single.
inline void lnScalar(const float* at, float* out) {
    uint32_t bits;
    std::memcpy(&bits, at, sizeof bits);
    if (bits == 0) {
        // +0.0: -inf without the divide-by-zero FYL2X would signal.
        const uint32_t minusInfinity = (uint32_t)minusInfinityBits;
        std::memcpy(out, &minusInfinity, sizeof minusInfinity);
        return;
    }
    // st(1) = ln 2 (FLDLN2), st(0) = x; FYL2X leaves st(1) * log2(st(0)).
    __asm__(
        "fldln2\n\t"
        "flds %1\n\t"
        "fyl2x\n\t"
        "fstps %0"
        : "=m"(*out)
        : "m"(*at)
        : "st", "st(1)");
}

}  // namespace

void kavVectorLn(const float* src, float* dst, int count) {
    // The first group is count - 4 ... count - 1, each later one lies just
    // below; two groups per pass. A pass starts its groups' heads and then
    // finishes the previous pass's tails, so the steps waiting in the
    // processor's window belong to chains that are already half done, and
    // the independent head steps keep its units busy meanwhile. No software
    // prefetch: the arithmetic holds the walk to about one byte of source per
    // cycle, a single descending stream that the hardware prefetcher keeps
    // ahead of; a non-temporal prefetch of the source measured no faster.
    int i = count;
    if (i >= 8) {
        __m128 s[2], kLn2[2];
        lnHead<2>(src + i - 8, s, kLn2);
        for (i -= 8; i >= 8; i -= 8) {
            // The heads read below i and the tails write from i up, so a
            // pass never overwrites source it has yet to read (in place).
            __m128 sNext[2], kLn2Next[2];
            lnHead<2>(src + i - 8, sNext, kLn2Next);
            lnTail<2>(s, kLn2, dst + i);
            s[0] = sNext[0], s[1] = sNext[1], kLn2[0] = kLn2Next[0], kLn2[1] = kLn2Next[1];
        }
        lnTail<2>(s, kLn2, dst + i);
    }
    if (i >= 4) {
        i -= 4;
        lnGroups<1>(src + i, dst + i);
    }
    for (; i > 0; --i) lnScalar(src + i - 1, dst + i - 1);
}
