// IIR delay-line state: attaches a caller-owned delay line to the filter that a
// tap state describes and clears it. One set of checks serves the real line
// (exported kavsIirlInitDlyl) and the complex line (internal kavcIirlInitDlyl).
#include <cstddef>

#include "frame/kav_checks.h"
#include "iir/kav_iir.h"

namespace {

// Two runs of checks: the record pointers, then the tap state and the line.
// Returns true when the line may be attached.
bool delayLineArgumentsAreValid(const char* operation, const KavIirTapState* tapStPtr, const void* dlyl,
                                const KavIirDlyState* dlyStPtr) {
    KavChecks check(operation);
    check.inRun(!tapStPtr, "tapStPtr==0");
    check.inRun(!dlyStPtr, "dlyStPtr==0");
    if (check.failed()) return false;
    kavIirCheckTapsInitialised(check, tapStPtr);
    check.inRun(tapStPtr->order > 0 && !dlyl, "dlyl==0");
    return !check.failed();
}

// Clears `floats` floats to +0. Counted in size_t element by element, so no
// byte count is formed that could wrap.
void clearFloats(float* line, size_t floats) {
    for (size_t i = 0; i < floats; ++i) line[i] = 0.0f;
}

size_t delayElements(const KavIirTapState* tapStPtr) { return tapStPtr->order > 0 ? (size_t)tapStPtr->order : 0; }

}  // namespace

void kavsIirlInitDlyl(KavIirTapState* tapStPtr, float* dlyl, KavIirDlyState* dlyStPtr) {
    if (!delayLineArgumentsAreValid("kavsIirlInitDlyl", tapStPtr, dlyl, dlyStPtr)) return;
    dlyStPtr->dlyl = dlyl;
    clearFloats(dlyl, delayElements(tapStPtr));
}

void kavcIirlInitDlyl(KavIirTapState* tapStPtr, KavCplxFloat* dlyl, KavIirDlyState* dlyStPtr) {
    if (!delayLineArgumentsAreValid("kavcIirlInitDlyl", tapStPtr, dlyl, dlyStPtr)) return;
    // The record's one field is typed for real lines; a complex line is the
    // same storage seen as pairs of floats.
    dlyStPtr->dlyl = (float*)dlyl;
    const size_t elements = delayElements(tapStPtr);
    for (size_t i = 0; i < elements; ++i) {
        dlyl[i].re = 0.0f;
        dlyl[i].im = 0.0f;
    }
}

void kavIirCheckTapsInitialised(KavChecks& check, const KavIirTapState* tapStPtr) {
    check.inRun(!tapStPtr->taps, "structure *tapStPtr wasn't initialized");
    check.inRun(!kavIirFormIsValid(tapStPtr->form), "structure *tapStPtr wasn't initialized");
}
