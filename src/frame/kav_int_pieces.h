// For the internal calls that take a 32-bit int count (kavsbCopy, kavsbMpy1)
// on arrays longer than an int can count: one run per piece.
#ifndef KAV_FRAME_INT_PIECES_H
#define KAV_FRAME_INT_PIECES_H

#include <cstdint>

// The longest piece: the largest int count that is a multiple of 64, so that
// every piece of an array starts at the alignment its first element has (up
// to 64 elements' worth) and a kernel that works in aligned blocks keeps
// them. Only for operations that treat each element alone: a result that
// depended on the count would differ from one call over the whole array.
constexpr uint64_t kavIntPieceLength = (uint64_t)INT32_MAX & ~(uint64_t)63;

// run(first, length) for consecutive pieces covering elements 0 to count - 1
// in increasing order, each 1 to kavIntPieceLength elements long; no run for
// a count of 0.
template <class Run>
void kavForEachIntPiece(uint64_t count, Run run) {
    for (uint64_t first = 0; first < count; first += kavIntPieceLength) {
        const uint64_t left = count - first;
        run(first, (int)(left < kavIntPieceLength ? left : kavIntPieceLength));
    }
}

#endif
