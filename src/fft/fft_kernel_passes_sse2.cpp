// The radix-2 passes in SSE2 double precision, two k at a time (one k per
// lane). They give the bits of the x87 passes (fft_kernel_passes.cpp): the
// same operations on the same operands in the same grouping and operand
// order, with each stored value rounded once to single precision. At 53-bit
// x87 precision they are exact as they stand; at 64-bit precision each
// stored value is tested, and the butterflies whose values fail the test are
// recomputed in the x87 unit.
//
// Why the bits are the same at 53 bits. At precision control 53 bits every
// x87 add, subtract and multiply rounds its significand to 53 bits in the
// rounding direction of the control word, but keeps the wide exponent; so it gives the
// IEEE double result whenever that result neither overflows nor falls below
// the normal range of double. In the passes:
// - Every operand is a float, which flds, fadds, fmuls (x87) and cvtps2pd
//   (SSE2, subnormal floats included since DAZ is off) convert exactly.
// - A product of two floats has at most 48 significant bits: exact in both
//   units, not rounded at all.
// - Every value formed is an integer multiple of 2^-298: floats are multiples
//   of 2^-149, products of two floats multiples of 2^-298, and a sum of two
//   such multiples stays one after rounding to 53 bits (a sum that needs
//   rounding is rounded to a multiple of its own ulp, which then exceeds
//   2^-298). So every nonzero magnitude is at least 2^-298, far above the
//   smallest normal double, 2^-1022: nothing is subnormal in double that x87
//   would hold normal.
// - Magnitudes: samples below 2^128 and twiddles at most 1 make every product
//   less than 2^128, every product sum (t) less than 2^129 and every result
//   a +- t less than 2^130, far below the largest double, about 2^1024:
//   nothing overflows in double that x87 would keep finite.
// So every intermediate the x87 passes hold on the register stack equals the
// double formed here, and the one rounding to single of each stored value
// (fstps there, cvtpd2ps here: the same 53-bit value, the same rounding
// direction since the two units' rounding controls are required equal, no
// flush to zero) gives the same float, overflow to infinity and subnormal
// results included; rounding first to 53 bits and then to 24 is the same
// double rounding in both.
//
// NaNs. An operation with one NaN operand returns that NaN, quietened, in
// both units; with two, the x87 unit returns the one with the larger
// significand and SSE2 the first operand. So these passes run only when the
// transform's input held no NaN, which the bit-reversal permutation notes as
// it moves the samples (kavcBitReverse), or the natural-order first stages
// from the first bins they form; a NaN there keeps the x87 passes for the
// whole transform. From NaN-free input the only NaNs that can arise, in
// the kernel blocks (single-precision SSE and x87) and in every pass, are
// results of invalid operations, inf - inf in a sum or inf * 0 in a product
// (a twiddle part can be zero), and every unit gives the same default NaN for
// those, the negative quiet NaN (0xFFC00000 as a float, 0xFFF8... in double
// and in the x87 registers); no step changes a NaN's sign or payload (no step
// negates: the turn by -+i exchanges the parts and folds its sign into the
// sum or difference, and a NaN times a twiddle is that NaN). So every NaN the
// passes meet, read from the region or formed in this pass, is that one NaN,
// and either unit's choice of operand gives the same result.
//
// Why the bits are the same at 64 bits, where the test passes. There the x87
// unit rounds each add and subtract to a 64-bit significand, SSE2 to 53; both
// still form exact products, and the magnitude and multiple-of-2^-298 limits
// above keep every value normal and finite in both. Every stored value is
// v = y +- t (y a float, the a or c part; t the product sum that pairs with
// it, x1 +- x2 of two exact products), rounded twice in each unit: t, then
// the sum. With unit roundoff u in double and w at 64 bits (to nearest
// 2^-53 and 2^-64, directed 2^-52 and 2^-63), exact product sum T and exact
// result V = y +- T:
//   t_d = T(1 + e1), v_d = (y +- t_d)(1 + e2), |e1|, |e2| <= u (SSE2)
//   t_x = T(1 + f1), v_x = (y +- t_x)(1 + f2), |f1|, |f2| <= w (x87)
//   v_d - v_x = +-(t_d - t_x)(1 + f2) + (y +- t_d)(e2 - f2)
//   |v_d - v_x| <= |T|(u + w)(1 + w) + |y +- t_d|(u + w)
// and with |T| <= |t_d|/(1 - u), |y +- t_d| <= (|y| + |t_d|):
//   |v_d - v_x| <= 2(u + w)(1 + w)/(1 - u) · (|y| + |t_d|) < 2^-50 (|y| + |t_d|)(1 - 2^-52).
// The passes form the bound as (|y| + |t_d|)·2^-50 in double: the sum may
// lose a factor (1 - 2^-52) in any rounding direction, the scaling by a power
// of two is exact, so the bound formed is never below the distance. The sum
// and the difference with the same y and t (a' and b', or c' and e' part by
// part) share it. kavSingleRoundingSettled then keeps the double's rounding
// where no single-precision boundary lies within the bound, which also
// leaves out heavy cancellation (bound above |v_d|·2^-26), results in the
// subnormal range and above 2^128, infinities and NaNs; a zero bound (y and
// t_d zero, so T zero) says both units hold the same signed zero. Each half
// butterfly of the two k (a' and b' of both, or c' and e' of both) that
// holds a value not settled is computed again by the x87 formulas, from the
// same floats, before it is stored.
//
// The quick step, which spares nearly every half that test. It decides a
// half butterfly as a whole: its four parts, each a pair of values
// v1 = y + t, v2 = y - t of one y and one t (a' and b', or c' and e', part
// by part, for each of the two k), the doubles v_d and their floats f, the
// values stored. Two facts first:
// - The two values of a pair are both finite or both not: y and t_d finite
//   give |v| < 2^130 (no overflow); an infinite or NaN operand gives a
//   non-finite result to both. A pair that is not finite holds the same
//   values in both units: finite products and product sums stay finite in
//   both, an infinite or NaN operand gives the same infinity or the default
//   NaN in both (see NaNs above), so neither unit rounds anything there. So
//   any verdict on such a pair is right, and what follows is about finite
//   pairs.
// - With S = |y| + |t_d| and the bound 2^-50 S of both values of a pair:
//   |y| <= FLT_MAX, |t_d| <= 2 FLT_MAX (two products of at most FLT_MAX
//   each; 2 FLT_MAX is a double, so rounding their sum cannot pass it), so
//   S < 3·2^128 and the bound is below 3·2^78.
// The quick step then asks KavQuickRoundingTest (margin M = 2^15 ulps:
// whether no boundary lies within M ulp(v) of v_d, from the double's low
// word; it needs |v| in [2^-126, 2^128) and a bound below M ulp(v), as a
// bound of at most M 2^-53 |v| = 2^-38 |v| is) about all eight doubles,
// and, from the floats of each pair, with m = max(|f1|, |f2|) and
// l = min(|f1|, |f2|), whether l > max(2^-11 m, 2^-126). If both answers
// are yes for every pair, every value of the half is settled:
// - l > 2^-126 gives |v| > 2^-126 for both values: rounding is monotonic
//   and 2^-126 is a float.
// - m < FLT_MAX: then both |v| < FLT_MAX (FLT_MAX is a float too), both lie
//   in the normal float range, where |f| is within a factor 1 +- 2^-23 of
//   |v|; so the larger |v| is below 2^11 (1 + 2^-21) times the smaller. The
//   two |v| add up to at least S (1 - 2^-52) (|y + t| + |y - t| >= |y| +
//   |t|), so S < (2^11 + 2) times the smaller |v|, and the bound, below
//   2^-50 (2^11 + 2) |v| < 2^-38 |v|, is small enough for both: the
//   low-word test applies.
// - m >= FLT_MAX (FLT_MAX or infinity): then l > 2^-11 FLT_MAX = 2^117 -
//   2^93, so both |v| exceed 2^116 (a float rounds its value by less than
//   a float spacing, 2^93 there), and ulp(v) >= 2^64. A value with |v| >=
//   2^117 has M ulp(v) >= 2^80, above the bound (below 3·2^78). A value
//   below 2^117 is the one of its pair that nearly cancels: the other one,
//   whose float is m, exceeds 2^127, so the larger of |y| and |t_d| exceeds
//   2^126 while they differ by at most 2^117. They lie within a factor of
//   two of each other, as y and t_x do, so y +- t_d and y +- t_x are exact
//   (Sterbenz) and the two values differ by t_d - t_x alone: at most
//   |T|(u + w) < 2^129 · 2^-51 = 2^78, below M ulp(v) = 2^79 (the general
//   bound 2^-50 S can exceed 2^79 there). A value with |v| < 2^128 is then
//   decided by the low-word test; one with |v| >= 2^128 is settled anyway:
//   every real within 2^80 of it lies beyond FLT_MAX and beyond the overflow
//   threshold 2^128 - 2^103, on its side of zero, where each rounding
//   direction gives one result (an infinity or FLT_MAX with that sign).
// 2^-11 m is formed by subtracting 11 from the exponent field of the float,
// exact where m >= 2^-115 (and 2^117 for an infinite m, which the case
// m >= FLT_MAX covers); m is raised to 2^-115 first, which makes the result
// 2^-126 below that. So the step rounds nothing and never underflows; its
// max, min and compare raise at most the invalid and denormal-operand flags,
// for NaN and subnormal floats, as the conversions of the passes' loads do
// for such floats. A half the quick step leaves open and whose eight doubles
// are all zeros settles too (y and t_d zero, so T is, and both units form
// the same signed zeros); any other goes to kavSingleRoundingSettled.
//
// The settings, read and never set (KavFpEnvironment; the unit is chosen
// once per transform, kavFftPassesUnit):
// x87 precision control 53 or 64 bits; rounding control equal in both units;
// flush-to-zero and denormals-are-zero off; every exception masked in both
// units (an unmasked one would trap at different instructions in the two).
// The exception flags these passes raise are raised in MXCSR, not in the x87
// status word.
#include <emmintrin.h>

