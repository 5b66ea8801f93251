// kavsbIirl and kavcsbIirl: the checks, then one path chosen by the tap
// state's form and order alone.
#include "frame/kav_checks.h"
#include "iir/kav_iir.h"
#include "iir/kav_iir_paths.h"

// The choice depends on form and order alone, never on the sample count, so consecutive calls on
// one tap state take the same path. With direct tables, order 5 goes to the general kernel, which
// itself picks an unrolled body up to order 16 and a loop above that.
KavIirRealPath kavIirSelectRealPath(int form, int order) {
    if (form == kavIirFormDirect || form == kavIirFormDirectTables) {
        // A record only ever holds order >= 0; anything below is run as the gain.
        if (order <= 0) return kavIirPathScalarGain;
        if (order == 1) return kavIirPathScalarOrder1;
        // Order 2 stays scalar even with tables: the block kernel reads s[2] and coefficient group
        // 3 in every block, which exist only from order 3 on.
        if (form == kavIirFormDirect || order == 2) return kavIirPathScalarDirect;
        if (order == 3) return kavIirPathDirectOrder3;
        if (order == 4) return kavIirPathDirectOrder4;
        return kavIirPathDirectGeneral;
    }
    if (form == kavIirFormCascade) return kavIirPathScalarCascade;
    // Two taps of order make one section, so order 6 gives three sections and takes the general
    // kernel.
    const int numQuads = order / 2;
    if (numQuads <= 0) return kavIirPathScalarCascade;  // no sections: the gain alone
    if (numQuads == 1) return kavIirPathCascadeOneSection;
    if (numQuads == 2) return kavIirPathCascadeTwoSections;
    return kavIirPathCascadeGeneral;
}

// All paths share one signature, so the caller needs no knowledge of which kernel or scalar
// routine it runs.
KavIirPathFunction kavIirRealPathFunction(KavIirRealPath path) {
    switch (path) {
        case kavIirPathScalarGain: return &kavIirScalarGain;
        case kavIirPathScalarOrder1: return &kavIirScalarOrder1;
        case kavIirPathScalarDirect: return &kavIirScalarDirect;
        case kavIirPathDirectOrder3: return &kavIirDirectKernelOrder3;
        case kavIirPathDirectOrder4: return &kavIirDirectKernelOrder4;
        case kavIirPathDirectGeneral: return &kavIirDirectKernelGeneral;
        case kavIirPathScalarCascade: return &kavIirScalarCascade;
        case kavIirPathCascadeOneSection: return &kavIirCascadeKernelOneSection;
        case kavIirPathCascadeTwoSections: return &kavIirCascadeKernelTwoSections;
        case kavIirPathCascadeGeneral: return &kavIirCascadeKernelGeneral;
    }
    // Reached only for a value outside the enumerators; the caller still gets a callable function.
    return &kavIirScalarGain;
}

// Unlike the real selector, this has no per-order kernel paths: the complex kernels dispatch on
// order or section count themselves.
KavIirComplexPath kavIirSelectComplexPath(int form, int order) {
    if (form == kavIirFormDirect || form == kavIirFormDirectTables) {
        if (order <= 0) return kavIirComplexPathScalarGain;
        if (order == 1) return kavIirComplexPathScalarOrder1;
        // The pair step loads the third partial sum unconditionally, so order 2 must not reach the
        // complex kernel.
        if (form == kavIirFormDirect || order == 2) return kavIirComplexPathScalarDirect;
        return kavIirComplexPathDirect;
    }
    // An order below 2 means zero sections, while the cascade kernel's fixed-size dispatch starts
    // at one.
    if (form == kavIirFormCascade || order < 2) return kavIirComplexPathScalarCascade;
    return kavIirComplexPathCascade;
}

