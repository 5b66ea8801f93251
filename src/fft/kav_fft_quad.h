// Four complex values in split form and the single-precision arithmetic of
// the radix-4 kernel on them, shared by the kernel and by the real
// transforms that run the smallest kernels in registers. The groupings of
// the sums are fixed: they decide the rounding of every result.
#ifndef KAV_FFT_QUAD_H
#define KAV_FFT_QUAD_H

#include <immintrin.h>

#include "frame/kav_always_inline.h"

// Four complex values, one per lane: real parts and imaginary parts.
struct KavFftQuad {
    __m128 re;
    __m128 im;
};

KAV_ALWAYS_INLINE KavFftQuad kavFftAdd(KavFftQuad a, KavFftQuad b) {
    return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)};
}
KAV_ALWAYS_INLINE KavFftQuad kavFftSub(KavFftQuad a, KavFftQuad b) {
    return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)};
}

// x·w for the forward transform, x·conj(w) for the inverse; the tables store w
// as (cos, -sin).
template <bool Inverse>
KAV_ALWAYS_INLINE KavFftQuad kavFftMulTwiddle(KavFftQuad x, __m128 wRe, __m128 wIm) {
    if (Inverse) {
        return {_mm_add_ps(_mm_mul_ps(x.re, wRe), _mm_mul_ps(x.im, wIm)),
                _mm_sub_ps(_mm_mul_ps(x.im, wRe), _mm_mul_ps(x.re, wIm))};
    }
    return {_mm_sub_ps(_mm_mul_ps(x.re, wRe), _mm_mul_ps(x.im, wIm)),
            _mm_add_ps(_mm_mul_ps(x.re, wIm), _mm_mul_ps(x.im, wRe))};
}

// The radix-4 butterfly on inputs already multiplied by their twiddles:
// y0 = (x0 + x1) + (x2 + x3), y2 = (x0 + x1) - (x2 + x3),
// y1 = (x0 - x1) -/+ i(x2 - x3), y3 = (x0 - x1) +/- i(x2 - x3)
// (upper signs forward). Multiplying by i swaps the parts and flips one sign.
template <bool Inverse>
KAV_ALWAYS_INLINE void kavFftButterfly4(KavFftQuad x0, KavFftQuad x1, KavFftQuad x2, KavFftQuad x3, KavFftQuad& y0,
                                        KavFftQuad& y1, KavFftQuad& y2, KavFftQuad& y3) {
    const KavFftQuad sum01 = kavFftAdd(x0, x1);
    const KavFftQuad diff01 = kavFftSub(x0, x1);
    const KavFftQuad sum23 = kavFftAdd(x2, x3);
    const KavFftQuad diff23 = kavFftSub(x2, x3);
    y0 = kavFftAdd(sum01, sum23);
    y2 = kavFftSub(sum01, sum23);
    const KavFftQuad minusI = {_mm_add_ps(diff01.re, diff23.im), _mm_sub_ps(diff01.im, diff23.re)};  // d01 - i·d23
    const KavFftQuad plusI = {_mm_sub_ps(diff01.re, diff23.im), _mm_add_ps(diff01.im, diff23.re)};   // d01 + i·d23
    y1 = Inverse ? plusI : minusI;
    y3 = Inverse ? minusI : plusI;
}

// One radix-4 step for four k at once: the quarters y1 (at +q), y2 (+2q) and
// y3 (+3q) are multiplied by w^2k, w^k and w^3k from a twiddle record (w[0],
// w[1]: w^k, w[2], w[3]: w^2k, w[4], w[5]: w^3k), then combined with x0 into
// the quarters z0..z3. The quarter at +q takes w^2k, not w^k, because the
// input order reverses all bits one at a time, not base-4 digits.
template <bool Inverse>
KAV_ALWAYS_INLINE void kavFftRadix4Step(KavFftQuad x0, KavFftQuad y1, KavFftQuad y2, KavFftQuad y3, const __m128* w,
                                        KavFftQuad& z0, KavFftQuad& z1, KavFftQuad& z2, KavFftQuad& z3) {
    const KavFftQuad x1 = kavFftMulTwiddle<Inverse>(y1, w[2], w[3]);
    const KavFftQuad x2 = kavFftMulTwiddle<Inverse>(y2, w[0], w[1]);
    const KavFftQuad x3 = kavFftMulTwiddle<Inverse>(y3, w[4], w[5]);
    kavFftButterfly4<Inverse>(x0, x1, x2, x3, z0, z1, z2, z3);
}

// v^k, k = 0..3, v = e^(-2 pi i/8), as (real, imaginary) lanes: the twiddles
// of the 8-point first stage (conjugated by kavFftMulTwiddle for the
// inverse). Its components are 1, 0 and c8 = 0x3F3504F4, one unit in the
// last place above the nearest single to sqrt(1/2): the kernel's only
// trigonometric value not taken from a table.
KAV_ALWAYS_INLINE __m128 kavFftEighthRootsRe() {
    const float c8 = 0x1.6a09e8p-1f;  // bits 0x3F3504F4
    return _mm_setr_ps(1.0f, c8, 0.0f, -c8);
}
KAV_ALWAYS_INLINE __m128 kavFftEighthRootsIm() {
    const float c8 = 0x1.6a09e8p-1f;
    return _mm_setr_ps(0.0f, -c8, -1.0f, -c8);
}

// The second half of the 8-point first stage: X[k] = a[k] + v^k·b[k] and
// X[k+4] = a[k] - v^k·b[k], with a and b the 4-point transforms of the two
// halves in split form.
template <bool Inverse>
KAV_ALWAYS_INLINE void kavFftEightPointCombine(KavFftQuad a, KavFftQuad b, KavFftQuad& low, KavFftQuad& high) {
    const KavFftQuad product = kavFftMulTwiddle<Inverse>(b, kavFftEighthRootsRe(), kavFftEighthRootsIm());
    low = kavFftAdd(a, product);
    high = kavFftSub(a, product);
}

#endif
