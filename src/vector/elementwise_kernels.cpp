// Kernels of the absolute value, threshold and scaling: each element's result
// depends on that element alone, so the walks below only serve speed.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/kav_memory.h"
#include "vector/kav_vector_block_walk.h"
#include "vector/kav_vector_kernels.h"

void kavVectorClearSignBits(float* vec, int count) {
    // ANDPS rather than PAND: the same bits, but it keeps the loaded floats in
    // the floating-point domain, where an integer operation between a float
    // load and store costs a bypass delay on each side.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    kavVectorTransformBlocks(vec, count, [magnitude](auto&... lanes) {
        ((lanes = _mm_and_ps(lanes, magnitude)), ...);
        return 0;
    });
}

void kavVectorThreshold(float* vec, int count, float level, bool raise) {
    // MAXPS a, b yields a when a > b and b otherwise (also when either is NaN
    // or both are zeros), MINPS likewise with a < b: exactly "keep the element
    // when the ordered comparison holds, else take the level".
    const __m128 t = _mm_set1_ps(level);
    if (raise) {
        kavVectorTransformBlocks(vec, count, [t](auto&... lanes) {
            ((lanes = _mm_max_ps(lanes, t)), ...);
            return 0;
        });
    } else {
        kavVectorTransformBlocks(vec, count, [t](auto&... lanes) {
            ((lanes = _mm_min_ps(lanes, t)), ...);
            return 0;
        });
    }
}

namespace {

// Below this many elements left after the alignment step the scaling uses
// aligned accesses; from it on, unaligned ones throughout.
constexpr int unalignedScalingFrom = 4104;

void scaleOne(float* at, __m128 factor) {
    float x;
    std::memcpy(&x, at, sizeof x);
    x = _mm_cvtss_f32(_mm_mul_ss(_mm_set_ss(x), factor));
    std::memcpy(at, &x, sizeof x);
}

// Scales the `count` floats that end at `end`, 8 per pass from the back, and
// returns how many are left (fewer than 8).
template <bool aligned>
int scaleBlocksOf8Backward(float*& end, int count, __m128 factor) {
    for (; count >= 8; count -= 8) {
        end -= 8;
        if constexpr (aligned) {
            _mm_store_ps(end + 4, _mm_mul_ps(_mm_load_ps(end + 4), factor));
            _mm_store_ps(end, _mm_mul_ps(_mm_load_ps(end), factor));
        } else {
            _mm_storeu_ps(end + 4, _mm_mul_ps(_mm_loadu_ps(end + 4), factor));
            _mm_storeu_ps(end, _mm_mul_ps(_mm_loadu_ps(end), factor));
        }
    }
    return count;
}

}  // namespace

void kavVectorScale(float factor, float* vec, int count) {
    const __m128 f = _mm_set1_ps(factor);
    float* end = vec + count;
    if (kavIsAligned(end, 4)) {
        for (; count > 0 && !kavIsAligned(end, 16); --count) scaleOne(--end, f);
    }
    if (kavIsAligned(end, 16) && count < unalignedScalingFrom)
        count = scaleBlocksOf8Backward<true>(end, count, f);
    else
        count = scaleBlocksOf8Backward<false>(end, count, f);
    if (count >= 4) {
        end -= 4;
        count -= 4;
        _mm_storeu_ps(end, _mm_mul_ps(_mm_loadu_ps(end), f));
    }
    for (; count > 0; --count) scaleOne(--end, f);
}
