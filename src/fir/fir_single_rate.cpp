// Single-rate kernel of kavsbFirl and kavFirConvolve.
//
// y[n] = sum_{k<T} h[k] x[n - k], where x[n] is src[n] for n >= 0 and the
// delay-line element d[-n - 1] before the block. Each output's summation
// order is fixed, so a stream gives the same bits however it is cut into
// blocks of at least T samples, and on every target:
//   - the first min(T - 1, len) outputs, which reach back into the delay
//     line, in four running sums: the T mod 4 first products into s0, then
//     product k into sum (k - T mod 4) mod 4; result (s0 + s2) + (s1 + s3),
//     or s0 alone when T < 4;
//   - the rest by kavFirConvolve, straight from the source: groups of four
//     outputs in two sums each, and the (len - start) mod 4 last outputs
//     as x87 sums at the caller's precision, formed in SSE2 double where
//     that gives the x87 unit's bits.
// Speed comes from computing several outputs at once, never from reordering
// one output's sum: the SSE lanes hold four consecutive outputs, each tap is
// broadcast once for every output of a pass, and a pass keeps several
// groups of four outputs in independent accumulators.
//
// The delay line is rewritten once per block. Taking in the first T - 1
// samples one by one (shift the line, store the sample, sum the line) gives
// the same outputs and the same final line as reading those outputs from the
// old line and the source where they lie, which costs no element moves.
#include <emmintrin.h>

#include <cstdint>

#include "fir/kav_fir.h"
#include "fir/kav_fir_double_sums.h"
#include "frame/kav_dispatch.h"
#include "frame/kav_rounding_margin.h"

namespace {

// Groups of four outputs per pass. Two accumulators per group in
// kavFirConvolve and four in the start, plus a broadcast tap and a source
// window, must stay in the SSE registers: 16 on x86-64, 8 on i386.
#if defined(__x86_64__)
constexpr int convolveGroups = 4;
constexpr int startGroups = 3;
#else
constexpr int convolveGroups = 2;
constexpr int startGroups = 1;
#endif

// ---- kavFirConvolve ----------------------------------------------------------

// Groups * 4 consecutive outputs o[q] = sum_j h[j] newest[q - j], newest
// pointing at the source element of tap 0 for output 0. Sum A takes the taps
// with T - j even, sum B those with T - j odd, each in increasing j.
template <int Groups>
inline void convolvePass(const float* h, int tapsLen, const float* newest, float* o) {
    __m128 a[Groups], b[Groups];
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) a[g] = b[g] = _mm_setzero_ps();
    int j = 0;
    const float* window = newest;
    if (tapsLen & 1) {  // T - 0 odd: the first tap goes to B
        const __m128 tap = _mm_set1_ps(h[0]);
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) b[g] = _mm_add_ps(b[g], _mm_mul_ps(tap, _mm_loadu_ps(window + 4 * g)));
        j = 1;
        --window;
    }
    for (; j < tapsLen; j += 2, window -= 2) {
        // An empty asm keeps the compiler from carrying loads over from one
        // pair of taps to the next, which spills the accumulators.
        __asm__(""
                : "+r"(window));
        const __m128 even = _mm_set1_ps(h[j]);
        const __m128 odd = _mm_set1_ps(h[j + 1]);
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) {
            a[g] = _mm_add_ps(a[g], _mm_mul_ps(even, _mm_loadu_ps(window + 4 * g)));
            b[g] = _mm_add_ps(b[g], _mm_mul_ps(odd, _mm_loadu_ps(window - 1 + 4 * g)));
        }
    }
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) _mm_storeu_ps(o + 4 * g, _mm_add_ps(a[g], b[g]));
}

// The last Count (1 to 3) outputs: x87 sums from 0 in increasing j, at the
// caller's precision, interleaved on the register stack, rounded once each.
template <int Count>
void convolveTailX87(const float* h, int tapsLen, const float* newest, float* o) {
    KavExtended sum[Count];
    for (int q = 0; q < Count; ++q) sum[q] = 0.0L;
    for (int j = 0; j < tapsLen; ++j) {
        const KavExtended tap = kavFirLoadX87(h + j);
        for (int q = 0; q < Count; ++q) sum[q] += tap * kavFirLoadX87(newest + q - j);
    }
    for (int q = 0; q < Count; ++q) o[q] = (float)sum[q];
}

