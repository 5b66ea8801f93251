// Sums of float products in SSE2 double that stand in for the x87 unit's
// sums from +0 in a fixed order, shared by the multi-rate kernels and the x87
// tail of kavFirConvolve: when they may, the bound of the 64-bit-precision
// check, and the x87 operand load both paths' x87 sums use. The argument
// for the bound is in fir_multi_rate.cpp.
#ifndef KAV_FIR_DOUBLE_SUMS_H
#define KAV_FIR_DOUBLE_SUMS_H

#include <cstddef>

#include "frame/kav_fp_environment.h"
#include "frame/kav_x87.h"

// none: sum on the x87 unit. exact: x87 precision 53 bits, the double sums
// are the x87 sums but for NaNs. bounded: x87 precision 64 bits, each double
// sum checked against its bound.
enum class KavFirDoubleSums {
    none,
    exact,
    bounded
};

struct KavFirDoubleSumsChoice {
    KavFirDoubleSums mode;
    KavRounding rounding;  // both units' direction, when mode is not none
};

// From the caller's x87 control word and MXCSR (and the test seam's forced
// path): SSE2 stands in only with the same rounding direction in both units,
// no flush-to-zero or denormals-are-zero and every exception masked.
KavFirDoubleSumsChoice kavFirChooseDoubleSums();

// The bound of a sum of n terms at 64-bit precision is (n - 1) times this
// times a bound on the sum of the terms' magnitudes (times the test seam's
// scale, 1 in the library's use).
double kavFirBoundPerAddition();

// Adds to the test seam's counts of rechecked and fallback outputs.
void kavFirCountSums(size_t rechecked, size_t fallbacks);

// A float onto the x87 register stack by FLD, which quietens a signalling
// NaN. With every operand loaded so, each multiply and add meets quiet NaNs
// only and returns the one of larger significand; a signalling NaN taken
// as a memory operand would instead yield the other operand's quiet NaN, so
// the result would depend on which operands the compiler left in memory.
inline KavExtended kavFirLoadX87(const float* p) {
    KavExtended v;
    __asm__("flds %1"
            : "=t"(v)
            : "m"(*p));
    return v;
}

#endif
