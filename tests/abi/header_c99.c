/* Compiled as C99 to keep the public header usable from C. It also pins the
 * records' layout on each target: the natural C layout for the target's
 * pointer size P (4 on i386 and 32-bit Windows, 8 on x86-64), which is what
 * any C compiler for that platform, MSVC included, gives the same header. */
#include <stddef.h>

#include "kav.h"

#define P sizeof(void*)
#define KAV_LAYOUT(name, cond) typedef char kav_layout_##name[(cond) ? 1 : -1]

KAV_LAYOUT(cplx, sizeof(KavCplxFloat) == 8 && offsetof(KavCplxFloat, im) == 4);
KAV_LAYOUT(fir_taps, offsetof(KavFirTapState, taps) == 0 && offsetof(KavFirTapState, tapsLen) == P &&
                         offsetof(KavFirTapState, downPhase) == P + 16 &&
                         offsetof(KavFirTapState, reserved) == P + 28 && sizeof(KavFirTapState) == P + 32);
KAV_LAYOUT(fir_delay, offsetof(KavFirDlyState, dlylLen) == P && offsetof(KavFirDlyState, filterMode) == P + 4 &&
                          sizeof(KavFirDlyState) == P + 8);
KAV_LAYOUT(iir_taps, offsetof(KavIirTapState, taps) == P && offsetof(KavIirTapState, iirType) == 2 * P &&
                         offsetof(KavIirTapState, form) == 2 * P + 4 && sizeof(KavIirTapState) == 2 * P + 8);
KAV_LAYOUT(iir_delay, sizeof(KavIirDlyState) == P);
KAV_LAYOUT(iir_state, offsetof(KavIirState, tapSt) == 0 && offsetof(KavIirState, dlySt) == 2 * P + 8 &&
                          offsetof(KavIirState, initMark) == 3 * P + 8 && sizeof(KavIirState) == 4 * P + 8);
/* The public names of values that callers and the library exchange. */
KAV_LAYOUT(values, KAV_IIR_INIT_MARK == 31725 && KAV_IIR_FORM_DIRECT == 0 && KAV_IIR_FORM_DIRECT_TABLES == 1 &&
                       KAV_IIR_FORM_CASCADE == 2 && KAV_IIR_FORM_CASCADE_TABLES == 3 && KAV_IIR_IN_PLACE == 0 &&
                       KAV_IIR_IN_PLACE_1 == 1 && KAV_IIR_KERNEL_TABLES == 2);

int kavHeaderRecordsHaveTheirFields(void) {
    KavIirState state;
    KavFirTapState fir;
    state.initMark = KAV_IIR_INIT_MARK;
    fir.tapsLen = 0;
    return state.initMark + fir.tapsLen + KAV_FFT_FORWARD;
}
