// Byte routines of the FIR subsystem, also used by up- and down-sampling.
// Each does nothing for a null pointer or a count of 0 or less, and returns
// its destination (which no caller uses).
#ifndef KAV_FIR_BYTES_H
#define KAV_FIR_BYTES_H

// Every one of the count bytes at dst becomes the low byte of value.
void* kavSetBytes(void* dst, int value, int count);

// Copies count bytes from src to dst, first byte to last. The two ranges must
// not overlap unless they are identical (then nothing moves).
void* kavCopyBytes(void* dst, const void* src, int count);

// Copies count bytes as if through a temporary: forwards when dst lies below
// src or at or past its end, backwards from the last byte when dst lies inside
// the source range. Equal pointers move nothing.
void* kavMoveBytes(void* dst, const void* src, int count);

#endif
