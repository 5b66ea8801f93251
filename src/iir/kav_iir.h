// Internal interface of the IIR subsystem: the layouts of the normalised taps
// and of the kernel-table block, and the complex delay-line set-up used by the
// complex filter objects.
#ifndef KAV_IIR_IIR_H
#define KAV_IIR_IIR_H

#include <cstdint>

#include "frame/kav_checks.h"
#include "kav.h"

// Values of KavIirTapState::form (their public names in kav.h).
enum : int {
    kavIirFormDirect = KAV_IIR_FORM_DIRECT,                 // direct form, normalised taps only
    kavIirFormDirectTables = KAV_IIR_FORM_DIRECT_TABLES,    // direct form, normalised taps followed by kernel tables
    kavIirFormCascade = KAV_IIR_FORM_CASCADE,               // biquad cascade, packed taps only
    kavIirFormCascadeTables = KAV_IIR_FORM_CASCADE_TABLES,  // biquad cascade, packed taps followed by kernel tables
};

inline bool kavIirFormIsValid(int form) { return form >= kavIirFormDirect && form <= kavIirFormCascadeTables; }

// The message of a tap block or delay line that cannot be allocated.
inline constexpr char kavIirNoMemoryMessage[] = "insufficiency of memory for IIR filter state";

// The two checks that a tap state is initialised (taps set, form known), each
// reported on its own as part of the caller's run of checks.
void kavIirCheckTapsInitialised(KavChecks& check, const KavIirTapState* tapStPtr);

// Offsets in floats from the start of a kernel-table block. Every region
// starts at a multiple of four floats (16-byte aligned in a 32-byte aligned
// block), so the kernels load the x4 tables with aligned 4-wide loads.
// Computed in 64 bits: no order or section count that fits in an int can
// wrap them.
inline uint64_t kavIirRoundUp4(uint64_t count) { return (count + 3) & ~(uint64_t)3; }

struct KavIirDirectLayout {
    uint64_t numerator4;       // b'1 x4, ..., b'N x4
    uint64_t denominator4;     // a'1 x4, ..., a'N x4
    uint64_t numeratorList;    // b'1 ... b'N, zero up to a multiple of four
    uint64_t denominatorList;  // a'1 ... a'N, zero up to a multiple of four
    uint64_t total;            // floats in the block
};

inline KavIirDirectLayout kavIirDirectLayout(uint64_t order) {
    const uint64_t tapsRegion = kavIirRoundUp4(2 * order + 2);
    const uint64_t listLength = kavIirRoundUp4(order);
    KavIirDirectLayout layout;
    layout.numerator4 = tapsRegion;
    layout.denominator4 = tapsRegion + 4 * order;
    layout.numeratorList = tapsRegion + 8 * order;
    layout.denominatorList = layout.numeratorList + listLength;
    layout.total = layout.denominatorList + listLength;
    return layout;
}

struct KavIirCascadeLayout {
    uint64_t sectionTable;         // per section: a1', a2' - b2', a2', a1' - b1'
    uint64_t doubledSectionTable;  // the same four values, each twice in a row
    uint64_t total;                // floats in the block
};

inline KavIirCascadeLayout kavIirCascadeLayout(uint64_t numQuads) {
    KavIirCascadeLayout layout;
    layout.sectionTable = 4 * numQuads + 4;
    layout.doubledSectionTable = layout.sectionTable + 4 * numQuads;
    layout.total = layout.doubledSectionTable + 8 * numQuads;
    return layout;
}

// Attaches a delay line of `order` complex samples to the filter described by
// *tapStPtr and clears it (both parts +0). Checks as kavsIirlInitDlyl, reported
// as "kavcIirlInitDlyl".
void kavcIirlInitDlyl(KavIirTapState* tapStPtr, KavCplxFloat* dlyl, KavIirDlyState* dlyStPtr);

// Filters numIters complex samples with real taps: the real parts and the
// imaginary parts each run through the filter of *tapStPtr, their states side
// by side in a delay line of order complex samples (set up by
// kavcIirlInitDlyl). Checks as kavsbIirl, reported as "kavcsbIirl".
void kavcsbIirl(KavIirTapState* tapStPtr, KavIirDlyState* dlyStPtr, const KavCplxFloat* inSamps,
                KavCplxFloat* outSamps, int numIters);

// kavsIirlInit, kavsIirlInitBq, kavsbIirl and kavcsbIirl as the filter
// objects call them: the same checks, reports (under those names) and work,
// and whether this call went through. False when one of its own checks
// failed; the objects trace exactly those failures.
bool kavIirInitDirect(int iirType, float* taps, int order, KavIirTapState* tapStPtr);
bool kavIirInitCascade(int iirType, float* taps, int numQuads, KavIirTapState* tapStPtr);
bool kavIirFilterReal(KavIirTapState* tapStPtr, KavIirDlyState* dlyStPtr, const float* inSamps, float* outSamps,
                      int numIters);
bool kavIirFilterComplex(KavIirTapState* tapStPtr, KavIirDlyState* dlyStPtr, const KavCplxFloat* inSamps,
                         KavCplxFloat* outSamps, int numIters);

#endif
