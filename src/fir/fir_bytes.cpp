// Byte fill, forward copy and overlap-safe move.
//
// All three run in one pattern: short counts byte by byte; otherwise single
// bytes until the end being written is 8-byte aligned, then 8-byte moves in
// blocks, then the leftover bytes one at a time. The 8-byte moves go through
// the low half of an SSE2 register (movq), so every target moves the same
// bytes the same way and no MMX state needs emptying afterwards.
#include "fir/kav_fir_bytes.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "frame/kav_memory.h"

namespace {

// Up to this many bytes the block set-up costs more than it saves.
constexpr size_t byteByByteLimit = 32;
// Forward blocks: 64 bytes while a whole one fits in the 32-byte multiple of
// what is left, then 32; the source is prefetched one block ahead.
constexpr size_t largeBlock = 64;
constexpr size_t smallBlock = 32;
constexpr size_t moveWidth = 8;

using Byte = unsigned char;

__m128i load8(const Byte* at) { return _mm_loadl_epi64((const __m128i*)at); }
void store8(Byte* at, __m128i bits) { _mm_storel_epi64((__m128i*)at, bits); }

// Writes `count` bytes at dst forwards in the common pattern. The source
// writes n single bytes (`bytes`) or n 8-byte words (`words`) at a byte
// offset, and may prefetch what a later block reads.
template <class Source>
void forwardPattern(Byte* dst, size_t count, Source& source) {
    if (count <= byteByByteLimit) {
        source.bytes(dst, 0, count);
        return;
    }
    size_t done = 0;
    while (!kavIsAligned(dst + done, moveWidth)) {
        source.bytes(dst, done, 1);
        ++done;
    }
    const size_t rest = count - done;
    const size_t blockPart = rest & ~(smallBlock - 1);
    const size_t blockEnd = done + blockPart;
    for (; blockEnd - done >= largeBlock; done += largeBlock) {
        source.prefetch(done + largeBlock);
        source.words(dst, done, largeBlock / moveWidth);
    }
    for (; blockEnd - done >= smallBlock; done += smallBlock) source.words(dst, done, smallBlock / moveWidth);
    source.bytes(dst, done, count - done);
}

struct FillSource {
    Byte value;
    __m128i word;
    void bytes(Byte* dst, size_t at, size_t n) const {
        for (size_t i = 0; i < n; ++i) dst[at + i] = value;
    }
    void words(Byte* dst, size_t at, size_t n) const {
        for (size_t i = 0; i < n; ++i) store8(dst + at + i * moveWidth, word);
    }
    void prefetch(size_t) const {}
};

struct CopySource {
    const Byte* src;
    void bytes(Byte* dst, size_t at, size_t n) const {
        for (size_t i = 0; i < n; ++i) dst[at + i] = src[at + i];
    }
    // Each 8-byte word is read before it is written, in increasing order, so
    // a destination below an overlapping source is safe as well.
    void words(Byte* dst, size_t at, size_t n) const {
        for (size_t i = 0; i < n; ++i) store8(dst + at + i * moveWidth, load8(src + at + i * moveWidth));
    }
    void prefetch(size_t at) const { _mm_prefetch((const char*)(src + at), _MM_HINT_NTA); }
};

// Backward copy for a destination inside the source range: single bytes from
// the last one until the end still to be copied is 8-byte aligned, then
// 32-byte blocks (all four words loaded before any is stored), then the
// remaining bytes from the top down. Every byte is read before the copy
// writes any lower-addressed byte of the source.
void copyBackwards(Byte* dst, const Byte* src, size_t count) {
    size_t end = count;
    if (count > byteByByteLimit) {
        while (!kavIsAligned(dst + end, moveWidth)) {
            --end;
            dst[end] = src[end];
        }
        for (; end >= smallBlock; end -= smallBlock) {
            const Byte* from = src + end - smallBlock;
            __m128i a = load8(from), b = load8(from + 8), c = load8(from + 16), d = load8(from + 24);
            Byte* to = dst + end - smallBlock;
            store8(to, a);
            store8(to + 8, b);
            store8(to + 16, c);
            store8(to + 24, d);
        }
    }
    while (end > 0) {
        --end;
        dst[end] = src[end];
    }
}

// The three routines on size_t counts: any range the process can hold, in
// one pass. Null pointers and a count of 0 do nothing.
void fillBytes(void* dst, int value, size_t count) {
    if (!dst || count == 0) return;
    FillSource source{(Byte)value, _mm_set1_epi8((char)value)};
    forwardPattern((Byte*)dst, count, source);
}

void copyBytesForward(void* dst, const void* src, size_t count) {
    if (!dst || !src || count == 0 || dst == src) return;
    CopySource source{(const Byte*)src};
    forwardPattern((Byte*)dst, count, source);
}

void moveBytes(void* dst, const void* src, size_t count) {
    if (!dst || !src || count == 0 || dst == src) return;
    const uintptr_t to = (uintptr_t)dst, from = (uintptr_t)src;
    if (to > from && to - from < count) {
        copyBackwards((Byte*)dst, (const Byte*)src, count);
    } else {
        CopySource source{(const Byte*)src};
        forwardPattern((Byte*)dst, count, source);
    }
}

}  // namespace

void* kavSetBytes(void* dst, int value, int count) {
    if (count > 0) fillBytes(dst, value, (size_t)count);
    return dst;
}

void* kavCopyBytes(void* dst, const void* src, int count) {
    if (count > 0) copyBytesForward(dst, src, (size_t)count);
    return dst;
}

void* kavMoveBytes(void* dst, const void* src, int count) {
    if (count > 0) moveBytes(dst, src, (size_t)count);
    return dst;
}

void kavFirZeroFloats(float* dst, size_t count) { fillBytes(dst, 0, count * sizeof(float)); }

void kavFirCopyFloats(float* dst, const float* src, size_t count) {
    copyBytesForward(dst, src, count * sizeof(float));
}

void kavFirMoveFloats(float* dst, const float* src, size_t count) { moveBytes(dst, src, count * sizeof(float)); }
