// Radix-2 passes that combine transformed blocks into longer transforms.
//
// Every butterfly is evaluated in the x87 unit at the caller's precision
// setting and each result is rounded to single precision once, when stored.
// In a pass that combines blocks of length h, the butterflies of k and of
// k + h/2 use the same table value w; for the second the product is then
// multiplied by -i (forward) or +i (inverse), an exchange of parts and a sign.
#include <xmmintrin.h>

#include <cstdint>

#include "fft/kav_fft_kernel.h"

// Pairs of adjacent float results would otherwise be merged into one SSE store,
// routing every x87 result through a stack slot and a shuffle.
#pragma GCC optimize("no-tree-slp-vectorize")

namespace {

constexpr int32_t chunkLength = 16384;  // the supplement table holds this length's twiddles
constexpr int32_t stripLength = 128;    // k per strip; the strip's twiddles stay in cache
constexpr int32_t lineSamples = 8;      // samples per 64-byte cache line

// One k of one block pair: (a, b) at k and (c, e) at k + h/2.
template <bool Inverse>
inline void butterflyPair(float* a, float* b, float* c, float* e, const float* w) {
    const long double wRe = w[0], wIm = w[1];
    {
        const long double bRe = b[0], bIm = b[1];
        // b·w forward, b·conj(w) inverse
        const long double tRe = Inverse ? bRe * wRe + bIm * wIm : bRe * wRe - bIm * wIm;
        const long double tIm = Inverse ? bIm * wRe - bRe * wIm : bRe * wIm + bIm * wRe;
        const long double aRe = a[0], aIm = a[1];
        a[0] = (float)(aRe + tRe);
        a[1] = (float)(aIm + tIm);
        b[0] = (float)(aRe - tRe);
        b[1] = (float)(aIm - tIm);
    }
    {
        const long double eRe = e[0], eIm = e[1];
        const long double pRe = Inverse ? eRe * wRe + eIm * wIm : eRe * wRe - eIm * wIm;
        const long double pIm = Inverse ? eIm * wRe - eRe * wIm : eRe * wIm + eIm * wRe;
        // t = -i·p = (pIm, -pRe) forward, +i·p = (-pIm, pRe) inverse
        const long double cRe = c[0], cIm = c[1];
        if (Inverse) {
            c[0] = (float)(cRe - pIm);
            c[1] = (float)(cIm + pRe);
            e[0] = (float)(cRe + pIm);
            e[1] = (float)(cIm - pRe);
        } else {
            c[0] = (float)(cRe + pIm);
            c[1] = (float)(cIm - pRe);
            e[0] = (float)(cRe - pIm);
            e[1] = (float)(cIm + pRe);
        }
    }
}

template <bool Inverse>
void passes(float* data, int32_t total, int32_t blockLength, const float* twiddles, int32_t n) {
    // Passes inside a 16384-sample chunk of a longer transform read the
    // supplement (the 16384-point twiddles behind the N/4 main pairs), whose
    // stride is small enough to keep a strip's twiddles in few cache lines.
    const float* table = twiddles;
    int32_t period = n;
    if (n > chunkLength && blockLength < chunkLength) {
        table = twiddles + n / 2;
        period = chunkLength;
    }
    for (int32_t h = blockLength; 2 * h <= total; h *= 2) {
        const int32_t stride = 2 * (period / (2 * h));  // floats between the twiddles of k and k+1
        const int32_t half = h / 2;
        for (int32_t strip = 0; strip < half; strip += stripLength) {
            for (int32_t pair = 0; pair < total; pair += 2 * h) {
                float* y = data + 2 * (pair + strip);
                // The next pair of this strip, else the next strip of the first pair.
                const float* ahead = pair + 2 * h < total          ? y + 4 * h
                                     : strip + stripLength < half ? data + 2 * (strip + stripLength)
                                                                  : y;
                const float* w = table + strip * stride;
                for (int32_t k = 0; k < stripLength; k += lineSamples) {
                    _mm_prefetch((const char*)(ahead + 2 * k), _MM_HINT_T0);
                    _mm_prefetch((const char*)(ahead + 2 * (k + half)), _MM_HINT_T0);
                    _mm_prefetch((const char*)(ahead + 2 * (k + h)), _MM_HINT_T0);
                    _mm_prefetch((const char*)(ahead + 2 * (k + h + half)), _MM_HINT_T0);
                    for (int32_t j = k; j < k + lineSamples; ++j)
                        butterflyPair<Inverse>(y + 2 * j, y + 2 * (j + h), y + 2 * (j + half),
                                               y + 2 * (j + half + h), w + j * stride);
                }
            }
        }
    }
}

}  // namespace

void kavcFftPasses(KavCplxFloat* data, int32_t total, int32_t blockLength, const float* twiddles, int32_t n,
                   int32_t direction) {
    if (direction > 0)
        passes<false>(reinterpret_cast<float*>(data), total, blockLength, twiddles, n);
    else
        passes<true>(reinterpret_cast<float*>(data), total, blockLength, twiddles, n);
}
