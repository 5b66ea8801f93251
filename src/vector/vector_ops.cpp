// Checking layers of the real vector operations: each tests its arguments in
// a fixed order, reports the first failure and returns, or hands the whole
// vector to its kernel.
#include "frame/kav_status.h"
#include "kav_vector.h"
#include "vector_kernels.h"

void kavsbCopy(const float* src, float* dst, int n) {
    if (n <= 0) {
        KAV_REPORT(kavStsBadArg, "kavsbCopy", "n<=0");
        return;
    }
    if (!src) {
        KAV_REPORT(kavStsBadArg, "kavsbCopy", "src==0");
        return;
    }
    if (!dst) {
        KAV_REPORT(kavStsBadArg, "kavsbCopy", "dst==0");
        return;
    }
    copyFloatBits(src, dst, n);
}
