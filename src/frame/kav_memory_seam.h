// Test seam for the raw heap under the aligned allocators: tests install their
// own pair to choose raw addresses or simulate exhaustion.
#ifndef KAV_FRAME_MEMORY_SEAM_H
#define KAV_FRAME_MEMORY_SEAM_H

#include <cstddef>

struct KavRawHeap {
    void* (*allocate)(size_t bytes);
    void (*release)(void* raw);
};

void kavSetRawHeap(const KavRawHeap* heap);  // null restores malloc/free

#endif
