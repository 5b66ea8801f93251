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
// it moves the samples (kavcBitReverse); a NaN there keeps the x87 passes for
// the whole transform. From NaN-free input the only NaNs that can arise, in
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
// same floats, before it is stored. A quicker, coarser test (Checked) spares
// nearly every half butterfly that test.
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
    static void store(float* at, __m128d re, __m128d im) {
        _mm_storeu_ps(at, _mm_unpacklo_ps(_mm_cvtpd_ps(re), _mm_cvtpd_ps(im)));
    }
};
struct Paired {
    static Parts load(const float* at) {  // 8-byte loads from any 4-byte aligned address
        return {_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)at))),
                _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(at + 2))))};
    }
    static void store(float* at, __m128d re, __m128d im) {
        _mm_storeu_ps(at, _mm_movelh_ps(_mm_cvtpd_ps(re), _mm_cvtpd_ps(im)));
    }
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
    bool quickSettled(const Parts&, const Parts&) const { return true; }
    bool settled(const Parts&, const Parts&, const Parts&, const Parts&) const { return true; }
    void recompute(float*, float*, float*, float*, const float*) {}
};

// The test at 64-bit x87 precision, in two steps. The quick one, inline,
// settles nearly every half butterfly; what it leaves open goes to
// kavSingleRoundingSettled with the bound itself (settled), out of line.
//
// The quick step is KavQuickRoundingTest with a margin of 2^15 ulps, four
// values to a vector. Its conditions, for a double result v = y +- t_d with
// S = |y| + |t_d| (the bound is 2^-50 S): |v| in [2^-126, 2^128), and
// S <= 2^12 |v|, so that the bound is at most 2^-38 |v| = 2^15 2^-53 |v|.
// Both hold for the sum and the difference of one y and t when the larger
// magnitude of the two, m, is below 2^128 and the smaller at least
// max(2^-10 m, 2^-126): the two add up to at least S(1 - 2^-52), so
// S <= 2 m (1 + 2^-51) <= 2^12 |v| for both; a NaN fails the comparisons.
// The quick step decides no result, it only spares the exact test. Counts
// the butterflies recomputed (each k of each half is one).
class Checked {
public:
    Checked(KavRounding rounding, int32_t direction, double weakening)
        : scale_(_mm_set1_pd(boundScale * weakening)),
          rounding_(rounding),
          direction_(direction),
          quick_(rounding) {}

