// Test seam for the multi-rate kernels' choice between sums in SSE2 double
// and sums on the x87 unit. The library itself never calls these.
#ifndef KAV_FIR_SUMS_SEAM_H
#define KAV_FIR_SUMS_SEAM_H

#include <cstddef>

enum class KavFirSumsPath {
    chosen,
    x87
};

// Every later block is summed on the x87 unit (x87), or on the path its
// settings and data choose (chosen, the library's behaviour).
void kavFirSumsForce(KavFirSumsPath path);

// Divides the bound of the 64-bit-precision check by 2^bits; 0 restores the
// proven bound. A test shows that a bound too small gives other bits than
// the x87 unit.
void kavFirSumsWeakenBound(int bits);

// Since the process started: outputs of the 64-bit-precision check that the
// block-wide bound left open and were tested again with their own magnitude
// sum, and outputs summed again on the x87 unit because no check settled
// them (non-finite sums, sums near a rounding boundary or in the subnormal
// range).
struct KavFirSumsCounts {
    size_t rechecked, fallbacks;
};
KavFirSumsCounts kavFirSumsCounts();

#endif
