// Checking layer of the vector natural logarithm.
#include "frame/kav_checks.h"
#include "kav.h"
#include "vector/kav_vector_ln.h"

void kavsbLn2(const float* src, float* dst, int len) {
    KavChecks check("kavsbLn2");
    if (check.fails(len <= 0, "len<=0") || check.fails(!src, "src==0") || check.fails(!dst, "dst==0")) return;
    kavVectorLn(src, dst, len);
}
