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
// of kavFftBitRevTable(order) (from N = 2^13 the same exchanges run in tile
// pairs and the schedule is not read); N < 4: nothing. Returns true when one
// of the floats moved is a NaN (false for N < 4, where nothing is read).
bool kavcBitReverse(KavCplxFloat* data, int32_t n, const int32_t* schedule);
// Bit-reversed input to natural-order output, N = 2^order samples (order >= 0);
// twiddles from kavFftTwiddles(order).
// blockTwiddles: for N above kavFftKernelLength the kernel table of
// kavFftKernelOrder, which runs every kernel block; not read otherwise.
// inputHeldNaN: what kavcBitReverse returned for this data (a NaN among the
// samples keeps the radix-2 passes in the x87 unit, see kavcFftPasses).
void kavcFftCore(KavCplxFloat* data, int32_t order, int32_t direction, const float* twiddles,
                 const float* blockTwiddles, bool inputHeldNaN);
// 4 <= N <= 1024, kernel-layout twiddles; scratch: 32-byte aligned, N samples,
// or null when data is 16-byte aligned. pairedOutput (N >= 64): the result is
// left in the paired layout of the SSE2 passes (below) instead of interleaved.
void kavcFftKernelFwd(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch, bool pairedOutput);
void kavcFftKernelInv(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch, bool pairedOutput);
// The permutation and the kernel in one, for 2^kavFftNaturalMinOrder <= N <=
// kavFftKernelLength: data in natural order (not bit-reversed), the first
// stage's loads doing the permutation; the result is that of kavcBitReverse
// followed by kavcFftKernelFwd/Inv, bit for bit. scratch: 32-byte aligned, N
// samples, always used (the first stage cannot write over input that later
// groups still read).
void kavcFftKernelNaturalFwd(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch);
void kavcFftKernelNaturalInv(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch);
// The same for the kernel blocks of a longer transform, N = 2^order with
// kavFftKernelOrder < order <= kavFftNaturalBlocksMaxOrder, in two steps
// around the choice of the passes' unit. Begin reads data in natural order
// and leaves every block in scratch (32-byte aligned, N samples) just before
// its last stage; it returns true when the samples held a NaN (and may for
// NaN-free samples that make one, inf - inf or inf * 0). End runs the last
// stages into data: each 1024-sample run of data is then what kavcBitReverse
// and kavcFftKernelFwd/Inv of that run would leave (paired or interleaved),
// bit for bit. blockTwiddles: the kernel table of kavFftKernelOrder.
bool kavcFftBlocksNaturalBeginFwd(const KavCplxFloat* data, int32_t n, const float* blockTwiddles,
                                  KavCplxFloat* scratch);
bool kavcFftBlocksNaturalBeginInv(const KavCplxFloat* data, int32_t n, const float* blockTwiddles,
                                  KavCplxFloat* scratch);
void kavcFftBlocksNaturalEndFwd(KavCplxFloat* data, int32_t n, const float* blockTwiddles, KavCplxFloat* scratch,
                                bool pairedOutput);
void kavcFftBlocksNaturalEndInv(KavCplxFloat* data, int32_t n, const float* blockTwiddles, KavCplxFloat* scratch,
                                bool pairedOutput);
// The same for a transform above kavFftNaturalBlocksMaxOrder, in place:
// FirstStageInPlace runs every block's first stage from natural order (no
// scratch; it returns what Begin returns), then BlockLaterStages runs the
// rest of one 1024-sample block, leaving what kavcBitReverse and
// kavcFftKernelFwd/Inv would leave there. scratch: null for a 16-byte
// aligned block, which is transformed where it lies, else a 32-byte aligned
// block of 1024 samples that the stages move it through.
bool kavcFftBlocksFirstStageInPlaceFwd(KavCplxFloat* data, int32_t n, const float* blockTwiddles);
bool kavcFftBlocksFirstStageInPlaceInv(KavCplxFloat* data, int32_t n, const float* blockTwiddles);
void kavcFftBlockLaterStagesFwd(KavCplxFloat* block, const float* blockTwiddles, KavCplxFloat* scratch,
                                bool pairedOutput);
void kavcFftBlockLaterStagesInv(KavCplxFloat* block, const float* blockTwiddles, KavCplxFloat* scratch,
                                bool pairedOutput);
// Natural-order input to natural-order output for kavFftKernelOrder < order,
// with the bits of kavcBitReverse and kavcFftCore: up to
// kavFftNaturalBlocksMaxOrder the two block steps through a scratch block
// and the radix-2 passes, above it the blocks in place and the passes.
void kavcFftCoreNatural(KavCplxFloat* data, int32_t order, int32_t direction, const float* twiddles,
                        const float* blockTwiddles);

// The unit a transform's radix-2 passes run on, all with the bits of the x87
// passes at the caller's settings: the x87 unit itself; SSE2 double
// precision, exact at 53-bit x87 precision; or SSE2 double precision at
// 64-bit x87 precision with every stored value tested against the distance
// between the two units' results, and the butterflies that fail the test
// recomputed in the x87 unit.
enum class KavPassesUnit { x87,
                           sse2Exact,
                           sse2Checked };
// The one choice of unit, once per transform, from the caller's settings
// (read, never set) and the transform's input (inputHeldNaN: kavcBitReverse's
// answer; a NaN there may carry any payload, while NaN-free input can make
// only the default NaN, see the SSE2 passes).
KavPassesUnit kavFftPassesUnit(bool inputHeldNaN);
inline bool kavFftPassesOnSse2(KavPassesUnit unit) { return unit != KavPassesUnit::x87; }
// How one kavcFftPasses call runs: on its unit, and for SSE2 whether the
// region arrives or is left in the paired layout (re 2j, re 2j+1, im 2j,
// im 2j+1 for each two samples from the region's start) instead of
// interleaved: the kernel blocks can write it, and the SSE2 passes keep their
// values so between calls, the last call writing them interleaved.
struct KavPassesMode {
    KavPassesUnit unit;
    bool pairedInput;
    bool pairedOutput;
};
// The modes kavcFftCore gives its calls: each chunk's (passesAbove: passes
// above the chunks follow and take the values paired), and the call above
// the chunks, which writes the transform's interleaved result.
inline KavPassesMode kavFftChunkPassesMode(KavPassesUnit unit, bool passesAbove) {
    const bool sse2 = kavFftPassesOnSse2(unit);
    return {unit, sse2, sse2 && passesAbove};
}
inline KavPassesMode kavFftAbovePassesMode(KavPassesUnit unit) { return {unit, kavFftPassesOnSse2(unit), false}; }
// Combines the transformed blocks of blockLength (>= 1024) samples in a region
// of total samples; twiddles: the pass-layout table of the full length
// N = 2^order. Returns the butterflies the checked SSE2 passes recomputed in
// the x87 unit (zero on the other units).
int64_t kavcFftPasses(KavCplxFloat* data, int32_t total, int32_t blockLength, const float* twiddles, int32_t order,
                      int32_t direction, KavPassesMode mode);

#endif
