// Checking layers of the Cartesian/polar conversion: each tests its arguments
// in a fixed order, reports the first failure and returns, or hands the whole
// vector to its kernel.
#include "frame/kav_status.h"
#include "polar_kernels.h"

namespace {

// Reports a failed check of `operation` when `failed` holds, and says whether
// it did; chained with || the checks run in order and stop at the first.
bool reportedFailure(bool failed, const char* operation, const char* message) {
    if (failed) KAV_REPORT(kavStsBadArg, operation, message);
    return failed;
}

}  // namespace

void kavcbCartToPolar(const KavCplxFloat* src, float* mag, float* phase, int length) {
    const char* const operation = "kavcbCartToPolar";
    if (reportedFailure(length <= 0, operation, "length<=0") || reportedFailure(!src, operation, "src==0") ||
        reportedFailure(!mag, operation, "mag==0") || reportedFailure(!phase, operation, "phase==0"))
        return;
    cartesianToPolar(src, mag, phase, length);
}

void kavcbPolarToCart(const float* mag, const float* phase, KavCplxFloat* dst, int length) {
    const char* const operation = "kavcbPolarToCart";
    if (reportedFailure(length <= 0, operation, "length<=0") || reportedFailure(!mag, operation, "mag==0") ||
        reportedFailure(!phase, operation, "phase==0") || reportedFailure(!dst, operation, "dst==0"))
        return;
    polarToCartesian(mag, phase, dst, length);
}