#include <atomic>
#include <cstdint>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_passes.h"
#include "fft/kav_fft_passes_seam.h"
#include "frame/kav_always_inline.h"
#include "frame/kav_fp_environment.h"
#include "frame/kav_rounding_margin.h"

namespace {

// The bound's factor on |y| + |t_d|, see above.
constexpr double boundScale = 0x1p-50;
// The test seam's factor on that bound (1 outside tests).
std::atomic<double> boundWeakening{1.0};

// One part of two neighbouring samples k, k+1: lane 0 holds k.
struct Parts {
    __m128d re, im;
};

// Two interleaved samples (re0 im0 re1 im1) as exact doubles.
inline Parts toParts(__m128 v) {
    const __m128 split = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0));  // re0 re1 im0 im1
    return {_mm_cvtps_pd(split), _mm_cvtps_pd(_mm_movehl_ps(split, split))};
}

// How a pass holds the samples k, k+1 (k even) in their 16 bytes. The caller's
// data is interleaved (re0 im0 re1 im1). From the kernel blocks to the last
// pass of a transform the values rest paired (re0 re1 im0 im1), which each
// unit converts straight from or to memory, with no shuffle; the last pass
// writes them interleaved (KavPassesMode). Only the place of each float
// inside its 16 bytes differs, never its value.
struct Interleaved {
    static Parts load(const float* at) { return toParts(_mm_loadu_ps(at)); }
    static __m128 pack(__m128d re, __m128d im) { return _mm_unpacklo_ps(_mm_cvtpd_ps(re), _mm_cvtpd_ps(im)); }
    static void store(float* at, __m128 packed) { _mm_storeu_ps(at, packed); }
};
// Two floats converted to double straight from memory (8 bytes at any
// 4-byte aligned address): cvtps2pd with its memory operand, one
// instruction where the compiler emits a load and then the conversion. The
// operand names the two floats, so that the compiler orders the read with
// the stores to them.
struct FloatPair {
    float v[2];
};
KAV_ALWAYS_INLINE __m128d convertedPair(const float* at) {
    __m128d value;
    __asm__("cvtps2pd %1, %0"
            : "=x"(value)
            : "m"(*reinterpret_cast<const FloatPair*>(at)));
    return value;
}

