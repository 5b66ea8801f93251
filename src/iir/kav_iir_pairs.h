// Two neighbouring floats in the low half of an SSE register: one complex
// sample (real, imaginary) or one section's state pair (w1, w2). movlps and
// its store need no alignment; the high half of a load is zero.
#ifndef KAV_IIR_PAIRS_H
#define KAV_IIR_PAIRS_H

#include <xmmintrin.h>

inline __m128 kavIirLoadPair(const float* at) { return _mm_loadl_pi(_mm_setzero_ps(), (const __m64*)at); }
inline void kavIirStorePair(float* at, __m128 v) { _mm_storel_pi((__m64*)at, v); }

#endif
