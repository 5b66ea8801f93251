// Kernels of the Cartesian/polar conversion. They check nothing: the checking
// layers in polar_ops.cpp call them with a positive count and valid,
// non-overlapping arrays (at any byte address).
#ifndef KAV_VECTOR_POLAR_KERNELS_H
#define KAV_VECTOR_POLAR_KERNELS_H

#include "kav.h"

// mag[i] = |src[i]| and phase[i] = atan2(im, re) on the x87 unit, with the
// explicit cases for an imaginary part that compares equal to zero.
void cartesianToPolar(const KavCplxFloat* src, float* mag, float* phase, int count);

// dst[i] = mag[i] * (cos phase[i], sin phase[i]) on the x87 unit; phases of
// magnitude 2^63 or more are reduced here before the instructions see them.
void polarToCartesian(const float* mag, const float* phase, KavCplxFloat* dst, int count);

#endif
