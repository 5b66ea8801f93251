// The FFT's fixed sizes, each with the reason for its value, and the
// bit-reversed counter that the bit-reversal schedule and the permutation of
// long arrays both step through.
#ifndef KAV_FFT_SIZES_H
#define KAV_FFT_SIZES_H

#include <cstdint>

// The radix-4 kernel's longest transform. Its stage structure (a first stage
// of 8 or 16 points, then at most three radix-4 stages with section offsets
// known in advance) is written for N <= 1024, and a block of 1024 samples
// (8 KiB) stays in L1 while the stages pass over it. Longer transforms run
// every 1024-point block on the kernel table of this order: kernel-layout
// values depend on the stage length alone, not on N. Complex orders up to this
// one have kernel-layout tables, longer ones pass-layout tables.
constexpr int32_t kavFftKernelOrder = 10;
constexpr int32_t kavFftKernelLength = (int32_t)1 << kavFftKernelOrder;

// Longer transforms are cut into chunks of this length (128 KiB, within L2),
// each combined completely by the radix-2 passes before the next is touched.
// Pass tables of transforms longer than one chunk carry, behind their N/4
// pairs, the quarter period of the chunk-length twiddles (4096 pairs), which
// the passes inside a chunk read with a short stride.
constexpr int32_t kavFftChunkOrder = 14;
constexpr int32_t kavFftChunkLength = (int32_t)1 << kavFftChunkOrder;
constexpr int32_t kavFftSupplementPairs = kavFftChunkLength / 4;
constexpr int32_t kavFftSupplementMinOrder = kavFftChunkOrder + 1;  // first complex order beyond one chunk

// Pass tables of complex orders up to this one carry, behind their floats,
// every pair again in double, as the SSE2 passes hold twiddles: for each two
// pairs 2g, 2g+1 the doubles cos 2g, cos 2g+1, -sin 2g, -sin 2g+1. A pass
// that reads consecutive pairs (the last pass of a transform, and the last
// pass of each chunk in the supplement) then uses them where they lie; the
// others convert their twiddles strip by strip, once for many block pairs.
// In the last pass, whose strips each serve one block pair, that preparation
// took about a tenth of the pass. The copy doubles the table's bytes; above
// this order (8 MiB of doubles) the memory is not spent.
constexpr int32_t kavFftWideMaxOrder = 21;

// The (cos, -sin) pairs of the pass-layout table of a complex order above
// kavFftKernelOrder: N/4, then the supplement for orders beyond one chunk.
inline uint64_t kavFftPassPairs(int32_t order) {
    return ((uint64_t)1 << (order - 2)) + (order >= kavFftSupplementMinOrder ? kavFftSupplementPairs : 0);
}
inline bool kavFftPassTableIsWide(int32_t order) { return order <= kavFftWideMaxOrder; }
// The whole table in floats: the pairs, then their double copy if it has one.
inline uint64_t kavFftPassTableFloats(int32_t order) {
    return 2 * kavFftPassPairs(order) * (kavFftPassTableIsWide(order) ? 3 : 1);
}
// The double copy of a pass-layout table: pair i sits in group i/2, in lane
// i%2 of its cosines and of its sines. 2·pairs floats are a multiple of 32
// bytes (pairs >= 512), so the copy keeps the block's alignment.
inline double* kavFftPassTableWide(float* table, int32_t order) {
    return kavFftPassTableIsWide(order) ? reinterpret_cast<double*>(table + 2 * kavFftPassPairs(order)) : nullptr;
}
inline const double* kavFftPassTableWide(const float* table, int32_t order) {
    return kavFftPassTableWide(const_cast<float*>(table), order);
}

// The radix-2 passes take the k of a pass in strips of this many: while every
// block pair of the region is processed for one strip, the strip's twiddles
// stay in cache.
constexpr int32_t kavFftStripLength = 128;

// The real orders whose transforms run entirely in registers
// (kavsRealFftEight and kavsCcsFftEight for order 4, the ...Sixteen ones for
// order 5): at n = 16 and 32 the steps' passes through memory, each loading
// what the one before has just stored, cost as much as their arithmetic.
constexpr int32_t kavFftInRegistersMinOrder = 4;
constexpr int32_t kavFftInRegistersMaxOrder = 5;

// The shortest complex transform (order) that the kernel runs from natural
// order, its first stage loading the samples of two groups at once
// (kavcFftKernelNaturalFwd/Inv): from 32 points on a first stage has at
// least two groups to pair.
constexpr int32_t kavFftNaturalMinOrder = 5;
// The longest complex transform (order) whose kernel blocks load their
// samples from natural order through a scratch block (kavcFftCoreNatural):
// every block's first stage runs before any block is written, into a scratch
// block of the whole transform on the stack (32 KiB at this order), which
// replaces the permutation's pass over the array. Longer transforms keep
// their stack frames small: they run the first stage in place, in pairs of
// tiles that exchange places.
constexpr int32_t kavFftNaturalBlocksMaxOrder = 12;

// The largest order of the real transforms (n = 2^31 floats); the table
// cache keeps one slot per order 0..31.
constexpr int32_t kavFftMaxOrder = 31;

// The work buffer's size in complex samples: one chunk (see kav_fft_tables.h).
constexpr int32_t kavFftWorkBufferSamples = kavFftChunkLength;

// One step of a bit-reversed counter: reversed = rev(i), the bits of i
// mirrored within a field whose top bit has the value top, becomes rev(i + 1).
// The increment enters at the top bit and carries downwards. i + 1 must still
// fit the field.
inline int32_t kavFftNextReversed(int32_t reversed, int32_t top) {
    int32_t bit = top;
    while (bit <= reversed) {
        reversed -= bit;
        bit /= 2;
    }
    return reversed + bit;
}

#endif
