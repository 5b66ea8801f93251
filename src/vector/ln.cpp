// Checking layer of the vector natural logarithm.
#include "frame/kav_status.h"
#include "kav.h"
#include "ln_kernel.h"

// Tests run in the order len, src, dst; only the first failure is reported, and the kernel is then
// not called.
void kavsbLn2(const float* src, float* dst, int len) {
    if (len <= 0) {
        KAV_REPORT(kavStsBadArg, "kavsbLn2", "len<=0");
        return;
    }
    if (!src) {
        KAV_REPORT(kavStsBadArg, "kavsbLn2", "src==0");
        return;
    }
    if (!dst) {
        KAV_REPORT(kavStsBadArg, "kavsbLn2", "dst==0");
        return;
    }
    // dst may equal src here; partial overlap passes unreported.
    lnFloats(src, dst, len);
}
