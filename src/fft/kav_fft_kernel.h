// The complex FFT engine: bit-reversal permutation, radix-4 kernel for
// 4..1024 points and radix-2 passes above. Unscaled, in place; direction > 0
// is the forward transform (e^-2pi i jk/N), <= 0 the inverse.
#ifndef KAV_FFT_KERNEL_H
#define KAV_FFT_KERNEL_H

#include <cstdint>

#include "kav.h"

// Arrays need 4-byte alignment only; results are the same bits at any address.
// Nothing here reports, allocates or reads the table cache: every table is
// handed in, and data that is not 16-byte aligned passes through a scratch
// block on the core's own stack, so transforms on several threads can run at
// once on different arrays.

// Moves sample j to the index with j's bits reversed, driven by the schedule
// of kavFftBitRevTable(order); N < 4: nothing. Returns true when one of the
// floats moved is a NaN (false for N < 4, where nothing is read).
bool kavcBitReverse(KavCplxFloat* data, int32_t n, const int32_t* schedule);
// Bit-reversed input to natural-order output; twiddles from kavFftTwiddles(order).
// blockTwiddles: for N above kavFftKernelLength the kernel table of
// kavFftKernelOrder, which runs every kernel block; not read otherwise.
// inputHeldNaN: what kavcBitReverse returned for this data (a NaN among the
// samples keeps the radix-2 passes in the x87 unit, see kavcFftPasses).
void kavcFftCore(KavCplxFloat* data, int32_t n, int32_t direction, const float* twiddles,
                 const float* blockTwiddles, bool inputHeldNaN);
// 4 <= N <= 1024, kernel-layout twiddles; work: 32-byte aligned, N samples, or
// null when data is 16-byte aligned. pairedOutput (N >= 64): the result is
// left in the paired layout of the SSE2 passes (below) instead of interleaved.
void kavcFftKernelFwd(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* work, bool pairedOutput);
void kavcFftKernelInv(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* work, bool pairedOutput);

// Whether a transform's radix-2 passes run in SSE2 double precision: the
// caller's floating-point settings make it give the x87 passes' bits and the
// transform's input held no NaN (inputHeldNaN: kavcBitReverse's answer; a NaN
// there may carry any payload, while NaN-free input can make only the default
// NaN, see the SSE2 passes). Reads the settings, never sets them.
bool kavFftPassesUseSse2(bool inputHeldNaN);
// How one kavcFftPasses call runs: in SSE2 (as kavFftPassesUseSse2 decided) or
// x87, and for SSE2 whether the region arrives or is left in the paired layout
// (re 2j, re 2j+1, im 2j, im 2j+1 for each two samples from the region's start)
// instead of interleaved: the kernel blocks can write it, and the SSE2 passes
// keep their values so between calls, the last call writing them interleaved.
struct KavPassesMode {
    bool sse2;
    bool pairedInput;
    bool pairedOutput;
};
// The modes kavcFftCore gives its calls: each chunk's (passesAbove: passes
// above the chunks follow and take the values paired), and the call above
// the chunks, which writes the transform's interleaved result.
inline KavPassesMode kavFftChunkPassesMode(bool sse2, bool passesAbove) { return {sse2, sse2, sse2 && passesAbove}; }
inline KavPassesMode kavFftAbovePassesMode(bool sse2) { return {sse2, sse2, false}; }
// Combines the transformed blocks of blockLength (>= 1024) samples in a region
// of total samples; twiddles: the pass-layout table of the full length N.
void kavcFftPasses(KavCplxFloat* data, int32_t total, int32_t blockLength, const float* twiddles, int32_t n,
                   int32_t direction, KavPassesMode mode);

#endif
