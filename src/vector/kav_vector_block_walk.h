// The forward block walk shared by the in-place kernels (absolute value,
// threshold, square root). The square root decides its path per block, so for
// it this walk is part of the result; the other kernels only reuse its
// alignment steps.
#ifndef KAV_VECTOR_BLOCK_WALK_H
#define KAV_VECTOR_BLOCK_WALK_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// Rewrites the `size` floats at `at` with transform(registers...) and returns
// what the transform returns. Blocks of 1, 2 and 4 floats fill one register
// (lanes past the block hold 1.0, a positive normal number that changes no
// block decision and sets no sign bit); a block of 8 fills two.
template <int size, class Transform>
inline int kavVectorTransformBlock(float* at, Transform& transform) {
    if constexpr (size == 8) {
        __m128 low = _mm_load_ps(at);  // blocks of 8 start on a 32-byte boundary
        __m128 high = _mm_load_ps(at + 4);
        const int flags = transform(low, high);
        _mm_store_ps(at, low);
        _mm_store_ps(at + 4, high);
        return flags;
    } else if constexpr (size == 4) {
        __m128 lanes = _mm_loadu_ps(at);
        const int flags = transform(lanes);
        _mm_storeu_ps(at, lanes);
        return flags;
    } else {
        float padded[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        std::memcpy(padded, at, size * sizeof(float));
        __m128 lanes = _mm_loadu_ps(padded);
        const int flags = transform(lanes);
        _mm_storeu_ps(padded, lanes);
        std::memcpy(at, padded, size * sizeof(float));
        return flags;
    }
}

// Cuts vec[0..count) into blocks from the first element on, rewrites each
// with kavVectorTransformBlock and returns the OR of the transform's results:
//  - start not a multiple of 4: blocks of 4, then a pair, then a single;
//  - otherwise a single if the start is 4 mod 8, a pair (or the last single) if
//    it is 8 mod 16, a block of 4 if it is 16 mod 32 and 4 remain, then blocks
//    of 8 from the 32-byte boundary on, then a block of 4, a pair, a single.
// Blocks are handed to the transform in this order, one at a time.
template <class Transform>
inline int kavVectorTransformBlocks(float* vec, int count, Transform transform) {
    int flags = 0;
    auto offset = [](const float* at, uintptr_t modulus) { return (uintptr_t)at % modulus; };
    if (offset(vec, 4) != 0) {
        for (; count >= 4; count -= 4, vec += 4) flags |= kavVectorTransformBlock<4>(vec, transform);
    } else {
        if (count > 0 && offset(vec, 8) == 4) {
            flags |= kavVectorTransformBlock<1>(vec, transform);
            vec += 1;
            count -= 1;
        }
        if (count == 1 && offset(vec, 16) == 8) {
            flags |= kavVectorTransformBlock<1>(vec, transform);
            vec += 1;
            count -= 1;
        } else if (count >= 2 && offset(vec, 16) == 8) {
            flags |= kavVectorTransformBlock<2>(vec, transform);
            vec += 2;
            count -= 2;
        }
        if (count >= 4 && offset(vec, 32) == 16) {
            flags |= kavVectorTransformBlock<4>(vec, transform);
            vec += 4;
            count -= 4;
        }
        // Two blocks of 8 (one cache line) per pass: fewer loop instructions
        // per store, and one prefetch, 96 bytes ahead, per line.
        for (; count >= 16; count -= 16, vec += 16) {
            _mm_prefetch((const char*)(vec + 24), _MM_HINT_T0);
            flags |= kavVectorTransformBlock<8>(vec, transform);
            flags |= kavVectorTransformBlock<8>(vec + 8, transform);
        }
        if (count >= 8) {
            flags |= kavVectorTransformBlock<8>(vec, transform);
            vec += 8;
            count -= 8;
        }
        if (count >= 4) {
            flags |= kavVectorTransformBlock<4>(vec, transform);
            vec += 4;
            count -= 4;
        }
    }
    if (count >= 2) {
        flags |= kavVectorTransformBlock<2>(vec, transform);
        vec += 2;
        count -= 2;
    }
    if (count == 1) flags |= kavVectorTransformBlock<1>(vec, transform);
    return flags;
}

#endif
