// The radix-2 passes above the 1024-point blocks come in two implementations
// with the same results: the x87 passes (fft_kernel_passes.cpp), which run at
// the caller's x87 precision, and SSE2 double-precision passes
// (fft_kernel_passes_sse2.cpp), chosen per call when the caller's settings
// make the two give the same bits. Both follow one work order, below.
#ifndef KAV_FFT_PASSES_H
#define KAV_FFT_PASSES_H

#include <xmmintrin.h>

#include <cstdint>

#include "fft/kav_fft_sizes.h"

constexpr int32_t passLineSamples = 8;  // samples per 64-byte cache line
// Prefetch distance in samples, for each of the four streams. Fetching the
// next pair of blocks a whole strip early, while the same lines of this pair
// are worked on, doubles the lines held in the same few L1 sets (the four
// streams lie a multiple of 4 KiB apart) and evicts lines still in use; this
// short distance measured about 4% faster.
constexpr int32_t passPrefetchAhead = 32;

// Runs the passes h = blockLength, 2 blockLength, ... while 2h <= total over
// the region at data (interleaved floats): 0 <= k < h/2 in strips of
// kavFftStripLength, each strip through every pair of blocks, one cache line of
// k at a time with the four streams prefetched ahead. Butterflies provides
//   beginStrip(offset, stride): the strip's twiddle of k sits offset + k·stride
//     floats into the table (k counted from the strip's start);
//   line(y, k, h): the butterflies of k .. k + passLineSamples - 1 and of the
//     matching k + h/2 in the pair of blocks whose strip starts at y.
template <class Butterflies>
void kavRunPasses(float* data, int32_t total, int32_t blockLength, int32_t period, Butterflies& butterflies) {
    for (int32_t h = blockLength; 2 * h <= total; h *= 2) {
        const int32_t stride = 2 * (period / (2 * h));  // floats between the twiddles of k and k+1
        const int32_t half = h / 2;
        for (int32_t strip = 0; strip < half; strip += kavFftStripLength) {
            butterflies.beginStrip(strip * stride, stride);
            for (int32_t pair = 0; pair < total; pair += 2 * h) {
                float* y = data + 2 * (pair + strip);
                // The next pair of this strip, else the next strip of the first pair.
                const float* ahead = pair + 2 * h < total                 ? y + 4 * h
                                     : strip + kavFftStripLength < half ? data + 2 * (strip + kavFftStripLength)
                                                                      : y;
                for (int32_t k = 0; k < kavFftStripLength; k += passLineSamples) {
                    // The lines passPrefetchAhead samples on, running on into
                    // the next pair (or strip) near the end of this one.
                    const int32_t next = k + passPrefetchAhead;
                    const float* line = next < kavFftStripLength ? y + 2 * next : ahead + 2 * (next - kavFftStripLength);
                    _mm_prefetch((const char*)line, _MM_HINT_T0);
                    _mm_prefetch((const char*)(line + 2 * half), _MM_HINT_T0);
                    _mm_prefetch((const char*)(line + 2 * h), _MM_HINT_T0);
                    _mm_prefetch((const char*)(line + 2 * (h + half)), _MM_HINT_T0);
                    butterflies.line(y, k, h);
                }
            }
        }
    }
}

// True when the SSE2 passes give the x87 passes' bits for this call: the
// caller's floating-point settings allow it and the region holds no NaN.
// Reads the x87 control word and MXCSR, never sets them.
bool kavFftPassesSse2Applies(const float* data, int32_t total);

// The passes in SSE2 double precision; table and period as the x87 passes
// read them (the pass-layout table of the full length, or its supplement of
// the 16384-point twiddles).
void kavcFftPassesSse2(float* data, int32_t total, int32_t blockLength, const float* table, int32_t period,
                       int32_t direction);

#endif
