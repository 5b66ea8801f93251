// Kernel of the vector natural logarithm. It checks nothing: kavsbLn2's
// checking layer calls it with a positive count and valid pointers.
#ifndef KAV_VECTOR_LN_H
#define KAV_VECTOR_LN_H

// dst[i] = ln(src[i]). From the last element down, the four highest-indexed
// unprocessed elements form a group (SSE approximation); the count mod 4
// lowest-indexed elements are then done one at a time through the x87
// logarithm. Which path an element takes depends on its index and the count
// only, never on the addresses. dst may equal src; no other overlap.
void kavVectorLn(const float* src, float* dst, int count);

#endif
