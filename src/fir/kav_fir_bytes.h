// Byte routines of the FIR subsystem, also used by up- and down-sampling:
// fill, forward copy and overlap-safe move. Two forms share one
// implementation: the byte routines with 32-bit byte counts, each doing
// nothing for a null pointer or a count of 0 or less and returning its
// destination (which no caller uses), and the float-array routines with
// size_t element counts, which take every array the process can hold in one
// call (a 64-bit process may hold more than 2^31 - 1 bytes), so no caller
// cuts its arrays into pieces.
#ifndef KAV_FIR_BYTES_H
#define KAV_FIR_BYTES_H

#include <cstddef>

// Every one of the count bytes at dst becomes the low byte of value.
void* kavSetBytes(void* dst, int value, int count);

// Copies count bytes from src to dst, first byte to last. The two ranges must
// not overlap unless they are identical (then nothing moves).
void* kavCopyBytes(void* dst, const void* src, int count);

// Copies count bytes as if through a temporary: forwards when dst lies below
// src or at or past its end, backwards from the last byte when dst lies inside
// the source range. Equal pointers move nothing.
void* kavMoveBytes(void* dst, const void* src, int count);

// count floats at dst set to +0.0 (all bytes zero).
void kavFirZeroFloats(float* dst, size_t count);

// count floats copied by their bits from src to dst, as kavCopyBytes.
void kavFirCopyFloats(float* dst, const float* src, size_t count);

// count floats moved by their bits from src to dst as if through a
// temporary, as kavMoveBytes.
void kavFirMoveFloats(float* dst, const float* src, size_t count);

#endif
