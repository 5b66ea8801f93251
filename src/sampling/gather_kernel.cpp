// Down-sampling: every factor-th sample, first to last.
//
// Four outputs at a time: their sources are read into registers, then the
// four are stored. Output n lies at or below source element n*factor, and
// everything read later lies above it, so in place (or with a destination
// that starts before the source) no element is overwritten before it is read.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "sample_bits.h"
#include "sampling_kernels.h"

namespace {

void gatherRest(const float* src, float* dst, int from, int count, int factor) {
    for (int n = from; n < count; ++n) storeSampleBits(dst + n, loadSampleBits(src + (ptrdiff_t)n * factor));
}

// Factor 2: the even lanes of two quads. A group reads src[2n .. 2n + 8),
// one float past its last kept sample, so it must fit in `available`.
void gatherPairs(const float* src, int available, float* dst, int count) {
    int n = 0;
    for (; n + 4 <= count && 2 * (int64_t)n + 8 <= available; n += 4) {
        const float* at = src + 2 * (ptrdiff_t)n;
        const __m128 low = _mm_loadu_ps(at);
        const __m128 high = _mm_loadu_ps(at + 4);
        _mm_storeu_ps(dst + n, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    }
    gatherRest(src, dst, n, count, 2);
}

// Factor 3: lanes 0 and 3 of the first quad, 2 of the second, 1 of the third.
// A group reads src[3n .. 3n + 12), two floats past its last kept sample.
void gatherTriples(const float* src, int available, float* dst, int count) {
    int n = 0;
    for (; n + 4 <= count && 3 * (int64_t)n + 12 <= available; n += 4) {
        const float* at = src + 3 * (ptrdiff_t)n;
        const __m128 first = _mm_loadu_ps(at);
        const __m128 second = _mm_loadu_ps(at + 4);
        const __m128 third = _mm_loadu_ps(at + 8);
        const __m128 back = _mm_shuffle_ps(second, third, _MM_SHUFFLE(1, 1, 2, 2));  // s6 s6 s9 s9
        _mm_storeu_ps(dst + n, _mm_shuffle_ps(first, back, _MM_SHUFFLE(2, 0, 3, 0)));
    }
    gatherRest(src, dst, n, count, 3);
}

// One sample into lane 0 (movd), from any byte address.
__m128 loadSingle(const float* at) { return _mm_castsi128_ps(_mm_cvtsi32_si128((int)loadSampleBits(at))); }

// Any factor: four single loads joined by unpacks. It reads only kept samples.
void gatherSingles(const float* src, float* dst, int count, int factor) {
    int n = 0;
    for (; n + 4 <= count; n += 4) {
        const float* at = src + (ptrdiff_t)n * factor;
        const __m128 s0 = loadSingle(at);
        const __m128 s1 = loadSingle(at + factor);
        const __m128 s2 = loadSingle(at + 2 * (ptrdiff_t)factor);
        const __m128 s3 = loadSingle(at + 3 * (ptrdiff_t)factor);
        _mm_storeu_ps(dst + n, _mm_movelh_ps(_mm_unpacklo_ps(s0, s1), _mm_unpacklo_ps(s2, s3)));
    }
    gatherRest(src, dst, n, count, factor);
}

}  // namespace

void gatherSamples(const float* src, int available, float* dst, int count, int factor) {
    switch (factor) {
    case 2: gatherPairs(src, available, dst, count); break;
    case 3: gatherTriples(src, available, dst, count); break;
    default: gatherSingles(src, dst, count, factor); break;
    }
}
