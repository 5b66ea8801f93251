// The complex FFT engine: bit-reversal permutation, radix-4 kernel for
// 4..1024 points and radix-2 passes above. Unscaled, in place; direction > 0
// is the forward transform (e^-2pi i jk/N), <= 0 the inverse.
#ifndef KAV_FFT_KERNEL_H
#define KAV_FFT_KERNEL_H

#include <cstdint>

#include "kav.h"

void kavcBitReverse(KavCplxFloat* data, int32_t n, const int32_t* schedule);
void kavcFftCore(KavCplxFloat* data, int32_t n, int32_t direction, const float* twiddles);
void kavcFftKernelFwd(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* work);
void kavcFftKernelInv(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* work);
void kavcFftPasses(KavCplxFloat* data, int32_t total, int32_t blockLength, const float* twiddles, int32_t n,
                   int32_t direction);

#endif
