/*
 * Supplies an allocate/release pair for the library's raw heap seam and keeps its counters and
 * failure settings in one file-wide state. Constructing a ScopedRawHeap resets that state before
 * installing the pair, and destroying it hands the seam a null heap. Setters affect later
 * allocations only, because each block records its own start.
 */
#include "raw_heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/kav_memory_seam.h"

namespace {

// Each raw block is carved from a malloc'd area with room for the offset and
// a header below it recording the area's start.
struct HeapState {
    size_t offset = 0;
    long failStart = -1;
    long failSingle = -1;
    long requests = 0;
    long live = 0;
    size_t lastBytes = 0;
    void* lastRaw = nullptr;
} state;

constexpr size_t headerRoom = 64;

void* testAllocate(size_t bytes) {
    const long index = state.requests++;
    state.lastBytes = bytes;
    // A refused request still uses up an index and updates lastBytes, while live and lastRaw stay
    // as they were. Indexes start at 0, so -1 in failSingle matches none.
    if ((state.failStart >= 0 && index >= state.failStart) || index == state.failSingle) return nullptr;
    if (bytes > SIZE_MAX - 2 * headerRoom - 64) return nullptr;
    char* area = (char*)std::malloc(bytes + 2 * headerRoom + 64);
    if (!area) return nullptr;
    // Rounds up to a 64-byte boundary at least headerRoom past the area's start. An area at 0x1010
    // gives 0x1080, 112 bytes in. At most 127 + 63 bytes precede the block, within the 192 added.
    uintptr_t base = ((uintptr_t)area + headerRoom + 63) & ~(uintptr_t)63;
    char* raw = (char*)(base + state.offset);
    // Copied bytewise because an odd offset leaves the header unaligned for a pointer.
    std::memcpy(raw - headerRoom, &area, sizeof area);
    ++state.live;
    state.lastRaw = raw;
    return raw;
}

void testRelease(void* raw) {
    if (!raw) return;
    char* area;
    std::memcpy(&area, (char*)raw - headerRoom, sizeof area);
    --state.live;
    std::free(area);
}

}  // namespace

ScopedRawHeap::ScopedRawHeap() {
    state = HeapState{};
    const KavRawHeap heap = {&testAllocate, &testRelease};
    kavSetRawHeap(&heap);
}

ScopedRawHeap::~ScopedRawHeap() { kavSetRawHeap(nullptr); }

void ScopedRawHeap::setOffset(size_t offset) { state.offset = offset % 64; }
void ScopedRawHeap::failFrom(long request) { state.failStart = request; }
void ScopedRawHeap::failOnly(long request) { state.failSingle = request; }
void ScopedRawHeap::neverFail() { state.failStart = state.failSingle = -1; }
long ScopedRawHeap::requests() const { return state.requests; }
long ScopedRawHeap::live() const { return state.live; }
size_t ScopedRawHeap::lastRequestBytes() const { return state.lastBytes; }
void* ScopedRawHeap::lastRaw() const { return state.lastRaw; }
