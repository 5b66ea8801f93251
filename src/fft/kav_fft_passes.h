// The radix-2 passes above the 1024-point blocks come in two implementations
// with the same results: the x87 passes (fft_kernel_passes.cpp), which run at
// the caller's x87 precision, and SSE2 double-precision passes
// (fft_kernel_passes_sse2.cpp), on the unit kavFftPassesUnit chose for the
// transform (fft_passes.cpp, which also finds the part of the table a call
// reads). Both follow one work order, below.
#ifndef KAV_FFT_PASSES_H
#define KAV_FFT_PASSES_H

#include <xmmintrin.h>

#include <cstdint>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_sizes.h"

constexpr int32_t kavFftPassLineSamples = 8;  // samples per 64-byte cache line
// Prefetch distance in samples, for each of the four streams: short, because
// fetching the next pair of blocks a whole strip early, while the same lines
// of this pair are worked on, doubles the lines held in the same few L1 sets
// (the four streams lie a multiple of 4 KiB apart) and evicts lines still in
// use.
constexpr int32_t kavFftPassPrefetchAhead = 32;

// One sweep over the region at data (interleaved floats): the region falls
// into groups of 4·spacing samples, and each group's samples k, k + spacing,
// k + 2 spacing and k + 3 spacing (the four streams) are worked on together,
// 0 <= k < spacing. k is taken in strips of kavFftStripLength, each strip
// through every group, one cache line of k at a time with the four streams
// prefetched ahead. A radix-2 pass over blocks of h is a sweep with spacing
// h/2; two passes done as one are a sweep with spacing h. Pass provides
//   beginStrip(strip): the strip's first k is strip;
//   line(y, k): the samples of k .. k + kavFftPassLineSamples - 1 (k counted from
//     the strip's start) in the group whose strip starts at y.
template <class Pass>
void kavFftRunSweep(float* data, int32_t total, int32_t spacing, Pass& pass) {
    const int32_t span = 4 * spacing;
    for (int32_t strip = 0; strip < spacing; strip += kavFftStripLength) {
        pass.beginStrip(strip);
        for (int32_t group = 0; group < total; group += span) {
            float* y = data + 2 * (group + strip);
            // The next group of this strip, else the next strip of the first group.
            const float* ahead = group + span < total                  ? y + 2 * span
                                 : strip + kavFftStripLength < spacing ? data + 2 * (strip + kavFftStripLength)
                                                                       : y;
            for (int32_t k = 0; k < kavFftStripLength; k += kavFftPassLineSamples) {
                // The lines kavFftPassPrefetchAhead samples on, running on into
                // the next group (or strip) near the end of this one.
                const int32_t next = k + kavFftPassPrefetchAhead;
                const float* line = next < kavFftStripLength ? y + 2 * next : ahead + 2 * (next - kavFftStripLength);
                _mm_prefetch((const char*)line, _MM_HINT_T0);
                _mm_prefetch((const char*)(line + 2 * spacing), _MM_HINT_T0);
                _mm_prefetch((const char*)(line + 4 * spacing), _MM_HINT_T0);
                _mm_prefetch((const char*)(line + 6 * spacing), _MM_HINT_T0);
                pass.line(y, k);
            }
        }
    }
}

// The floats between the pass-layout twiddles of k and k + 1 in the pass that
// combines blocks of h, for a table of the given period.
inline int32_t kavFftPassTwiddleStride(int32_t period, int32_t h) { return 2 * (period / (2 * h)); }

// The passes of one kavcFftPasses call on a unit: table and period as the
// call reads them (the pass-layout table of the full length, or its
// supplement of the 16384-point twiddles, for chunks of longer transforms).
void kavcFftPassesX87(float* data, int32_t total, int32_t blockLength, const float* table, int32_t period,
                      int32_t direction);
// wide: the same part of the table's double copy, or null where the table has
// none; the unit (one of the SSE2 ones) and layouts as mode gives them.
// Returns the butterflies recomputed in the x87 unit.
int64_t kavcFftPassesSse2(float* data, int32_t total, int32_t blockLength, const float* table, const double* wide,
                          int32_t period, int32_t direction, const KavPassesMode& mode);
// The x87 butterflies of one k of a block pair, in place: a and b at k, c and
// e at k + h/2, each an interleaved sample; w the pair's twiddle (cos, -sin).
void kavFftX87ButterflyPair(float* a, float* b, float* c, float* e, const float* w, int32_t direction);

#endif
