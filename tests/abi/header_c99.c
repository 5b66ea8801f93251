/* Compiled as C99 to keep the public header usable from C. */
#include "kav.h"

int kavHeaderRecordsHaveTheirFields(void) {
    KavIirState state;
    KavFirTapState fir;
    state.initMark = 31725;
    fir.tapsLen = 0;
    return state.initMark + fir.tapsLen + KAV_FFT_FORWARD;
}