struct Paired {
    static Parts load(const float* at) { return {convertedPair(at), convertedPair(at + 2)}; }
    static __m128 pack(__m128d re, __m128d im) { return _mm_movelh_ps(_mm_cvtpd_ps(re), _mm_cvtpd_ps(im)); }
    static void store(float* at, __m128 packed) { _mm_storeu_ps(at, packed); }
};

// x·w forward, x·conj(w) inverse, grouped as the x87 passes group them:
//   forward  (xRe*wRe - xIm*wIm, xIm*wRe + xRe*wIm)
//   inverse  (xRe*wRe + xIm*wIm, xIm*wRe - xRe*wIm)
template <bool Inverse>
inline Parts product(const Parts& x, const Parts& w) {
    const __m128d imRe = _mm_mul_pd(x.im, w.re), reIm = _mm_mul_pd(x.re, w.im);
    const __m128d reRe = _mm_mul_pd(x.re, w.re), imIm = _mm_mul_pd(x.im, w.im);
    if (Inverse) return {_mm_add_pd(reRe, imIm), _mm_sub_pd(imRe, reIm)};
    return {_mm_sub_pd(reRe, imIm), _mm_add_pd(imRe, reIm)};
}

// The four samples of two neighbouring k in one block pair: a, b at k and
// c, e at k + h/2.
struct Quad {
    Parts a, b, c, e;
};