    // sum = y + t and difference = y - t part by part, or the turned forms,
    // where the re and im parts of y pair with those of t. Inlined: a call
    // would take every vector of the butterflies through memory.
    KAV_ALWAYS_INLINE bool quickSettled(const Parts& sum, const Parts& difference) const {
        const __m128d re = ranged(sum.re, difference.re), im = ranged(sum.im, difference.im);
        const __m128i near =
            _mm_or_si128(quick_.nearBoundary(sum.re, difference.re), quick_.nearBoundary(sum.im, difference.im));
        return (int(_mm_movemask_pd(_mm_and_pd(re, im)) == 3) & int(_mm_movemask_epi8(near) == 0)) != 0;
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
    static constexpr int32_t quickMargin = 1 << 15;  // ulps of double, see above

    // Per lane: all ones where the sum and the difference of one y and t lie
    // in [2^-126, 2^128) and keep S <= 2^12 |v| (see above), or are both
    // zero (then y and t_d are zero, T is, and both units hold the same zeros).
    KAV_ALWAYS_INLINE static __m128d ranged(__m128d sum, __m128d difference) {
        const __m128d a = magnitude(sum), b = magnitude(difference);
        const __m128d larger = _mm_max_pd(a, b);
        const __m128d low = _mm_max_pd(_mm_mul_pd(larger, _mm_set1_pd(0x1p-10)), _mm_set1_pd(0x1p-126));
        const __m128d inRange =
            _mm_and_pd(_mm_cmple_pd(low, _mm_min_pd(a, b)), _mm_cmplt_pd(larger, _mm_set1_pd(0x1p128)));
        return _mm_or_pd(inRange, _mm_cmpeq_pd(larger, _mm_setzero_pd()));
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

// A half of the two k's butterflies that the quick test left open, at x and
// y in the pass's input layout (a and b, or c and e when turned), not yet
// overwritten; w the twiddles; first and second the double results. The
// half's samples are read again and its product formed again (the same
// bits), so that the butterflies keep none of them in registers for this
// rare case. Where the bound does not settle the results, they become the
// x87 results, each x87 butterfly's other half working on zeros.
template <bool Inverse, class In, class Check>
__attribute__((noinline)) void settleHalf(Check& check, bool turned, const float* x, const float* y, const Parts& w,
                                          Parts& first, Parts& second) {
    const Parts xs = In::load(x), ys = In::load(y);
    const Parts p = product<Inverse>(ys, w);
    const Parts t = turned ? Parts{p.im, p.re} : p;  // the parts that pair with those of x
    if (check.settled(first, second, xs, t)) return;
    LaneSamples samples, twiddles;
    toLanes(xs, ys, samples);
    toLanes(w, w, twiddles);
    for (int lane = 0; lane < 2; ++lane) {
        float zeros[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
        float* a = turned ? zeros[0] : samples.x[lane];
        float* b = turned ? zeros[1] : samples.y[lane];
        float* c = turned ? samples.x[lane] : zeros[0];
        float* e = turned ? samples.y[lane] : zeros[1];
        check.recompute(a, b, c, e, twiddles.x[lane]);
    }
    first = fromLanes(samples.x);
    second = fromLanes(samples.y);
}

template <bool Inverse, class In, class Check>
KAV_ALWAYS_INLINE void settle(Check& check, bool turned, const float* x, const float* y,
                              const Parts& w, Parts& first, Parts& second) {
    if (__builtin_expect(!check.quickSettled(first, second), 0))
        settleHalf<Inverse, In>(check, turned, x, y, w, first, second);
}

// The butterflies of two k, whose samples q holds and are stored at a, b, c
// and e: t = b·w, a' = t + a, b' = a - t, and p = e·w turned by -i (forward)
// or +i (inverse) into c' and e'; each operand order is the x87 one. Each
// half (a', b' and c', e') passes check's test before it is stored, or is
// recomputed. With more, q is meanwhile refilled with the next two k (4
// floats on), each pair of samples loaded as soon as the results it replaces
// are stored: the loads of the next k overlap this pair's arithmetic, which
// leaves the conversions (one execution port) less idle, and in the exact
// passes q plus one product fit the 16 XMM registers without spills. a, b, c and e lie a
// multiple of 4 KiB apart, but a load 16 bytes on from a store does not wait
// for it; the four loads of one k still come before its four stores, since a
// load behind a store to an address 4 KiB apart would.
template <bool Inverse, class In, class Out, class Check>
inline void butterflies(float* a, float* b, float* c, float* e, Quad& q, const Parts& w, bool more, Check& check) {
    const Parts t = product<Inverse>(q.b, w);
    Parts sum{_mm_add_pd(t.re, q.a.re), _mm_add_pd(t.im, q.a.im)};
    Parts difference{_mm_sub_pd(q.a.re, t.re), _mm_sub_pd(q.a.im, t.im)};
    settle<Inverse, In>(check, false, a, b, w, sum, difference);
    Out::store(a, sum.re, sum.im);
    Out::store(b, difference.re, difference.im);
    if (more) {
        q.a = In::load(a + 4);
        q.b = In::load(b + 4);
    }
    const Parts p = product<Inverse>(q.e, w);
    const Parts y = q.c;
    Parts first, second;
    if (Inverse) {  // c' = (cRe - pIm, pRe + cIm), e' = (cRe + pIm, cIm - pRe)
        first = {_mm_sub_pd(y.re, p.im), _mm_add_pd(p.re, y.im)};
        second = {_mm_add_pd(y.re, p.im), _mm_sub_pd(y.im, p.re)};
    } else {  // c' = (pIm + cRe, cIm - pRe), e' = (cRe - pIm, cIm + pRe)
        first = {_mm_add_pd(p.im, y.re), _mm_sub_pd(y.im, p.re)};
        second = {_mm_sub_pd(y.re, p.im), _mm_add_pd(y.im, p.re)};
    }
    settle<Inverse, In>(check, true, c, e, w, first, second);
    Out::store(c, first.re, first.im);
    Out::store(e, second.re, second.im);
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
        for (int32_t j = 0; j < passLineSamples; j += 2)
            butterflies<Inverse, In, Out>(a + 2 * j, b + 2 * j, c + 2 * j, e + 2 * j, q, strip[(k + j) / 2],
                                          j + 2 < passLineSamples, *check);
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
        kavRunSweep(data, total, h / 2, sweep);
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
                      data, total, table, wide, h, kavPassTwiddleStride(period, h));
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
