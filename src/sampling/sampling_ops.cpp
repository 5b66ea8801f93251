// Checking layers of up- and down-sampling: each tests its arguments in a
// fixed order, reports the first failure and returns, or hands the block to
// its kernel.
#include <cstdint>

#include "frame/kav_status.h"
#include "kav.h"
#include "sampling_kernels.h"

namespace {

// The checks both operations run, in this order. A phase at or above the
// factor is reported as a bad factor; only a negative phase is a bad phase.
bool samplingAcceptable(const char* operation, const float* src, int srcLen, const float* dst, const int* dstLen,
                        int factor, const int* phase) {
    const char* failure = nullptr;
    if (srcLen <= 0) {
        failure = "Invalid src array length";
    } else if (!src || !dst) {
        failure = "Null buffer pointer";
    } else if (!dstLen) {
        failure = "Null dstLen pointer";
    } else if (!phase) {
        failure = "Null phase pointer";
    } else if (factor <= 0) {
        failure = "Invalid factor value";
    } else if (*phase < 0) {
        failure = "Invalid phase value";
    } else if (*phase >= factor) {
        failure = "Invalid factor value";
    }
    if (failure) {
        KAV_REPORT(kavStsBadArg, operation, failure);
        return false;
    }
    return true;
}

}  // namespace

void kavsUpSample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase) {
    if (!samplingAcceptable("kavsUpSample", src, srcLen, dst, dstLen, factor, phase)) return;
    // The output count must be written through the 32-bit dstLen; a product
    // that does not fit would be a wrong count and a fill of the wrong length.
    const int64_t outputCount = (int64_t)srcLen * factor;
    if (outputCount > INT32_MAX) {
        KAV_REPORT(kavStsBadArg, "kavsUpSample", "Output length does not fit in 32 bits");
        return;
    }
    const int p = *phase;
    *dstLen = (int)outputCount;
    if (factor == 1) {
        moveSampleBits(dst, src, srcLen);
        return;
    }
    // Every source sample yields exactly `factor` outputs: the phase stays.
    spreadSamples(src, srcLen, dst, factor, p);
}

void kavsDownSample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase) {
    if (!samplingAcceptable("kavsDownSample", src, srcLen, dst, dstLen, factor, phase)) return;
    if (factor == 1) {
        *dstLen = srcLen;
        moveSampleBits(dst, src, srcLen);
        return;
    }
    // Kept: positions p, p + factor, ... below srcLen. The position after the
    // last kept one may lie past the 32-bit range, so it is found in 64 bits.
    const int p = *phase;
    const int count = p < srcLen ? (int)(((int64_t)srcLen - p + factor - 1) / factor) : 0;
    if (count > 0) gatherSamples(src + p, srcLen - p, dst, count, factor);
    // The next kept position, counted from the start of the next block.
    *phase = (int)((int64_t)p + (int64_t)count * factor - srcLen);
    *dstLen = count;
}