inline __m128d magnitude(__m128d v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }

// The test of the exact passes: every value settles (the other members are
// never called).
struct Exact {
    bool quickSettled(__m128, __m128, const Parts&, const Parts&) const { return true; }
    static bool zeros(const Parts&, const Parts&) { return true; }
    bool settled(const Parts&, const Parts&, const Parts&, const Parts&) const { return true; }
    void recompute(float*, float*, float*, float*, const float*) {}
};

// The test at 64-bit x87 precision, in three steps. The quick one, inline,
// settles nearly every half butterfly; a half it leaves open whose doubles
// are all zeros settles next (zeros), also inline; the rest goes to
// kavSingleRoundingSettled with the bound itself (settled), out of line.
// See the file's head for the conditions of the quick step. Counts the
// butterflies recomputed (each k of each half is one).
class Checked {
public:
    Checked(KavRounding rounding, int32_t direction, double weakening)
        : scale_(_mm_set1_pd(boundScale * weakening)),
          rounding_(rounding),
          direction_(direction),
          quick_(rounding) {}

    // sum = y + t and difference = y - t part by part, or the turned forms,
    // where the re and im parts of y pair with those of t; first and second
    // their floats, in either layout (the same one for both). Inlined: a call
    // would take every vector of the butterflies through memory.
    KAV_ALWAYS_INLINE bool quickSettled(__m128 first, __m128 second, const Parts& sum,
                                        const Parts& difference) const {
        const __m128i clear = _mm_and_si128(quick_.clearOfBoundary(sum.re, sum.im),
                                            quick_.clearOfBoundary(difference.re, difference.im));
        return _mm_movemask_ps(_mm_and_ps(_mm_castsi128_ps(clear), ranged(first, second))) == 15;
    }
    // Whether every double of the half is a zero (then y and t_d are zeros,
    // so T is, and both units hold the same signed zeros). The doubles' bits
    // are OR-ed and compared as integers: the OR of numbers can read as a
    // signalling NaN, which a floating-point compare would flag as invalid.
    KAV_ALWAYS_INLINE static bool zeros(const Parts& sum, const Parts& difference) {
        const __m128d any = _mm_or_pd(_mm_or_pd(sum.re, sum.im), _mm_or_pd(difference.re, difference.im));
        const __m128i magnitudes = _mm_andnot_si128(_mm_castpd_si128(_mm_set1_pd(-0.0)), _mm_castpd_si128(any));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(magnitudes, _mm_setzero_si128())) == 0xFFFF;
    }
    // The same values against the bound itself.
    bool settled(const Parts& sum, const Parts& difference, const Parts& y, const Parts& t) const {
        const __m128d boundRe = _mm_mul_pd(_mm_add_pd(magnitude(y.re), magnitude(t.re)), scale_);
        const __m128d boundIm = _mm_mul_pd(_mm_add_pd(magnitude(y.im), magnitude(t.im)), scale_);
        const __m128d re = _mm_and_pd(kavSingleRoundingSettled(sum.re, boundRe, rounding_),
                                      kavSingleRoundingSettled(difference.re, boundRe, rounding_));
        const __m128d im = _mm_and_pd(kavSingleRoundingSettled(sum.im, boundIm, rounding_),
                                      kavSingleRoundingSettled(difference.im, boundIm, rounding_));
        return _mm_movemask_pd(_mm_and_pd(re, im)) == 3;
    }
    // The x87 butterflies of one k, in place on interleaved samples.
    void recompute(float* a, float* b, float* c, float* e, const float* w) {
        kavFftX87ButterflyPair(a, b, c, e, w, direction_);
        ++recomputed_;
    }
    int64_t recomputed() const { return recomputed_; }