KavIirPathFunction kavIirComplexPathFunction(KavIirComplexPath path) {
    switch (path) {
        case kavIirComplexPathScalarGain: return &kavIirComplexScalarGain;
        case kavIirComplexPathScalarOrder1: return &kavIirComplexScalarOrder1;
        case kavIirComplexPathScalarDirect: return &kavIirComplexScalarDirect;
        case kavIirComplexPathDirect: return &kavIirComplexDirectKernel;
        case kavIirComplexPathScalarCascade: return &kavIirComplexScalarCascade;
        case kavIirComplexPathCascade: return &kavIirComplexCascadeKernel;
    }
    return &kavIirComplexScalarGain;
}

namespace {

// Two runs of checks, the same for real and complex samples; every failed
// check of a run is reported before the run's outcome is tested. Returns
// true when filtering may go on.
bool filterArgumentsAreValid(const char* operation, const KavIirTapState* tapStPtr,
                             const KavIirDlyState* dlyStPtr, const void* inSamps, const void* outSamps,
                             int numIters) {
    KavChecks check(operation);
    check.inRun(!tapStPtr, "tapStPtr==0");
    check.inRun(!dlyStPtr, "dlyStPtr==0");
    check.inRun(!inSamps, "inSamps==0");
    check.inRun(!outSamps, "outSamps==0");
    // The second run reads through both record pointers, so it must not start while either may be
    // null.
    if (check.failed()) return false;
    kavIirCheckTapsInitialised(check, tapStPtr);
    // Order 0 keeps no partial sums, so a null delay line is accepted there, as it is when the
    // line is attached.
    check.inRun(tapStPtr->order > 0 && !dlyStPtr->dlyl, "structure *dlyStPtr wasn't initialized");
    // The count is later cast to size_t, where -1 would become the largest possible value.
    check.inRun(numIters < 0, "numIters < 0");
    return !check.failed();
}

}  // namespace

// Returns false only when a check failed, which lets the object layer add its own operation name
// to the trace.
bool kavIirFilterReal(KavIirTapState* tapStPtr, KavIirDlyState* dlyStPtr, const float* inSamps, float* outSamps,
                      int numIters) {
    if (!filterArgumentsAreValid("kavsbIirl", tapStPtr, dlyStPtr, inSamps, outSamps, numIters)) return false;
    // Tested after the checks, so an empty call still reports bad arguments.
    if (numIters == 0) return true;
    const KavIirPathFunction path = kavIirRealPathFunction(kavIirSelectRealPath(tapStPtr->form, tapStPtr->order));
    path(tapStPtr, dlyStPtr->dlyl, inSamps, outSamps, (size_t)numIters);
    return true;
}

// numIters counts complex samples: 4 iterations read and write 8 floats. The delay line needs 2 *
// order floats, so order 3 takes 6.
bool kavIirFilterComplex(KavIirTapState* tapStPtr, KavIirDlyState* dlyStPtr, const KavCplxFloat* inSamps,
                         KavCplxFloat* outSamps, int numIters) {
    if (!filterArgumentsAreValid("kavcsbIirl", tapStPtr, dlyStPtr, inSamps, outSamps, numIters)) return false;
    if (numIters == 0) return true;
    const KavIirPathFunction path =
        kavIirComplexPathFunction(kavIirSelectComplexPath(tapStPtr->form, tapStPtr->order));
    // A complex sample is two floats, real part first: the paths work on the
    // interleaved floats.
    path(tapStPtr, dlyStPtr->dlyl, (const float*)inSamps, (float*)outSamps, (size_t)numIters);
    return true;
}

// The result is dropped here; a caller of this entry learns of a failure only through what the
// checks report.
void kavsbIirl(KavIirTapState* tapStPtr, KavIirDlyState* dlyStPtr, const float* inSamps, float* outSamps,
               int numIters) {
    kavIirFilterReal(tapStPtr, dlyStPtr, inSamps, outSamps, numIters);
}

void kavcsbIirl(KavIirTapState* tapStPtr, KavIirDlyState* dlyStPtr, const KavCplxFloat* inSamps,
                KavCplxFloat* outSamps, int numIters) {
    kavIirFilterComplex(tapStPtr, dlyStPtr, inSamps, outSamps, numIters);
}
