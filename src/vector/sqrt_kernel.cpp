// Square root kernel. The vector is cut into blocks by address and length
// (kavVectorTransformBlocks) and each block takes one of two paths, decided from its
// own elements only:
//  - estimate path, when every element is > 0: the RSQRTPS estimate r refined
//    by one Newton-Raphson step on x*r, a few ulp from the exact root;
//  - exact path otherwise: the correctly rounded SQRTPS root for x >= 0 (-0.0
//    stays -0.0) and +0.0 for negative and NaN elements.
// Because a block of 8 is decided as a whole, a single zero or negative
// element moves its seven neighbours to the exact path: the block layout is
// part of the result.
#include <immintrin.h>

#include <cstdint>

#include "vector/kav_vector_block_walk.h"
#include "vector/kav_vector_kernels.h"

namespace {

// One refinement of x*r, in this order and in single precision:
// a = x*r, b = r*a, c = 3 - b, d = c*0.5, root = d*a.
inline __m128 estimateRoot(__m128 x) {
    const __m128 r = _mm_rsqrt_ps(x);
    const __m128 a = _mm_mul_ps(x, r);
    const __m128 b = _mm_mul_ps(r, a);
    const __m128 c = _mm_sub_ps(_mm_set1_ps(3.0f), b);
    const __m128 d = _mm_mul_ps(c, _mm_set1_ps(0.5f));
    return _mm_mul_ps(d, a);
}

inline __m128 exactRoot(__m128 x) {
    // Negative and NaN lanes become +0.0 before the root, so they give +0.0
    // and a negative number raises no invalid-operation flag in the root;
    // -0.0 passes (it compares equal to zero) and gives -0.0.
    const __m128 defined = _mm_cmpge_ps(x, _mm_setzero_ps());
    return _mm_sqrt_ps(_mm_and_ps(defined, x));
}

// All-ones in the lanes that hold a positive normal number, from the bits:
// those are the patterns 0x00800000..0x7F7FFFFF, which adding 0x7F800000 maps
// onto exactly the signed integers below 0xFF000000 (two integer operations
// instead of two comparisons and an AND).
inline __m128 normalLanes(__m128 x) {
    const __m128i shifted = _mm_add_epi32(_mm_castps_si128(x), _mm_set1_epi32(0x7F800000));
    return _mm_castsi128_ps(_mm_cmplt_epi32(shifted, _mm_set1_epi32((int32_t)0xFF000000u)));
}

// The estimate path for a register whose lanes are all > 0 but not all
// normal. The refinement is meaningless for +inf (the estimate is 0, giving
// NaN) and for subnormals (the estimate is +inf, giving -inf); those lanes
// take the exact root instead, which is +inf and the subnormal's root.
inline __m128 estimateRootOfPositives(__m128 x) {
    const __m128 normal = normalLanes(x);
    return _mm_or_ps(_mm_and_ps(normal, estimateRoot(x)), _mm_andnot_ps(normal, _mm_sqrt_ps(x)));
}

inline bool allLanes(__m128 mask) { return _mm_movemask_ps(mask) == 0xF; }

// Whether every lane of a block's registers is a positive normal number; the
// two masks of a block of 8 are joined before one movemask.
inline bool allNormal(__m128 lanes) { return allLanes(normalLanes(lanes)); }
inline bool allNormal(__m128 low, __m128 high) { return allLanes(_mm_and_ps(normalLanes(low), normalLanes(high))); }

}  // namespace

bool kavVectorRoot(float* vec, int count) {
    const int signs = kavVectorTransformBlocks(vec, count, [](auto&... lanes) {
        // Fast test first: all lanes positive normal numbers.
        if (allNormal(lanes...)) {
            ((lanes = estimateRoot(lanes)), ...);
            return 0;
        }
        if ((... && allLanes(_mm_cmpgt_ps(lanes, _mm_setzero_ps())))) {
            ((lanes = estimateRootOfPositives(lanes)), ...);
            return 0;
        }
        // Every element with its sign bit set fails "> 0" and so lands here:
        // the flags collected over exact-path blocks cover the whole input.
        const int blockSigns = (... | _mm_movemask_ps(lanes));
        ((lanes = exactRoot(lanes)), ...);
        return blockSigns;
    });
    return signs != 0;
}
