// FIR tap and delay-line states: the records refer to the application's
// arrays and never copy them elsewhere. Taps are kept in the application's
// order; the delay line holds past inputs newest first, and kavsFirlSetDlyl
// turns the application's time-ordered history into that order.
#include <cstdint>
#include <cstring>

#include "fir/kav_fir.h"
#include "frame/kav_checks.h"

namespace {

constexpr char nullBuffer[] = "Null buffer pointer";

// New tap values from `taps` (null: zeros) into the state's own array.
void loadTaps(const float* taps, KavFirTapState* tapState) {
    const size_t count = tapState->tapsLen > 0 ? (size_t)tapState->tapsLen : 0;
    if (!taps)
        kavFirZeroFloats(tapState->taps, count);
    else
        kavFirCopyFloats(tapState->taps, taps, count);  // nothing moves for the state's own array
    tapState->filterMode = 1;
}

// Elements of the delay line that hold history the next output needs: all of
// a multi-rate line, all but the last slot of a single-rate one.
size_t historyLength(const KavFirTapState* tapState, const KavFirDlyState* dlyState) {
    const int n = tapState->multiRate == 0 ? dlyState->dlylLen - 1 : dlyState->dlylLen;
    return n > 0 ? (size_t)n : 0;
}

// Element moves by bits: a float passed through a register may lose a
// signalling NaN's pattern on some targets.
void copyElement(float* to, const float* from) { std::memcpy(to, from, sizeof(float)); }

void swapElements(float* a, float* b) {
    uint32_t first, second;
    std::memcpy(&first, a, sizeof first);
    std::memcpy(&second, b, sizeof second);
    std::memcpy(a, &second, sizeof second);
    std::memcpy(b, &first, sizeof first);
}

}  // namespace

void kavsFirlInit(float* taps, int tapsLen, KavFirTapState* tapState) {
    KavChecks check("kavsFirlInit");
    if (check.fails(!taps || !tapState, nullBuffer) || check.fails(tapsLen <= 0, "Invalid array length")) return;
    tapState->filterMode = 0;
    tapState->downPhase = 0;
    tapState->upPhase = 0;
    tapState->multiRate = 0;
    tapState->tapsLen = tapsLen;
    tapState->downFactor = 1;
    tapState->upFactor = 1;
    tapState->taps = taps;
    loadTaps(taps, tapState);
    tapState->reserved = 0;
}

void kavsFirlSetTaps(float* taps, KavFirTapState* tapState) {
    KavChecks check("kavsFirlSetTaps");
    if (check.fails(!tapState, nullBuffer)) return;
    loadTaps(taps, tapState);
}

void kavsFirlInitDlyl(KavFirTapState* tapState, float* dlyl, KavFirDlyState* dlyState) {
    KavChecks check("kavsFirlInitDlyl");
    if (check.fails(!dlyl || !dlyState || !tapState, nullBuffer) ||
        check.fails(tapState->multiRate != 0 && !kavFirMultiRateIsValid(tapState), "Invalid multi-rate parameters"))
        return;
    dlyState->dlyl = dlyl;
    dlyState->dlylLen = kavFirDelayLength(tapState);
    dlyState->filterMode = 0;  // attached; kavsbFirl refuses it until values are loaded
}

void kavsFirlSetDlyl(KavFirTapState* tapState, float* dlyl, KavFirDlyState* dlyState) {
    KavChecks check("kavsFirlSetDlyl");
    if (check.fails(!dlyState || !tapState, nullBuffer)) return;
    float* line = dlyState->dlyl;
    const size_t n = historyLength(tapState, dlyState);
    if (!dlyl) {
        // Silence: every element, the single-rate line's last slot included.
        kavFirZeroFloats(line, dlyState->dlylLen > 0 ? (size_t)dlyState->dlylLen : 0);
    } else if (dlyl != line) {
        // The application's history is oldest first, its element n - 1 the newest.
        for (size_t i = 0; i < n; ++i) copyElement(line + i, dlyl + (n - 1 - i));
    } else {
        // Loading the line from itself reverses it in place once: a loaded
        // line (already newest first) is left as it is.
        if (dlyState->filterMode != 0) return;
        for (size_t i = 0; i < n / 2; ++i) swapElements(line + i, line + (n - 1 - i));
    }
    dlyState->filterMode = 1;
}
