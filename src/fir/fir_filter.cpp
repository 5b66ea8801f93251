// kavsbFirl: the checks, then one kernel chosen by the tap state alone.
#include <cstdint>

#include "frame/kav_status.h"
#include "kav_fir.h"

namespace {

// The message of the first failed check, or null. The last three guard
// fields an application may write itself (factors, phases, a tap count or
// rate changed after the delay line was attached): with any of them wrong
// the kernels would divide by zero or index past the delay line or the
// caller's arrays.
const char* firstFailedCheck(const KavFirTapState* tapState, const KavFirDlyState* dlyState, const float* src,
                             const float* dst, int len) {
    if (!dlyState || !tapState || !src || !dst) return "Null buffer pointer";
    if (len <= 0) return "Invalid array length";
    if (dlyState->filterMode != 1 || tapState->filterMode != 1) return "Not filter mode";
    const bool multiRate = tapState->multiRate != 0;
    if (multiRate && !kavFirMultiRateIsValid(tapState)) return "Invalid multi-rate parameters";
    if (tapState->tapsLen < 1 || dlyState->dlylLen != kavFirDelayLength(tapState))
        return "Delay line does not match taps";
    // A block reads D len inputs and writes U len outputs; both counts must
    // be 32-bit counts.
    if (multiRate && ((int64_t)tapState->downFactor * len > INT32_MAX || (int64_t)tapState->upFactor * len > INT32_MAX))
        return "Sample count out of range";
    return nullptr;
}

}  // namespace

void kavsbFirl(KavFirTapState* tapState, KavFirDlyState* dlyState, const float* src, float* dst, int len) {
    if (const char* failure = firstFailedCheck(tapState, dlyState, src, dst, len)) {
        KAV_REPORT(kavStsBadArg, "kavsbFirl", failure);
        return;
    }
    if (tapState->multiRate == 0)
        kavFirSingleRate(tapState, dlyState->dlyl, src, dst, len);
    else if (tapState->upFactor == 1)
        kavFirDecimate(tapState, dlyState->dlyl, src, dst, len);
    else
        kavFirMultiRate(tapState, dlyState->dlyl, src, dst, len);
}
