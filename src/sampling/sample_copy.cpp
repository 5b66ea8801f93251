// The factor-1 case of both operations: the block moves unchanged.
#include <cstddef>
#include <cstdint>

#include "fir/kav_fir_bytes.h"
#include "sampling/kav_sampling_kernels.h"

void kavSamplingMove(float* dst, const float* src, int count) {
    if (dst == src || count <= 0) return;
    const size_t floats = (size_t)count;
    const uintptr_t to = (uintptr_t)dst, from = (uintptr_t)src, bytes = floats * sizeof(float);
    // The forward copy serves ranges that are apart; an overlap (allowed: in
    // place up-sampling with a later destination, down-sampling with an
    // earlier one) needs the move that copies backwards when dst is inside
    // the source.
    const bool overlap = to < from + bytes && from < to + bytes;
    if (overlap)
        kavFirMoveFloats(dst, src, floats);
    else
        kavFirCopyFloats(dst, src, floats);
}