private:
    static constexpr int32_t quickMargin = 1 << 15;        // ulps of double, see the file's head
    static constexpr int32_t ratioStep = 11 << 23;         // 2^-11 as a step of the float exponent field
    static constexpr int32_t ratioFloorBits = 0x06000000;  // 2^-115, whose 2^-11 is 2^-126

    // Per lane: all ones where the floats f1, f2 of one part of the sum and
    // the difference of one y and t have l > max(2^-11 m, 2^-126), with
    // m = max(|f1|, |f2|) and l = min(|f1|, |f2|).
    KAV_ALWAYS_INLINE static __m128 ranged(__m128 first, __m128 second) {
        const __m128 magnitudes = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 a = _mm_and_ps(first, magnitudes), b = _mm_and_ps(second, magnitudes);
        const __m128 larger = _mm_max_ps(a, b), smaller = _mm_min_ps(a, b);
        const __m128i raised = _mm_castps_si128(_mm_max_ps(larger, _mm_castsi128_ps(_mm_set1_epi32(ratioFloorBits))));
        const __m128 low = _mm_castsi128_ps(_mm_sub_epi32(raised, _mm_set1_epi32(ratioStep)));
        return _mm_cmplt_ps(low, smaller);
    }

    __m128d scale_;
    KavRounding rounding_;
    int32_t direction_;
    KavQuickRoundingTest<quickMargin> quick_;
    int64_t recomputed_ = 0;
};

// Two samples of each lane as interleaved floats, and back.
struct LaneSamples {
    alignas(16) float x[2][2], y[2][2];
};
inline void toLanes(const Parts& x, const Parts& y, LaneSamples& lanes) {
    alignas(16) float xRe[4], xIm[4], yRe[4], yIm[4];
    _mm_store_ps(xRe, _mm_cvtpd_ps(x.re));
    _mm_store_ps(xIm, _mm_cvtpd_ps(x.im));
    _mm_store_ps(yRe, _mm_cvtpd_ps(y.re));
    _mm_store_ps(yIm, _mm_cvtpd_ps(y.im));
    for (int lane = 0; lane < 2; ++lane) {
        lanes.x[lane][0] = xRe[lane];
        lanes.x[lane][1] = xIm[lane];
        lanes.y[lane][0] = yRe[lane];
        lanes.y[lane][1] = yIm[lane];
    }
}
inline Parts fromLanes(const float (&v)[2][2]) {
    return {_mm_set_pd(v[1][0], v[0][0]), _mm_set_pd(v[1][1], v[0][1])};
}

// The results of one half: y + t and y - t part by part, with t the product p
// (Turned false: a' and b' from y = a) or p turned by -i forward, +i
// inverse (c' and e' from y = c); each operand order is the x87 one.
template <bool Inverse, bool Turned>
KAV_ALWAYS_INLINE void halfResults(const Parts& y, const Parts& p, Parts& first, Parts& second) {
    if (!Turned) {
        first = {_mm_add_pd(p.re, y.re), _mm_add_pd(p.im, y.im)};
        second = {_mm_sub_pd(y.re, p.re), _mm_sub_pd(y.im, p.im)};
    } else if (Inverse) {  // c' = (cRe - pIm, pRe + cIm), e' = (cRe + pIm, cIm - pRe)
        first = {_mm_sub_pd(y.re, p.im), _mm_add_pd(p.re, y.im)};
        second = {_mm_add_pd(y.re, p.im), _mm_sub_pd(y.im, p.re)};
    } else {  // c' = (pIm + cRe, cIm - pRe), e' = (cRe - pIm, cIm + pRe)
        first = {_mm_add_pd(p.im, y.re), _mm_sub_pd(y.im, p.re)};
        second = {_mm_sub_pd(y.re, p.im), _mm_add_pd(y.im, p.re)};
    }
}