// Outputs q of the tail whose double sums (lane q % 2 of sums[q / 2]) give
// the x87 unit's bits; the others summed on the x87 unit. `magnitudes`
// holds each output's sum of |terms| for the 64-bit-precision bound.
template <int Count>
void storeTail(const KavFirDoubleSumsChoice& choice, const __m128d (&sums)[2], const __m128d (&magnitudes)[2],
               const float* h, int tapsLen, const float* newest, float* o) {
    size_t fallbacks = 0;
    for (int r = 0; 2 * r < Count; ++r) {
        int settled;
        if (choice.mode == KavFirDoubleSums::exact) {
            settled = ~_mm_movemask_pd(_mm_cmpunord_pd(sums[r], sums[r])) & 3;
        } else {
            const __m128d bound =
                _mm_mul_pd(_mm_set1_pd((double)(tapsLen - 1) * kavFirBoundPerAddition()), magnitudes[r]);
            settled = _mm_movemask_pd(kavSingleRoundingSettled(sums[r], bound, choice.rounding));
        }
        const __m128 rounded = _mm_cvtpd_ps(sums[r]);
        float values[4];
        _mm_storeu_ps(values, rounded);
        for (int lane = 0; lane < 2 && 2 * r + lane < Count; ++lane) {
            const int q = 2 * r + lane;
            if (settled >> lane & 1) {
                o[q] = values[lane];
            } else {
                ++fallbacks;
                convolveTailX87<1>(h, tapsLen, newest + q, o + q);
            }
        }
    }
    kavFirCountSums(0, fallbacks);
}

// The tail in SSE2 double where the caller's settings let it stand in for
// the x87 unit (the argument is in fir_multi_rate.cpp; here every output
// sums all T taps from +0 in increasing j): outputs 0 and 1 in the lanes of
// one register, output 2 in another, never reading past newest[Count - 1].
template <int Count>
void convolveTailInDouble(const KavFirDoubleSumsChoice& choice, const float* h, int tapsLen, const float* newest,
                          float* o) {
    const __m128d magnitudeMask = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    __m128d sums[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    __m128d magnitudes[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    for (int j = 0; j < tapsLen; ++j) {
        const __m128d tap = _mm_set1_pd((double)h[j]);
        const float* x = newest - j;
        const __m128 first = Count >= 2 ? _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)x)) : _mm_load_ss(x);
        const __m128d t0 = _mm_mul_pd(tap, _mm_cvtps_pd(first));
        sums[0] = _mm_add_pd(sums[0], t0);
        magnitudes[0] = _mm_add_pd(magnitudes[0], _mm_and_pd(t0, magnitudeMask));
        if (Count == 3) {
            const __m128d t2 = _mm_mul_pd(tap, _mm_cvtps_pd(_mm_load_ss(x + 2)));
            sums[1] = _mm_add_pd(sums[1], t2);
            magnitudes[1] = _mm_add_pd(magnitudes[1], _mm_and_pd(t2, magnitudeMask));
        }
    }
    storeTail<Count>(choice, sums, magnitudes, h, tapsLen, newest, o);
}

void convolveTail(const float* h, int tapsLen, const float* newest, float* o, int count) {
    const KavFirDoubleSumsChoice choice = kavFirChooseDoubleSums();
    kavDispatch<1, 3>(count, [&](auto tail) {
        constexpr int Count = decltype(tail)::value;
        if (choice.mode == KavFirDoubleSums::none)
            convolveTailX87<Count>(h, tapsLen, newest, o);
        else
            convolveTailInDouble<Count>(choice, h, tapsLen, newest, o);
    });
}

// ---- the start: outputs that reach into the delay line ----------------------

// The stream around the block: x[j] = src[j] for j >= 0, d[-j - 1] before it.
// Each window is x[j .. j + 3] in lanes 0 to 3.
struct StartStream {
    const float* src;
    const float* dlyl;

    float at(ptrdiff_t j) const { return j >= 0 ? src[j] : dlyl[-j - 1]; }
    // A window wholly inside the block.
    __m128 sourceWindow(ptrdiff_t j) const { return _mm_loadu_ps(src + j); }
    // A window wholly before the block: the delay line holds the past newest
    // first, so it is one reversed load.
    __m128 lineWindow(ptrdiff_t j) const {
        const __m128 v = _mm_loadu_ps(dlyl - j - 4);
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
    }
    __m128 anyWindow(ptrdiff_t j) const {
        if (j >= 0) return sourceWindow(j);
        if (j <= -4) return lineWindow(j);
        return _mm_setr_ps(at(j), at(j + 1), at(j + 2), at(j + 3));
    }
};

enum class WindowKind {
    Source,
    Line,
    Any
};

template <WindowKind Kind>
inline __m128 window(const StartStream& x, ptrdiff_t j) {
    if (Kind == WindowKind::Source) return x.sourceWindow(j);
    if (Kind == WindowKind::Line) return x.lineWindow(j);
    return x.anyWindow(j);
}

