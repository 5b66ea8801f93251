// 32-byte aligned blocks carved from the raw heap, with the raw block's
// address kept in the pointer-sized word just below the aligned address.
#ifndef KAV_FRAME_MEMORY_H
#define KAV_FRAME_MEMORY_H

#include <cstddef>
#include <cstdint>

#include "kav.h"

// Bytes added to every request: the 31 bytes of alignment slack plus room for
// the back pointer (36 on 32-bit targets, 40 on 64-bit ones).
constexpr size_t kavAlignOverhead = 32 + sizeof(void*);

// Counts are taken in 64 bits; a count whose raw size cannot be represented
// in size_t yields null, like an exhausted heap. Nothing is ever reported.
void* kavMalloc(uint64_t bytes);
float* kavsMalloc(uint64_t floats);
KavCplxFloat* kavcMalloc(uint64_t samples);
void kavFree(void* aligned);  // null: nothing

// Whether p lies on a multiple of bytes (a power of two).
inline bool kavIsAligned(const void* p, uintptr_t bytes) { return ((uintptr_t)p & (bytes - 1)) == 0; }

#endif
