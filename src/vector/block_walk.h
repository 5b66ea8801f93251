// The forward block walk shared by the in-place kernels (absolute value,
// threshold, square root). The square root decides its path per block, so for
// it this walk is part of the result; the other kernels only reuse its
// alignment steps.
#ifndef KAV_VECTOR_BLOCK_WALK_H
#define KAV_VECTOR_BLOCK_WALK_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

// The registers of one block: blocks of 1, 2 and 4 floats fill one register
// (lanes past the block hold 1.0, a positive normal number that changes no
// block decision), a block of 8 fills two.
template <int size>
using BlockRegisters = __m128[size == 8 ? 2 : 1];

template <int size>
inline void loadBlock(const float* at, BlockRegisters<size>& lanes) {
    if constexpr (size == 8) {
        lanes[0] = _mm_load_ps(at);  // blocks of 8 start on a 32-byte boundary
        lanes[1] = _mm_load_ps(at + 4);
    } else if constexpr (size == 4) {
        lanes[0] = _mm_loadu_ps(at);
    } else {
        float padded[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        std::memcpy(padded, at, size * sizeof(float));
        lanes[0] = _mm_loadu_ps(padded);
    }
}

template <int size>
inline void storeBlock(float* at, const BlockRegisters<size>& lanes) {
    if constexpr (size == 8) {
        _mm_store_ps(at, lanes[0]);
        _mm_store_ps(at + 4, lanes[1]);
    } else if constexpr (size == 4) {
        _mm_storeu_ps(at, lanes[0]);
    } else {
        float out[4];
        _mm_storeu_ps(out, lanes[0]);
        std::memcpy(at, out, size * sizeof(float));
    }
}

// Cuts vec[0..count) into blocks from the first element on and rewrites each
// block with transform(lanes), where lanes is the block's BlockRegisters:
//  - start not a multiple of 4: blocks of 4, then a pair, then a single;
//  - otherwise a single if the start is 4 mod 8, a pair (or the last single) if
//    it is 8 mod 16, a block of 4 if it is 16 mod 32 and 4 remain, then blocks
//    of 8 from the 32-byte boundary on, then a block of 4, a pair, a single.
// Every block of 8 starts on a 32-byte boundary.
template <class Transform>
inline void transformBlocks(float* vec, int count, Transform&& transform) {
    auto take = [&](auto blockSize) {
        constexpr int size = decltype(blockSize)::value;
        BlockRegisters<size> lanes;
        loadBlock<size>(vec, lanes);
        transform(lanes);
        storeBlock<size>(vec, lanes);
        vec += size;
        count -= size;
    };
    using Single = std::integral_constant<int, 1>;
    using Pair = std::integral_constant<int, 2>;
    using Four = std::integral_constant<int, 4>;
    using Eight = std::integral_constant<int, 8>;
    auto offset = [&](uintptr_t modulus) { return (uintptr_t)vec % modulus; };

    if (offset(4) != 0) {
        while (count >= 4) take(Four{});
    } else {
        if (count > 0 && offset(8) == 4) take(Single{});
        if (count > 0 && offset(16) == 8) {
            if (count == 1)
                take(Single{});
            else
                take(Pair{});
        }
        if (count >= 4 && offset(32) == 16) take(Four{});
        while (count >= 8) {
            _mm_prefetch((const char*)(vec + 24), _MM_HINT_T0);  // 96 bytes ahead
            take(Eight{});
        }
        if (count >= 4) take(Four{});
    }
    if (count >= 2) take(Pair{});
    if (count == 1) take(Single{});
}

#endif
