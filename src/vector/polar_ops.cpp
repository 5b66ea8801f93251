// Checking layers of the Cartesian/polar conversion: each tests its arguments
// in a fixed order, reports the first failure and returns, or hands the whole
// vector to its kernel.
#include "frame/kav_checks.h"
#include "vector/kav_vector_polar.h"

void kavcbCartToPolar(const KavCplxFloat* src, float* mag, float* phase, int length) {
    KavChecks check("kavcbCartToPolar");
    if (check.fails(length <= 0, "length<=0") || check.fails(!src, "src==0") || check.fails(!mag, "mag==0") ||
        check.fails(!phase, "phase==0"))
        return;
    kavVectorCartToPolar(src, mag, phase, length);
}

void kavcbPolarToCart(const float* mag, const float* phase, KavCplxFloat* dst, int length) {
    KavChecks check("kavcbPolarToCart");
    if (check.fails(length <= 0, "length<=0") || check.fails(!mag, "mag==0") || check.fails(!phase, "phase==0") ||
        check.fails(!dst, "dst==0"))
        return;
    kavVectorPolarToCart(mag, phase, dst, length);
}