// Taps k .. k + 3 into the running sums s0 .. s3 of Groups * 4 start outputs
// from output n; tap k + l meets window n + 4g - k - l of output group g.
template <int Groups, WindowKind Kind>
inline void addFourTaps(__m128 (&s)[Groups][4], const float* h, const StartStream& x, ptrdiff_t n, int k) {
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        const __m128 tap = _mm_set1_ps(h[k + l]);
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g)
            s[g][l] = _mm_add_ps(s[g][l], _mm_mul_ps(tap, window<Kind>(x, n + 4 * g - k - l)));
    }
}

// Groups * 4 consecutive start outputs from output n; lane q of the running
// sums belongs to output n + 4g + q. The taps run in three stretches: while
// every window lies in the source, while some may straddle the block's
// start, and once every window lies in the delay line.
template <int Groups>
void startPass(const float* h, int tapsLen, const StartStream& x, float* dst, ptrdiff_t n) {
    __m128 s[Groups][4];
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) s[g][0] = s[g][1] = s[g][2] = s[g][3] = _mm_setzero_ps();
    const int lead = tapsLen & 3;
    int k = 0;
    for (; k < lead; ++k) {
        const __m128 tap = _mm_set1_ps(h[k]);
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) s[g][0] = _mm_add_ps(s[g][0], _mm_mul_ps(tap, x.anyWindow(n + 4 * g - k)));
    }
    for (; k < tapsLen && k + 3 <= n; k += 4) addFourTaps<Groups, WindowKind::Source>(s, h, x, n, k);
    for (; k < tapsLen && k < n + 4 * Groups; k += 4) addFourTaps<Groups, WindowKind::Any>(s, h, x, n, k);
    for (; k < tapsLen; k += 4) addFourTaps<Groups, WindowKind::Line>(s, h, x, n, k);
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) {
        const __m128 y =
            tapsLen < 4 ? s[g][0] : _mm_add_ps(_mm_add_ps(s[g][0], s[g][2]), _mm_add_ps(s[g][1], s[g][3]));
        _mm_storeu_ps(dst + n + 4 * g, y);
    }
}

// One start output in the same order, on the scalar unit.
float startOutput(const float* h, int tapsLen, const StartStream& x, ptrdiff_t n) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    const int lead = tapsLen & 3;
    int k = 0;
    for (; k < lead; ++k) s0 = s0 + h[k] * x.at(n - k);
    for (; k < tapsLen; k += 4) {
        s0 = s0 + h[k] * x.at(n - k);
        s1 = s1 + h[k + 1] * x.at(n - k - 1);
        s2 = s2 + h[k + 2] * x.at(n - k - 2);
        s3 = s3 + h[k + 3] * x.at(n - k - 3);
    }
    return tapsLen < 4 ? s0 : (s0 + s2) + (s1 + s3);
}

// Outputs 0 .. count - 1 (count <= T - 1 and <= len, so every source element
// read lies inside the block).
void startOutputs(const float* h, int tapsLen, const StartStream& x, float* dst, int count) {
    ptrdiff_t n = 0;
    for (; count - n >= 4 * startGroups; n += 4 * startGroups) startPass<startGroups>(h, tapsLen, x, dst, n);
    for (; count - n >= 4; n += 4) startPass<1>(h, tapsLen, x, dst, n);
    for (; n < count; ++n) dst[n] = startOutput(h, tapsLen, x, n);
}

}  // namespace

void kavFirConvolve(const float* h, int tapsLen, const float* s, float* o, int count) {
    const float* newest = s + (tapsLen - 1);
    int i = 0;
    for (; count - i >= 4 * convolveGroups; i += 4 * convolveGroups) {
        // The four source elements after each group's window, not to be kept.
#pragma GCC unroll 8
        for (int g = 0; g < convolveGroups; ++g) _mm_prefetch((const char*)(newest + i + 4 * g + 4), _MM_HINT_NTA);
        convolvePass<convolveGroups>(h, tapsLen, newest + i, o + i);
    }
    for (; count - i >= 4; i += 4) {
        _mm_prefetch((const char*)(newest + i + 4), _MM_HINT_NTA);
        convolvePass<1>(h, tapsLen, newest + i, o + i);
    }
    if (count > i) convolveTail(h, tapsLen, newest + i, o + i, count - i);
}

void kavFirSingleRate(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len) {
    const int tapsLen = tapState->tapsLen;
    const float* h = tapState->taps;
    const int start = tapsLen - 1 < len ? tapsLen - 1 : len;
    startOutputs(h, tapsLen, StartStream{src, dlyl}, dst, start);
    // From output T - 1 on, every window lies in the source: dst[T - 1 + i] =
    // sum_j h[j] src[T - 1 + i - j].
    if (len > start) kavFirConvolve(h, tapsLen, src, dst + start, len - start);
    kavFirKeepNewestInputs(dlyl, (size_t)tapsLen, src, (size_t)len);
}
