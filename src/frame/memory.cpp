/*
 * Aligned allocation over a replaceable malloc/free pair: the typed allocators share one routine,
 * and the free function recovers the raw address from the block itself, so no size or table is
 * kept.
 */
#include <cstdlib>
#include <cstring>

#include "frame/kav_memory.h"
#include "frame/kav_memory_seam.h"

namespace {

KavRawHeap rawHeap = {&std::malloc, &std::free};

void* allocateAligned(uint64_t count, uint64_t elementSize) {
    // Overflow-free: the request must fit in size_t after the overhead is added.
    const uint64_t limit = (uint64_t)SIZE_MAX - kavAlignOverhead;
    if (count > limit / elementSize) return nullptr;
    // A count of 0 still requests the overhead, so it yields a real block to free.
    const size_t rawSize = (size_t)(count * elementSize) + kavAlignOverhead;
    void* raw = rawHeap.allocate(rawSize);
    if (!raw) return nullptr;
    // First multiple of 32 at least one pointer past the raw start.
    const uintptr_t aligned = ((uintptr_t)raw + kavAlignOverhead - 1) & ~(uintptr_t)31;
    // With 8-byte pointers, raw 0x1008 gives aligned 0x1020 and the word at 0x1018, still inside
    // the block.
    std::memcpy((void*)(aligned - sizeof(void*)), &raw, sizeof raw);
    return (void*)aligned;
}

}  // namespace

void* kavMalloc(uint64_t bytes) { return allocateAligned(bytes, 1); }

float* kavsMalloc(uint64_t floats) { return (float*)allocateAligned(floats, sizeof(float)); }

KavCplxFloat* kavcMalloc(uint64_t samples) {
    return (KavCplxFloat*)allocateAligned(samples, sizeof(KavCplxFloat));
}

void kavFree(void* aligned) {
    if (!aligned) return;
    void* raw;
    std::memcpy(&raw, (const char*)aligned - sizeof(void*), sizeof raw);
    rawHeap.release(raw);
}

// The pair is copied, but blocks outstanding across a switch go to the new release function.
void kavSetRawHeap(const KavRawHeap* heap) {
    rawHeap = heap ? *heap : KavRawHeap{&std::malloc, &std::free};
}
