// Down-sampling: every factor-th sample, first to last.
//
// Four outputs at a time: their sources are read into registers, then the
// four are stored. Output n lies at or below source element n*factor, and
// everything read later lies above it, so in place (or with a destination
// that starts before the source) no element is overwritten before it is read.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sampling/kav_sampling_bits.h"
#include "sampling/kav_sampling_kernels.h"

namespace {

void gatherRest(const float* src, float* dst, int from, int count, int factor) {
    for (int n = from; n < count; ++n) kavSamplingStoreBits(dst + n, kavSamplingLoadBits(src + (ptrdiff_t)n * factor));
}

// Each group loop runs a count fixed beforehand (one compare per pass: a
// second bound in the loop condition cost a third of the time at factor 3).

// Factor 2: the even lanes of two quads. A group reads src[8g .. 8g + 8),
// one float past its last kept sample, so it must fit in `available`.
void gatherPairs(const float* src, int available, float* dst, int count) {
    const int groups = std::min(count / 4, available / 8);
    for (int g = 0; g < groups; ++g) {
        const float* at = src + 8 * (ptrdiff_t)g;
        const __m128 low = _mm_loadu_ps(at);
        const __m128 high = _mm_loadu_ps(at + 4);
        _mm_storeu_ps(dst + 4 * (ptrdiff_t)g, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    }
    gatherRest(src, dst, 4 * groups, count, 2);
}

// Factor 3: lanes 0 and 3 of the first quad, 2 of the second, 1 of the third.
// A group reads src[12g .. 12g + 12), two floats past its last kept sample.
void gatherTriples(const float* src, int available, float* dst, int count) {
    const int groups = std::min(count / 4, available / 12);
    for (int g = 0; g < groups; ++g) {
        const float* at = src + 12 * (ptrdiff_t)g;
        const __m128 first = _mm_loadu_ps(at);
        const __m128 second = _mm_loadu_ps(at + 4);
        const __m128 third = _mm_loadu_ps(at + 8);
        const __m128 back = _mm_shuffle_ps(second, third, _MM_SHUFFLE(1, 1, 2, 2));  // s6 s6 s9 s9
        _mm_storeu_ps(dst + 4 * (ptrdiff_t)g, _mm_shuffle_ps(first, back, _MM_SHUFFLE(2, 0, 3, 0)));
    }
    gatherRest(src, dst, 4 * groups, count, 3);
}

// One sample into lane 0 (movd), from any byte address.
__m128 loadSingle(const float* at) { return _mm_castsi128_ps(_mm_cvtsi32_si128((int)kavSamplingLoadBits(at))); }

// Any factor: four single loads joined by unpacks. It reads only kept samples.
void gatherSingles(const float* src, float* dst, int count, int factor) {
    const int groups = count / 4;
    const ptrdiff_t stride = factor;
    for (int g = 0; g < groups; ++g) {
        const float* at = src + 4 * (ptrdiff_t)g * stride;
        const __m128 s0 = loadSingle(at);
        const __m128 s1 = loadSingle(at + stride);
        const __m128 s2 = loadSingle(at + 2 * stride);
        const __m128 s3 = loadSingle(at + 3 * stride);
        _mm_storeu_ps(dst + 4 * (ptrdiff_t)g, _mm_movelh_ps(_mm_unpacklo_ps(s0, s1), _mm_unpacklo_ps(s2, s3)));
    }
    gatherRest(src, dst, 4 * groups, count, factor);
}

}  // namespace

void kavSamplingGather(const float* src, int available, float* dst, int count, int factor) {
    switch (factor) {
        case 2: gatherPairs(src, available, dst, count); break;
        case 3: gatherTriples(src, available, dst, count); break;
        default: gatherSingles(src, dst, count, factor); break;
    }
}
