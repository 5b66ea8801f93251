// kavsbFirl: the checks, then one kernel chosen by the tap state alone.
#include <cstdint>

#include "fir/kav_fir.h"
#include "frame/kav_checks.h"

namespace {

// The checks of kavsbFirl, in order; true when one failed. The last three
// guard fields an application may write itself (factors, phases, a tap
// count or rate changed after the delay line was attached): with any of them
// wrong the kernels would divide by zero or index past the delay line or the
// caller's arrays.
bool filterIsRefused(KavChecks& check, const KavFirTapState* tapState, const KavFirDlyState* dlyState,
                     const float* src, const float* dst, int len) {
    if (check.fails(!dlyState || !tapState || !src || !dst, "Null buffer pointer") ||
        check.fails(len <= 0, "Invalid array length") ||
        check.fails(dlyState->filterMode != 1 || tapState->filterMode != 1, "Not filter mode"))
        return true;
    const bool multiRate = tapState->multiRate != 0;
    // A block reads D len inputs and writes U len outputs; both counts must
    // be 32-bit counts.
    return check.fails(multiRate && !kavFirMultiRateIsValid(tapState), "Invalid multi-rate parameters") ||
           check.fails(tapState->tapsLen < 1 || dlyState->dlylLen != kavFirDelayLength(tapState),
                       "Delay line does not match taps") ||
           check.fails(multiRate && ((int64_t)tapState->downFactor * len > INT32_MAX ||
                                     (int64_t)tapState->upFactor * len > INT32_MAX),
                       "Sample count out of range");
}

}  // namespace

void kavsbFirl(KavFirTapState* tapState, KavFirDlyState* dlyState, const float* src, float* dst, int len) {
    KavChecks check("kavsbFirl");
    if (filterIsRefused(check, tapState, dlyState, src, dst, len)) return;
    if (tapState->multiRate == 0)
        kavFirSingleRate(tapState, dlyState->dlyl, src, dst, len);
    else if (tapState->upFactor == 1)
        kavFirDecimate(tapState, dlyState->dlyl, src, dst, len);
    else
        kavFirMultiRate(tapState, dlyState->dlyl, src, dst, len);
}
