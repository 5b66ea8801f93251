// Internal interface of the FIR subsystem: the delay-line length a tap state
// needs, the rules a multi-rate tap state must keep, float-array moves over
// the byte routines, and the kernels of kavsbFirl.
#ifndef KAV_FIR_FIR_H
#define KAV_FIR_FIR_H

#include <cstddef>
#include <cstdint>

#include "fir/kav_fir_bytes.h"
#include "kav.h"

// Delay-line elements for a tap state: tapsLen when single-rate, tapsLen /
// upFactor rounded up (truncating division, plus one for a remainder) when
// multi-rate. A multi-rate state must have passed kavFirMultiRateIsValid.
inline int kavFirDelayLength(const KavFirTapState* tapState) {
    if (tapState->multiRate == 0) return tapState->tapsLen;
    const int quotient = tapState->tapsLen / tapState->upFactor;
    return quotient + (tapState->tapsLen % tapState->upFactor != 0 ? 1 : 0);
}

// The factors and phases multi-rate filtering is defined for: both factors
// >= 1, 0 <= upPhase < upFactor, 0 <= downPhase < downFactor. An application
// writes these fields itself, so they are checked before any division by a
// factor or any index derived from a phase.
inline bool kavFirMultiRateIsValid(const KavFirTapState* tapState) {
    return tapState->upFactor >= 1 && tapState->downFactor >= 1 && tapState->upPhase >= 0 &&
           tapState->upPhase < tapState->upFactor && tapState->downPhase >= 0 &&
           tapState->downPhase < tapState->downFactor;
}

// Moves the first `count` elements of a delay line `by` places towards its
// end, as if through a temporary.
inline void kavFirShiftFloatsUp(float* line, size_t count, size_t by) { kavFirMoveFloats(line + by, line, count); }

// After a block of `inputs` samples at src, a delay line of `lineLength`
// floats holds the stream's last lineLength inputs, newest first: the
// block's own, and before them the old line moved towards its end when the
// block was shorter than the line.
inline void kavFirKeepNewestInputs(float* dlyl, size_t lineLength, const float* src, size_t inputs) {
    if (inputs == 0) return;
    if (inputs < lineLength) kavFirShiftFloatsUp(dlyl, lineLength - inputs, inputs);
    const size_t newest = inputs < lineLength ? inputs : lineLength;
    const float* last = src + (inputs - 1);
    for (size_t k = 0; k < newest; ++k) dlyl[k] = *(last - k);
}

// kavFirConvolve: o[i] = sum_{j<T} h[j] s[i + T - 1 - j] for i < N; reads
// s[0 .. N + T - 2]. Groups of four outputs in SSE with two sums each (taps
// with T - j even, taps with T - j odd, each in increasing j, then A + B);
// the N mod 4 last outputs as x87 sums, increasing j, rounded once (formed
// in SSE2 double where that gives the same bits, kav_fir_double_sums.h).
void kavFirConvolve(const float* h, int tapsLen, const float* s, float* o, int count);

// The kernels of kavsbFirl. Each takes records that passed kavsbFirl's
// checks (the delay line has the length its tap state needs) and len >= 1;
// src and dst must not overlap.
void kavFirSingleRate(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len);
void kavFirDecimate(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len);
void kavFirMultiRate(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len);

#endif
