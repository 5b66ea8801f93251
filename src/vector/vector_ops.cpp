// Checking layers of the real vector operations: each tests its arguments in
// a fixed order, reports the first failure and returns, or hands the whole
// vector to its kernel.
#include "frame/kav_status.h"
#include "kav_vector.h"
#include "vector_kernels.h"

namespace {

// The checks shared by the in-place operations on (vec, len).
bool vectorAcceptable(const char* operation, const float* vec, int len) {
    if (len <= 0) {
        KAV_REPORT(kavStsBadArg, operation, "len<=0");
        return false;
    }
    if (!vec) {
        KAV_REPORT(kavStsBadArg, operation, "vec==0");
        return false;
    }
    return true;
}

}  // namespace

void kavsbAbs1(float* vec, int len) {
    if (!vectorAcceptable("kavsbAbs1", vec, len)) return;
    clearSignBits(vec, len);
}

void kavsbThresh1(float* vec, int len, float level, int relation) {
    if (!vectorAcceptable("kavsbThresh1", vec, len)) return;
    thresholdFloats(vec, len, level, relation == 0);
}

void kavsbSqrt1(float* vec, int len) {
    if (!vectorAcceptable("kavsbSqrt1", vec, len)) return;
    // This check is on the data, so it comes after the work: the whole vector
    // has been rewritten when the report is made.
    if (rootFloats(vec, len)) KAV_REPORT(kavStsBadArg, "kavsbSqrt1", "Element of input vector is negative");
}

void kavsbMpy1(float factor, float* dst, int n) {
    if (n <= 0) {
        KAV_REPORT(kavStsBadArg, "kavsbMpy1", "n<=0");
        return;
    }
    if (!dst) {
        KAV_REPORT(kavStsBadArg, "kavsbMpy1", "dst==0");
        return;
    }
    scaleFloats(factor, dst, n);
}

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
