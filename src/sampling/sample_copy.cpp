// The factor-1 case of both operations: the block moves unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fir/kav_fir_bytes.h"
#include "sampling_kernels.h"

namespace {

// The byte routines take a signed 32-bit byte count; longer blocks go in
// pieces of this many floats.
constexpr int largestPieceFloats = INT32_MAX / (int)sizeof(float);

}  // namespace

void moveSampleBitsInPieces(float* dst, const float* src, int count, int pieceFloats) {
    if (dst == src) return;
    const uint64_t to = (uintptr_t)dst, from = (uintptr_t)src, bytes = (uint64_t)count * sizeof(float);
    // kavCopyBytes is a forward copy for ranges that are apart; an overlap
    // (allowed: in place up-sampling with a later destination, down-sampling
    // with an earlier one) needs the move that copies backwards when dst is
    // inside the source.
    const bool overlap = to < from + bytes && from < to + bytes;
    auto movePiece = [&](int first, int floats) {
        const int pieceBytes = floats * (int)sizeof(float);
        if (overlap) {
            kavMoveBytes(dst + first, src + first, pieceBytes);
        } else {
            kavCopyBytes(dst + first, src + first, pieceBytes);
        }
    };
    if (to < from) {
        for (int first = 0; first < count; first += std::min(pieceFloats, count - first)) {
            movePiece(first, std::min(pieceFloats, count - first));
        }
    } else {
        for (int end = count; end > 0; end -= std::min(pieceFloats, end)) {
            const int floats = std::min(pieceFloats, end);
            movePiece(end - floats, floats);
        }
    }
}

void moveSampleBits(float* dst, const float* src, int count) {
    moveSampleBitsInPieces(dst, src, count, largestPieceFloats);
}
