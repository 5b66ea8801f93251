// The radix-2 passes in SSE2 double precision, two k at a time (one k per
// lane), for callers whose x87 unit is set to 53-bit precision. They give the
// bits of the x87 passes: the same operations on the same operands in the
// same grouping and operand order, with each stored value rounded once to
// single precision.
//
// Why the bits are the same. At precision control 53 bits every x87 add,
// subtract and multiply rounds its significand to 53 bits in the rounding
// direction of the control word, but keeps the wide exponent; so it gives the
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
// The settings, read once per transform and never set: x87 precision control 53 bits;
// x87 rounding control equal to the MXCSR rounding mode; flush-to-zero and
// denormals-are-zero off; every exception masked in both units (an unmasked
// one would trap at different instructions in the two). The exception flags
// these passes raise are raised in MXCSR, not in the x87 status word.
#include <emmintrin.h>

#include <atomic>
#include <cstdint>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_passes.h"
#include "fft/kav_fft_passes_seam.h"

namespace {

std::atomic<KavPassesPath> forcedPath{KavPassesPath::none};
std::atomic<KavPassesPath> lastPath{KavPassesPath::none};

// x87 control word: exception masks in bits 0-5, precision control in bits
// 8-9 (2: 53 bits), rounding control in bits 10-11.
constexpr uint16_t x87ExceptionMasks = 0x003F;
constexpr uint16_t x87PrecisionControl = 0x0300;
constexpr uint16_t x87Precision53 = 0x0200;
constexpr int x87RoundingShift = 10;
// MXCSR: denormals-are-zero in bit 6, exception masks in bits 7-12, rounding
// control in bits 13-14 (the same encoding as the x87 one), flush-to-zero in bit 15.
constexpr uint32_t mxcsrDenormalsAreZero = 0x0040;
constexpr uint32_t mxcsrExceptionMasks = 0x1F80;
constexpr uint32_t mxcsrFlushToZero = 0x8000;
constexpr int mxcsrRoundingShift = 13;

bool settingsGiveX87Bits() {
    uint16_t control;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    const uint32_t csr = _mm_getcsr();
    return (control & x87PrecisionControl) == x87Precision53 &&
           (control & x87ExceptionMasks) == x87ExceptionMasks &&
           (csr & (mxcsrDenormalsAreZero | mxcsrFlushToZero)) == 0 &&
           (csr & mxcsrExceptionMasks) == mxcsrExceptionMasks &&
           ((control >> x87RoundingShift) & 3) == ((csr >> mxcsrRoundingShift) & 3);
}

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

// The butterflies of two k, whose samples q holds and are stored at a, b, c
// and e: t = b·w, a' = t + a, b' = a - t, and p = e·w turned by -i (forward)
// or +i (inverse) into c' and e'; each operand order is the x87 one. With
// more, q is meanwhile refilled with the next two k (4 floats on), each pair
// of samples loaded as soon as the results it replaces are stored: the loads
// of the next k overlap this pair's arithmetic, which leaves the conversions
// (one execution port) less idle, and q plus one product fit the 16 XMM
// registers without spills. a, b, c and e lie a multiple of 4 KiB apart, but
// a load 16 bytes on from a store does not wait for it; the four loads of
// one k still come before its four stores, since a load behind a store to an
// address 4 KiB apart would.
template <bool Inverse, class In, class Out>
inline void butterflies(float* a, float* b, float* c, float* e, Quad& q, const Parts& w, bool more) {
    const Parts t = product<Inverse>(q.b, w);
    Out::store(a, _mm_add_pd(t.re, q.a.re), _mm_add_pd(t.im, q.a.im));
    Out::store(b, _mm_sub_pd(q.a.re, t.re), _mm_sub_pd(q.a.im, t.im));
    if (more) {
        q.a = In::load(a + 4);
        q.b = In::load(b + 4);
    }
    const Parts p = product<Inverse>(q.e, w);
    const Parts y = q.c;
    if (Inverse) {  // c' = (cRe - pIm, pRe + cIm), e' = (cRe + pIm, cIm - pRe)
        Out::store(c, _mm_sub_pd(y.re, p.im), _mm_add_pd(p.re, y.im));
        Out::store(e, _mm_add_pd(y.re, p.im), _mm_sub_pd(y.im, p.re));
    } else {  // c' = (pIm + cRe, cIm - pRe), e' = (cRe - pIm, cIm + pRe)
        Out::store(c, _mm_add_pd(p.im, y.re), _mm_sub_pd(y.im, p.re));
        Out::store(e, _mm_sub_pd(y.re, p.im), _mm_add_pd(y.im, p.re));
    }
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
        const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), (const __m64*)w);  // k
        twiddles[g] = toParts(_mm_loadh_pi(low, (const __m64*)(w + stride)));  // k, k+1
    }
}

// One pass over blocks of h as a sweep with spacing h/2: a, c, b, e are the
// four streams. The strip's twiddles are converted to double once and serve
// every block pair of the strip, unless the pass reads consecutive pairs and
// the table has its double copy (wide: the groups of pairs as Parts).
template <bool Inverse, class In, class Out>
struct SinglePass {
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
    void line(float* y, int32_t k) const {
        float* a = y + 2 * k;
        float* b = a + 2 * h;
        float* c = a + h;
        float* e = c + 2 * h;
        Quad q{In::load(a), In::load(b), In::load(c), In::load(e)};
#pragma GCC unroll 4
        for (int32_t j = 0; j < passLineSamples; j += 2)
            butterflies<Inverse, In, Out>(a + 2 * j, b + 2 * j, c + 2 * j, e + 2 * j, q, strip[(k + j) / 2],
                                          j + 2 < passLineSamples);
    }
};

// One pass over blocks of h, from and to the given layouts.
template <bool Inverse>
void pass(bool pairedIn, bool pairedOut, float* data, int32_t total, const float* table, const double* wide,
          int32_t h, int32_t stride) {
    auto run = [&](auto in, auto out) {
        SinglePass<Inverse, decltype(in), decltype(out)> sweep;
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
template <bool Inverse>
void passes(float* data, int32_t total, int32_t blockLength, const float* table, const double* wide, int32_t period,
            bool pairedInput, bool pairedOutput) {
    for (int32_t h = blockLength; 2 * h <= total; h *= 2)
        pass<Inverse>(h == blockLength ? pairedInput : true, 4 * h > total ? pairedOutput : true, data, total, table,
                      wide, h, kavPassTwiddleStride(period, h));
}

}  // namespace

void kavFftPassesForce(KavPassesPath path) { forcedPath.store(path, std::memory_order_relaxed); }

KavPassesPath kavFftPassesLastPath() { return lastPath.load(std::memory_order_relaxed); }

bool kavFftPassesUseSse2(bool inputHeldNaN) {
    const KavPassesPath forced = forcedPath.load(std::memory_order_relaxed);
    const bool sse2 = forced == KavPassesPath::none ? settingsGiveX87Bits() && !inputHeldNaN
                                                    : forced == KavPassesPath::sse2;
    lastPath.store(sse2 ? KavPassesPath::sse2 : KavPassesPath::x87, std::memory_order_relaxed);
    return sse2;
}

void kavcFftPassesSse2(float* data, int32_t total, int32_t blockLength, const float* table, const double* wide,
                       int32_t period, int32_t direction, bool pairedInput, bool pairedOutput) {
    if (direction > 0)
        passes<false>(data, total, blockLength, table, wide, period, pairedInput, pairedOutput);
    else
        passes<true>(data, total, blockLength, table, wide, period, pairedInput, pairedOutput);
}
