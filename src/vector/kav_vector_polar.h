// Kernels of the Cartesian/polar conversion. They check nothing: the checking
// layers in polar_ops.cpp call them with a positive count and valid,
// non-overlapping arrays (at any byte address).
#ifndef KAV_VECTOR_POLAR_H
#define KAV_VECTOR_POLAR_H

#include "kav.h"

// Test seam. The library always runs with the defaults: the SSE2 double path
// where it gives the instructions' bits, the instructions elsewhere. Tests and
// the long-run check force the instruction path (the reference), shrink every
// error bound of the SSE2 path by a factor (a bound too small to be true must
// make the results differ), or count the elements that fell back.
struct KavVectorPolarOptions {
    bool instructionsOnly = false;
    double boundScale = 1.0;
    long long* fallbacks = nullptr;  // when set, incremented per element the SSE2 path left to the instructions
};

// mag[i] = |src[i]| and phase[i] = atan2(im, re) with the bits of the x87
// sequence (FSQRT of the sum of squares, FPATAN), and the explicit cases for
// an imaginary part that compares equal to zero.
void kavVectorCartToPolar(const KavCplxFloat* src, float* mag, float* phase, int count,
                          const KavVectorPolarOptions& options = {});

// dst[i] = mag[i] * (cos phase[i], sin phase[i]) with the bits of FCOS and
// FSIN times the magnitude on the x87 unit; phases of magnitude 2^63 or more
// are reduced here before the instructions see them.
void kavVectorPolarToCart(const float* mag, const float* phase, KavCplxFloat* dst, int count,
                          const KavVectorPolarOptions& options = {});

#endif
