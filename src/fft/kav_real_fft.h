// The split steps that turn a half-length complex transform into a real one
// (kavsRealFftPost) and a CCS spectrum into the input of one (kavsCcsFftPre).
// N is the complex length n/2; direction > 0 is forward. Both work in place on
// the pairs (k, N - k), 1 <= k < N/2, and the middle bin N/2; Z[0] and X[0]
// are left to the caller. Nothing is done for N < 2.
#ifndef KAV_FFT_REAL_FFT_H
#define KAV_FFT_REAL_FFT_H

#include <cstdint>

#include "kav.h"

// Z (the transform of the n/2 complex samples) into the bins X[1] .. X[N - 1];
// splitTable from kavFftRealTable of the real order.
void kavsRealFftPost(KavCplxFloat* data, int32_t n, int32_t direction, const float* splitTable);

// X[1] .. X[N - 1] of a CCS spectrum into Z[1] .. Z[N - 1]; src and dst are
// the same array; splitTable from kavFftCcsTable of the real order.
void kavsCcsFftPre(const KavCplxFloat* src, KavCplxFloat* dst, int32_t n, int32_t direction,
                   const float* splitTable);

// The whole transforms of real order 4 (n = 16, N = 8) without the scaling,
// in registers: for kavsRealFft steps 8 to 11 (the permutation, the complex
// transform, X[0] and X[n/2] and the split step), for kavsCcsFft the split
// step, Z[0], the permutation and the complex transform. Every result has the
// bits of those steps run one after the other. samps as the operations take
// it (any 4-byte alignment); splitTable of the operation and order 4.
void kavsRealFftEight(float* samps, int32_t direction, const float* splitTable);
void kavsCcsFftEight(float* samps, int32_t direction, const float* splitTable);
// Real order 5 (n = 32, N = 16) the same way; twiddles of complex order 4.
void kavsRealFftSixteen(float* samps, int32_t direction, const float* twiddles, const float* splitTable);
void kavsCcsFftSixteen(float* samps, int32_t direction, const float* twiddles, const float* splitTable);

#endif
