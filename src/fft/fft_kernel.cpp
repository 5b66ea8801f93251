// The complex FFT driver: the core transform that runs the radix-4 kernel on
// blocks of up to 1024 points and combines longer transforms with the radix-2
// passes.
#include <cstdint>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_sizes.h"
#include "frame/kav_memory.h"

namespace {

// How coreTransform runs its kernel blocks: the whole kernel, or (with the
// blocks' first stage already done in place) the stages after it.
enum class BlockStart { permuted,
                        afterFirstStage };

void runKernel(KavCplxFloat* data, int32_t n, int32_t direction, const float* twiddles, KavCplxFloat* scratch,
               bool pairedOutput, BlockStart start) {
    if (start == BlockStart::afterFirstStage) {
        if (direction > 0)
            kavcFftBlockLaterStagesFwd(data, twiddles, scratch, pairedOutput);
        else
            kavcFftBlockLaterStagesInv(data, twiddles, scratch, pairedOutput);
        return;
    }
    if (direction > 0)
        kavcFftKernelFwd(data, n, twiddles, scratch, pairedOutput);
    else
        kavcFftKernelInv(data, n, twiddles, scratch, pairedOutput);
}

// N = 2^order >= 4. scratch: null for 16-byte aligned data, else a block of
// one kernel block that the kernel moves the data through.
void coreTransform(KavCplxFloat* data, int32_t order, int32_t direction, const float* twiddles,
                   const float* blockTwiddles, bool inputHeldNaN, KavCplxFloat* scratch,
                   BlockStart blockStart = BlockStart::permuted) {
    const int32_t n = (int32_t)1 << order;
    if (n <= kavFftKernelLength) {
        runKernel(data, n, direction, twiddles, scratch, false, blockStart);
        return;
    }
    // 1024-point blocks, each chunk of up to 16384 samples combined completely
    // by the passes while it is still in cache; then the passes above the chunks.
    // For SSE2 passes the values stay paired from the kernel blocks to the
    // last pass, which writes them interleaved.
    const KavPassesUnit unit = kavFftPassesUnit(inputHeldNaN);
    const bool paired = kavFftPassesOnSse2(unit);
    const int32_t chunk = n < kavFftChunkLength ? n : kavFftChunkLength;
    const KavPassesMode chunkMode = kavFftChunkPassesMode(unit, n > chunk), aboveMode = kavFftAbovePassesMode(unit);
    for (int32_t start = 0; start < n; start += chunk) {
        for (int32_t block = start + chunk - kavFftKernelLength; block >= start; block -= kavFftKernelLength)
            runKernel(data + block, kavFftKernelLength, direction, blockTwiddles, scratch, paired, blockStart);
        kavcFftPasses(data + start, chunk, kavFftKernelLength, twiddles, order, direction, chunkMode);
    }
    if (n > chunk) kavcFftPasses(data, n, chunk, twiddles, order, direction, aboveMode);
}

// The scratch block lives on the stack of this call: transforms on several
// threads share no buffer. Out of line, so that aligned data does not pay
// for the 8 KiB frame.
__attribute__((noinline)) void coreTransformThroughScratch(KavCplxFloat* data, int32_t order, int32_t direction,
                                                           const float* twiddles, const float* blockTwiddles,
                                                           bool inputHeldNaN,
                                                           BlockStart blockStart = BlockStart::permuted) {
    alignas(32) KavCplxFloat scratch[kavFftKernelLength];
    coreTransform(data, order, direction, twiddles, blockTwiddles, inputHeldNaN, scratch, blockStart);
}

}  // namespace

// The blocks' last stages wait for the choice of the passes' unit, which
// first bins decide as the permutation's NaN check decides it for
// kavcFftCore, so that each block is left in the layout its passes take:
// above kavFftNaturalBlocksMaxOrder those of the in-place first stage's
// groups, below those of the blocks' quarters (kavcFftBlocksNaturalBegin).
void kavcFftCoreNatural(KavCplxFloat* data, int32_t order, int32_t direction, const float* twiddles,
                        const float* blockTwiddles) {
    static_assert(kavFftNaturalBlocksMaxOrder <= kavFftChunkOrder, "the passes of one chunk only");
    const int32_t n = (int32_t)1 << order;
    if (order > kavFftNaturalBlocksMaxOrder) {
        const bool heldNaN = direction > 0 ? kavcFftBlocksFirstStageInPlaceFwd(data, n, blockTwiddles)
                                           : kavcFftBlocksFirstStageInPlaceInv(data, n, blockTwiddles);
        if (kavIsAligned(data, 16))
            coreTransform(data, order, direction, twiddles, blockTwiddles, heldNaN, nullptr,
                          BlockStart::afterFirstStage);
        else
            coreTransformThroughScratch(data, order, direction, twiddles, blockTwiddles, heldNaN,
                                        BlockStart::afterFirstStage);
        return;
    }
    alignas(32) KavCplxFloat scratch[(int32_t)1 << kavFftNaturalBlocksMaxOrder];
    const bool heldNaN = direction > 0 ? kavcFftBlocksNaturalBeginFwd(data, n, blockTwiddles, scratch)
                                       : kavcFftBlocksNaturalBeginInv(data, n, blockTwiddles, scratch);
    const KavPassesUnit unit = kavFftPassesUnit(heldNaN);
    if (direction > 0)
        kavcFftBlocksNaturalEndFwd(data, n, blockTwiddles, scratch, kavFftPassesOnSse2(unit));
    else
        kavcFftBlocksNaturalEndInv(data, n, blockTwiddles, scratch, kavFftPassesOnSse2(unit));
    kavcFftPasses(data, n, kavFftKernelLength, twiddles, order, direction, kavFftChunkPassesMode(unit, false));
}

void kavcFftCore(KavCplxFloat* data, int32_t order, int32_t direction, const float* twiddles,
                 const float* blockTwiddles, bool inputHeldNaN) {
    if (order <= 0) return;
    if (order == 1) {
        const KavCplxFloat x0 = data[0], x1 = data[1];
        data[0].re = x0.re + x1.re;
        data[0].im = x0.im + x1.im;
        data[1].re = x0.re - x1.re;
        data[1].im = x0.im - x1.im;
        return;
    }
    if (kavIsAligned(data, 16))
        coreTransform(data, order, direction, twiddles, blockTwiddles, inputHeldNaN, nullptr);
    else
        coreTransformThroughScratch(data, order, direction, twiddles, blockTwiddles, inputHeldNaN);
}