// A half of the two k's butterflies that the quick test left open, at x and
// y in the pass's input layout (a and b, or c and e when turned), not yet
// overwritten; w the twiddles. The half is formed again from memory (the
// same bits), so that the butterflies hand it no value and keep nothing in
// memory for this rare case. Where the bound does not settle the results,
// they become the x87 results, each x87 butterfly's other half working on
// zeros. Stores the half.
template <bool Inverse, bool Turned, class In, class Out, class Check>
__attribute__((noinline)) void settleHalf(Check& check, float* x, float* y, const Parts& w) {
    const Parts xs = In::load(x), ys = In::load(y);
    const Parts p = product<Inverse>(ys, w);
    Parts first, second;
    halfResults<Inverse, Turned>(xs, p, first, second);
    const Parts t = Turned ? Parts{p.im, p.re} : p;  // the parts that pair with those of x
    if (!check.settled(first, second, xs, t)) {
        LaneSamples samples, twiddles;
        toLanes(xs, ys, samples);
        toLanes(w, w, twiddles);
        for (int lane = 0; lane < 2; ++lane) {
            float zeros[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
            float* a = Turned ? zeros[0] : samples.x[lane];
            float* b = Turned ? zeros[1] : samples.y[lane];
            float* c = Turned ? samples.x[lane] : zeros[0];
            float* e = Turned ? samples.y[lane] : zeros[1];
            check.recompute(a, b, c, e, twiddles.x[lane]);
        }
        first = fromLanes(samples.x);  // floats, held exactly
        second = fromLanes(samples.y);
    }
    Out::store(x, Out::pack(first.re, first.im));
    Out::store(y, Out::pack(second.re, second.im));
}

// One half from y (at x) and the product p (of the sample at y), tested and
// stored at x and y.
template <bool Inverse, bool Turned, class In, class Out, class Check>
KAV_ALWAYS_INLINE void storeHalf(Check& check, float* x, float* y, const Parts& w, const Parts& yParts,
                                 const Parts& p) {
    Parts sum, difference;
    halfResults<Inverse, Turned>(yParts, p, sum, difference);
    const __m128 first = Out::pack(sum.re, sum.im), second = Out::pack(difference.re, difference.im);
    if (__builtin_expect(!check.quickSettled(first, second, sum, difference), 0) && !Check::zeros(sum, difference)) {
        settleHalf<Inverse, Turned, In, Out>(check, x, y, w);
        return;
    }
    Out::store(x, first);
    Out::store(y, second);
}

// The butterflies of two k, whose samples q holds and are stored at a, b, c
// and e: t = b·w, a' = t + a, b' = a - t, and p = e·w turned by -i (forward)
// or +i (inverse) into c' and e'. Each half (a', b' and c', e') passes
// check's test before it is stored, or is settled out of line. With more, q
// is meanwhile refilled with the next two k (4 floats on), each pair of
// samples loaded as soon as the results it replaces are stored: the loads of
// the next k overlap this pair's arithmetic, which leaves the conversions
// (one execution port) less idle, and in the exact passes q plus one product
// fit the 16 XMM registers without spills. a, b, c and e lie a multiple of
// 4 KiB apart, but a load 16 bytes on from a store does not wait for it; the
// four loads of one k still come before its four stores, since a load behind
// a store to an address 4 KiB apart would.
template <bool Inverse, class In, class Out, class Check>
inline void butterflies(float* a, float* b, float* c, float* e, Quad& q, const Parts& w, bool more, Check& check) {
    storeHalf<Inverse, false, In, Out>(check, a, b, w, q.a, product<Inverse>(q.b, w));
    if (more) {
        q.a = In::load(a + 4);
        q.b = In::load(b + 4);
    }
    storeHalf<Inverse, true, In, Out>(check, c, e, w, q.c, product<Inverse>(q.e, w));
    if (more) {
        q.c = In::load(c + 4);
        q.e = In::load(e + 4);
    }
}

// The strip's twiddles of one pass in double, one Parts per pair of k: w of
// k and k + 1 sit stride floats apart in the table, from first on.
void convertTwiddles(Parts* twiddles, const float* first, int32_t stride) {
    const float* w = first;
    for (int32_t g = 0; g < kavFftStripLength / 2; ++g, w += 2 * stride) {
        const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), (const __m64*)w);    // k
        twiddles[g] = toParts(_mm_loadh_pi(low, (const __m64*)(w + stride)));  // k, k+1
    }
}

