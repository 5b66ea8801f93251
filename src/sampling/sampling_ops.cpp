// Checking layers of up- and down-sampling: each tests its arguments in a
// fixed order, reports the first failure and returns, or hands the block to
// its kernel.
#include <cstdint>

#include "frame/kav_checks.h"
#include "kav.h"
#include "sampling/kav_sampling_kernels.h"

namespace {

// The checks both operations run, in this order; true when one failed. A
// phase at or above the factor is reported as a bad factor; only a negative
// phase is a bad phase.
bool samplingIsRefused(KavChecks& check, const float* src, int srcLen, const float* dst, const int* dstLen,
                       int factor, const int* phase) {
    return check.fails(srcLen <= 0, "Invalid src array length") || check.fails(!src || !dst, "Null buffer pointer") ||
           check.fails(!dstLen, "Null dstLen pointer") || check.fails(!phase, "Null phase pointer") ||
           check.fails(factor <= 0, "Invalid factor value") || check.fails(*phase < 0, "Invalid phase value") ||
           check.fails(*phase >= factor, "Invalid factor value");
}

}  // namespace

void kavsUpSample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase) {
    KavChecks check("kavsUpSample");
    // The output count must be written through the 32-bit dstLen; a product
    // that does not fit would be a wrong count and a fill of the wrong length.
    if (samplingIsRefused(check, src, srcLen, dst, dstLen, factor, phase) ||
        check.fails((int64_t)srcLen * factor > INT32_MAX, "Output length does not fit in 32 bits"))
        return;
    const int64_t outputCount = (int64_t)srcLen * factor;
    const int p = *phase;
    *dstLen = (int)outputCount;
    if (factor == 1) {
        kavSamplingMove(dst, src, srcLen);
        return;
    }
    // Every source sample yields exactly `factor` outputs: the phase stays.
    kavSamplingSpread(src, srcLen, dst, factor, p);
}

void kavsDownSample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase) {
    KavChecks check("kavsDownSample");
    if (samplingIsRefused(check, src, srcLen, dst, dstLen, factor, phase)) return;
    if (factor == 1) {
        *dstLen = srcLen;
        kavSamplingMove(dst, src, srcLen);
        return;
    }
    // Kept: positions p, p + factor, ... below srcLen. The position after the
    // last kept one may lie past the 32-bit range, so it is found in 64 bits.
    const int p = *phase;
    const int count = p < srcLen ? (int)(((int64_t)srcLen - p + factor - 1) / factor) : 0;
    if (count > 0) kavSamplingGather(src + p, srcLen - p, dst, count, factor);
    // The next kept position, counted from the start of the next block.
    *phase = (int)((int64_t)p + (int64_t)count * factor - srcLen);
    *dstLen = count;
}
