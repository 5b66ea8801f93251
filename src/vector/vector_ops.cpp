// Checking layers of the real vector operations: each tests its arguments in
// a fixed order, reports the first failure and returns, or hands the whole
// vector to its kernel.
#include "frame/kav_checks.h"
#include "vector/kav_vector.h"
#include "vector/kav_vector_kernels.h"

namespace {

// The checks shared by the in-place operations on (vec, len).
bool vectorIsRefused(KavChecks& check, const float* vec, int len) {
    return check.fails(len <= 0, "len<=0") || check.fails(!vec, "vec==0");
}

}  // namespace

void kavsbAbs1(float* vec, int len) {
    KavChecks check("kavsbAbs1");
    if (vectorIsRefused(check, vec, len)) return;
    kavVectorClearSignBits(vec, len);
}

void kavsbThresh1(float* vec, int len, float level, int relation) {
    KavChecks check("kavsbThresh1");
    if (vectorIsRefused(check, vec, len)) return;
    kavVectorThreshold(vec, len, level, relation == 0);
}

void kavsbSqrt1(float* vec, int len) {
    KavChecks check("kavsbSqrt1");
    if (vectorIsRefused(check, vec, len)) return;
    // This check is on the data, so it comes after the work: the whole vector
    // has been rewritten when the report is made.
    if (kavVectorRoot(vec, len)) check.failWith(kavStsBadArg, "Element of input vector is negative");
}

void kavsbMpy1(float factor, float* dst, int n) {
    KavChecks check("kavsbMpy1");
    if (check.fails(n <= 0, "n<=0") || check.fails(!dst, "dst==0")) return;
    kavVectorScale(factor, dst, n);
}

void kavsbCopy(const float* src, float* dst, int n) {
    KavChecks check("kavsbCopy");
    if (check.fails(n <= 0, "n<=0") || check.fails(!src, "src==0") || check.fails(!dst, "dst==0")) return;
    kavVectorCopyBits(src, dst, n);
}