// One pass over blocks of h as a sweep with spacing h/2: a, c, b, e are the
// four streams. The strip's twiddles are converted to double once and serve
// every block pair of the strip, unless the pass reads consecutive pairs and
// the table has its double copy (wide: the groups of pairs as Parts).
template <bool Inverse, class In, class Out, class Check>
struct SinglePass {
    Check* check;
    const float* table;
    const Parts* wide;
    int32_t h, stride;
    const Parts* strip = nullptr;
    Parts twiddles[kavFftStripLength / 2];

    void beginStrip(int32_t first) {
        if (wide) {
            strip = wide + first / 2;
            return;
        }
        convertTwiddles(twiddles, table + first * stride, stride);
        strip = twiddles;
    }
    void line(float* y, int32_t k) {
        float* a = y + 2 * k;
        float* b = a + 2 * h;
        float* c = a + h;
        float* e = c + 2 * h;
        Quad q{In::load(a), In::load(b), In::load(c), In::load(e)};
#pragma GCC unroll 4
        for (int32_t j = 0; j < kavFftPassLineSamples; j += 2)
            butterflies<Inverse, In, Out>(a + 2 * j, b + 2 * j, c + 2 * j, e + 2 * j, q, strip[(k + j) / 2],
                                          j + 2 < kavFftPassLineSamples, *check);
    }
};

// One pass over blocks of h, from and to the given layouts.
template <bool Inverse, class Check>
void pass(Check& check, bool pairedIn, bool pairedOut, float* data, int32_t total, const float* table,
          const double* wide, int32_t h, int32_t stride) {
    auto run = [&](auto in, auto out) {
        SinglePass<Inverse, decltype(in), decltype(out), Check> sweep;
        sweep.check = &check;
        sweep.table = table;
        // Consecutive pairs: stride 2 floats.
        sweep.wide = wide && stride == 2 ? reinterpret_cast<const Parts*>(wide) : nullptr;
        sweep.h = h;
        sweep.stride = stride;
        kavFftRunSweep(data, total, h / 2, sweep);
    };
    if (pairedIn)
        pairedOut ? run(Paired{}, Paired{}) : run(Paired{}, Interleaved{});
    else
        pairedOut ? run(Interleaved{}, Paired{}) : run(Interleaved{}, Interleaved{});
}

// The passes h = blockLength, 2 blockLength, ... while 2h <= total: the
// first reads the call's input layout, the last writes its output layout,
// and between them the values rest paired.
template <bool Inverse, class Check>
void passes(Check& check, float* data, int32_t total, int32_t blockLength, const float* table, const double* wide,
            int32_t period, const KavPassesMode& mode) {
    for (int32_t h = blockLength; 2 * h <= total; h *= 2)
        pass<Inverse>(check, h == blockLength ? mode.pairedInput : true, 4 * h > total ? mode.pairedOutput : true,
                      data, total, table, wide, h, kavFftPassTwiddleStride(period, h));
}

template <class Check>
void passesInDirection(Check& check, float* data, int32_t total, int32_t blockLength, const float* table,
                       const double* wide, int32_t period, int32_t direction, const KavPassesMode& mode) {
    if (direction > 0)
        passes<false>(check, data, total, blockLength, table, wide, period, mode);
    else
        passes<true>(check, data, total, blockLength, table, wide, period, mode);
}

int64_t checkedPasses(float* data, int32_t total, int32_t blockLength, const float* table, const double* wide,
                      int32_t period, int32_t direction, const KavPassesMode& mode, KavRounding rounding) {
    Checked check(rounding, direction, boundWeakening.load(std::memory_order_relaxed));
    passesInDirection(check, data, total, blockLength, table, wide, period, direction, mode);
    return check.recomputed();
}

}  // namespace

void kavFftPassesScaleBound(double factor) { boundWeakening.store(factor, std::memory_order_relaxed); }

int64_t kavcFftPassesSse2(float* data, int32_t total, int32_t blockLength, const float* table, const double* wide,
                          int32_t period, int32_t direction, const KavPassesMode& mode) {
    switch (mode.unit) {
        case KavPassesUnit::sse2Checked:
            return checkedPasses(data, total, blockLength, table, wide, period, direction, mode,
                                 KavFpEnvironment::read().rounding());
        default: {
            Exact exact;
            passesInDirection(exact, data, total, blockLength, table, wide, period, direction, mode);
            return 0;
        }
    }
}
