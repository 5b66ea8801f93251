// Kernels of up- and down-sampling. They check nothing: the checking layer in
// sampling_ops.cpp calls them with valid pointers, a factor of at least 2 and
// counts that fit. Samples move as 32-bit patterns (through integer registers
// or SSE shuffles and masks, never through x87 registers), so NaN payloads,
// signalling NaNs and -0.0 arrive unchanged. No array needs any alignment.
#ifndef KAV_SAMPLING_KERNELS_H
#define KAV_SAMPLING_KERNELS_H

// dst[j*factor + phase] = src[j] and every other element of dst[0 .. srcLen*factor)
// +0.0, for 0 <= phase < factor. Writes from the end of the destination to its
// start and reads each source sample before any element at or below it is
// written, so dst may be src itself (holding srcLen*factor elements) or start
// anywhere after it.
void kavSamplingSpread(const float* src, int srcLen, float* dst, int factor, int phase);

// dst[n] = src[n*factor] for n < count, first to last. `available` is the
// number of floats readable from src (at least (count - 1)*factor + 1); the
// kernel reads nothing at or past src + available. Each destination element is
// written only after every source element below it has been read, so dst may
// be src itself or start anywhere before it.
void kavSamplingGather(const float* src, int available, float* dst, int count, int factor);

// dst[i] = src[i] for i < count as if through a temporary, for the factor-1
// case: a forward copy when the two ranges are apart, the overlap-safe move
// when they overlap, and nothing when dst == src.
void kavSamplingMove(float* dst, const float* src, int count);

#endif
