// Kernels of the real vector operations. They check nothing: the checking
// layers in vector_ops.cpp call them with a positive count and valid pointers.
// Arrays may start at any byte address; every access goes through unaligned
// loads and stores unless the address has been shown to be aligned.
#ifndef KAV_VECTOR_VECTOR_KERNELS_H
#define KAV_VECTOR_VECTOR_KERNELS_H

// dst[i] = src[i] as bit patterns, first to last. Large copies bypass the cache.
void copyFloatBits(const float* src, float* dst, int count);

#endif
