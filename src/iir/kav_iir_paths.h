// The block-filtering paths of kavsbIirl (real samples) and kavcsbIirl
// (complex samples with real taps). Every path takes a tap state that passed
// the filtering checks, its delay line, and count >= 1 samples; in and out
// must not overlap and need no alignment. The complex paths see samples and
// delay elements as interleaved floats (real part, imaginary part): in, out
// and dlyl hold 2 count, 2 count and 2 order floats.
#ifndef KAV_IIR_PATHS_H
#define KAV_IIR_PATHS_H

#include <cstddef>

#include "kav.h"

enum KavIirRealPath {
    kavIirPathScalarGain,          // form 0/1, order 0
    kavIirPathScalarOrder1,        // form 0/1, order 1
    kavIirPathScalarDirect,        // form 0, order >= 2; form 1, order 2
    kavIirPathDirectOrder3,        // form 1, order 3
    kavIirPathDirectOrder4,        // form 1, order 4
    kavIirPathDirectGeneral,       // form 1, order >= 5
    kavIirPathScalarCascade,       // form 2
    kavIirPathCascadeOneSection,   // form 3, 1 section
    kavIirPathCascadeTwoSections,  // form 3, 2 sections
    kavIirPathCascadeGeneral,      // form 3, 3 or more sections
};

// The path for a valid form (0 to 3) and order; depends on nothing else.
KavIirRealPath kavIirSelectRealPath(int form, int order);

typedef void (*KavIirPathFunction)(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                   size_t count);
KavIirPathFunction kavIirRealPathFunction(KavIirRealPath path);

// Scalar paths (iir_scalar_paths.cpp): x87 arithmetic in long double at the
// caller's precision setting; only outputs and delay-line elements are
// rounded to single.
void kavIirScalarGain(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count);
void kavIirScalarOrder1(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count);
void kavIirScalarDirect(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count);
void kavIirScalarCascade(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count);

// SSE kernels over the kernel-table block (iir_direct_kernels.cpp,
// iir_cascade_kernels.cpp): single-precision arithmetic throughout.
void kavIirDirectKernelOrder3(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count);
void kavIirDirectKernelOrder4(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count);
void kavIirDirectKernelGeneral(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                               size_t count);
void kavIirCascadeKernelOneSection(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                   size_t count);
void kavIirCascadeKernelTwoSections(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                    size_t count);
void kavIirCascadeKernelGeneral(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                size_t count);

enum KavIirComplexPath {
    kavIirComplexPathScalarGain,     // form 0/1, order 0
    kavIirComplexPathScalarOrder1,   // form 0/1, order 1
    kavIirComplexPathScalarDirect,   // form 0, order >= 2; form 1, order 2
    kavIirComplexPathDirect,         // form 1, order >= 3
    kavIirComplexPathScalarCascade,  // form 2
    kavIirComplexPathCascade,        // form 3
};

KavIirComplexPath kavIirSelectComplexPath(int form, int order);
KavIirPathFunction kavIirComplexPathFunction(KavIirComplexPath path);

// Complex scalar paths: the real scalar recurrences, run for the real and
// then for the imaginary part of each step.
void kavIirComplexScalarGain(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count);
void kavIirComplexScalarOrder1(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                               size_t count);
void kavIirComplexScalarDirect(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                               size_t count);
void kavIirComplexScalarCascade(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                size_t count);

// Complex SSE kernels (iir_complex_kernels.cpp) over the x4 tables and the
// doubled section table: both parts of a sample in one 4-wide operation.
void kavIirComplexDirectKernel(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                               size_t count);
void kavIirComplexCascadeKernel(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                size_t count);

#endif
