// Kernels of the real vector operations. They check nothing: the checking
// layers in vector_ops.cpp call them with a positive count and valid pointers.
// Arrays may start at any byte address; every access goes through unaligned
// loads and stores unless the address has been shown to be aligned.
#ifndef KAV_VECTOR_KERNELS_H
#define KAV_VECTOR_KERNELS_H

// vec[i] with its sign bit cleared: a bitwise operation, so NaN payloads
// (signalling ones included) survive and no floating-point exception arises.
void kavVectorClearSignBits(float* vec, int count);

// vec[i] = vec[i] > level ? vec[i] : level when raise, else
// vec[i] = vec[i] < level ? vec[i] : level; ordered comparisons.
void kavVectorThreshold(float* vec, int count, float level, bool raise);

// vec[i] = sqrt(vec[i]) with the estimate path for all-positive blocks and the
// exact path otherwise (see sqrt_kernel.cpp). Returns true when an element
// with its sign bit set was met.
bool kavVectorRoot(float* vec, int count);

// vec[i] = vec[i] * factor, one single-precision multiplication each, walking
// from the last element to the first.
void kavVectorScale(float factor, float* vec, int count);

// dst[i] = src[i] as bit patterns, first to last. Large copies bypass the cache.
void kavVectorCopyBits(const float* src, float* dst, int count);

#endif
