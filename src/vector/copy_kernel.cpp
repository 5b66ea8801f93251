// Bit-for-bit copy of a float vector.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "vector/kav_vector_kernels.h"

namespace {

// Beyond this many floats (plus the first block) the destination is written
// with streaming stores: a copy that large would only evict the caller's
// working set from the cache.
constexpr int streamingThreshold = 2048;

bool isAligned(const void* address, uintptr_t bytes) { return (uintptr_t)address % bytes == 0; }

void copyOne(const float* src, float* dst) { std::memcpy(dst, src, sizeof(float)); }

// Copies 16 floats per pass while at least 16 remain, storing each 4-float
// group with `store`; returns how many floats are left.
template <class Store>
int copyBlocksOf16(const float*& src, float*& dst, int count, Store store) {
    for (; count >= 16; count -= 16, src += 16, dst += 16) {
        __m128 a = _mm_loadu_ps(src);
        __m128 b = _mm_loadu_ps(src + 4);
        __m128 c = _mm_loadu_ps(src + 8);
        __m128 d = _mm_loadu_ps(src + 12);
        store(dst, a);
        store(dst + 4, b);
        store(dst + 8, c);
        store(dst + 12, d);
    }
    return count;
}

}  // namespace

void kavVectorCopyBits(const float* src, float* dst, int count) {
    // Moving through float registers never touches the bits (no conversion
    // happens on a load or store), so signalling NaNs stay signalling.
    if (isAligned(dst, 4)) {
        for (; count > 0 && !isAligned(dst, 16); --count) copyOne(src++, dst++);
    }
    if (isAligned(dst, 16) && count > 16 + streamingThreshold) {
        count = copyBlocksOf16(src, dst, count, [](float* at, __m128 v) { _mm_stream_ps(at, v); });
        _mm_sfence();  // order the streaming stores before anything the caller writes next
    } else if (isAligned(dst, 16)) {
        count = copyBlocksOf16(src, dst, count, [](float* at, __m128 v) { _mm_store_ps(at, v); });
    } else {
        count = copyBlocksOf16(src, dst, count, [](float* at, __m128 v) { _mm_storeu_ps(at, v); });
    }
    for (; count >= 4; count -= 4, src += 4, dst += 4) _mm_storeu_ps(dst, _mm_loadu_ps(src));
    for (; count > 0; --count) copyOne(src++, dst++);
}
