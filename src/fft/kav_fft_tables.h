// The FFT table cache: twiddles, bit-reversal schedules, split tables and the
// work buffer, built from quarter-wave sine tables and cached per order in the
// context record. No operation here reports: a failure yields null.
//
// Threads. A table is immutable once built; the builder stores its pointer
// with release ordering and readers load it with acquire ordering (the
// sequentially consistent atomics below), so a reader that sees the pointer
// sees the whole table. Transforms read tables without any lock: each one
// first announces itself in a reader slot (KavFftTableReader) and keeps the
// announcement until it has read its last table value. Building, growing and
// freeing happen under the one builder lock (KavFftBuilderLock); a free first
// takes the table out of its cache entry, then waits until every reader that
// was announced at that moment has left, and only then releases the block.
// A reader never waits for the builder lock while announced, and nothing is
// reported while the lock is held or a reader announced, so a report (which
// ends the process) leaves neither behind.
//
// The get-or-build look-ups (kavFftTwiddles ...), the builders, the work
// buffer and the frees belong under the builder lock; code that is alone in
// using the FFT (the tests of this layer) may call them without it.
#ifndef KAV_FFT_TABLES_H
#define KAV_FFT_TABLES_H

#include <atomic>
#include <cstdint>
#include <thread>

#include "fft/kav_fft_sizes.h"
#include "frame/kav_context.h"
#include "kav.h"

float* kavFftSineTable(int32_t order);  // new table, caller frees with kavFree
float* kavFftBuildTwiddles(int32_t order);
int32_t* kavFftBuildBitRevTable(int32_t order);
float* kavFftBuildRealTable(int32_t order);
float* kavFftBuildCcsTable(int32_t order);

static_assert(kavFftSlotCount == kavFftMaxOrder + 1, "one cache slot per order");

inline bool kavFftIsCacheOrder(int32_t order) { return order >= 0 && order < kavFftSlotCount; }

// The cached tables alone, null for an empty slot or an order out of range:
// what an announced transform reads.
//
// Complex order: kernel layout up to kavFftKernelOrder, pass layout above
// (which also needs the kernel table of that order for its kernel blocks).
inline float* kavFftCachedTwiddles(int32_t order) {
    if (!kavFftIsCacheOrder(order)) return nullptr;
    const KavFftCache& c = kavGetContext()->fft;
    if (order <= kavFftKernelOrder) return c.kernelTwiddles[order].load();
    return c.kernelTwiddles[kavFftKernelOrder].load() ? c.passTwiddles[order].load() : nullptr;
}

inline int32_t* kavFftCachedBitRevTable(int32_t order) {  // complex order
    return kavFftIsCacheOrder(order) ? kavGetContext()->fft.bitReversal[order].load() : nullptr;
}

inline float* kavFftCachedRealTable(int32_t order) {  // real order
    return kavFftIsCacheOrder(order) ? kavGetContext()->fft.realSplit[order].load() : nullptr;
}

inline float* kavFftCachedCcsTable(int32_t order) {  // real order
    return kavFftIsCacheOrder(order) ? kavGetContext()->fft.ccsSplit[order].load() : nullptr;
}

// The work buffer: kavFftWorkBufferSamples complex samples that the real
// transforms make sure of before they transform, and that KAV_FFT_RELEASE
// frees. No transform reads or writes it: each moves data that is not 16-byte
// aligned through a scratch block on its own stack (kavcFftCore), so that
// threads share none. It is kept because its allocation, the report of its
// failure ("No working Twd memory") and its release are part of what the
// transforms do for their callers (the memory they hold between calls).
inline bool kavFftHasWorkBuffer() { return kavGetContext()->fft.workBuffer.load() != nullptr; }
// Allocates the work buffer unless it exists; false when that fails.
bool kavFftReserveWorkBuffer();

// Get or build: a cached table is returned at once; an empty slot (or an
// order out of range) goes to the builder, which also handles every failure.
inline float* kavFftTwiddles(int32_t order) {
    if (float* table = kavFftCachedTwiddles(order)) return table;
    return kavFftBuildTwiddles(order);
}

inline int32_t* kavFftBitRevTable(int32_t order) {
    if (int32_t* table = kavFftCachedBitRevTable(order)) return table;
    return kavFftBuildBitRevTable(order);
}

inline float* kavFftRealTable(int32_t order) {
    if (float* table = kavFftCachedRealTable(order)) return table;
    return kavFftBuildRealTable(order);
}

inline float* kavFftCcsTable(int32_t order) {
    if (float* table = kavFftCachedCcsTable(order)) return table;
    return kavFftBuildCcsTable(order);
}

// Each free waits for the readers announced when it took its table out of
// the cache; the work buffer is read by no transform and is freed at once.
void kavFftFreeTwiddles(int32_t order);  // above kavFftKernelOrder also frees that order's kernel table
void kavFftFreeBitRevTable(int32_t order);
void kavFftFreeRealTable(int32_t order);
void kavFftFreeCcsTable(int32_t order);
void kavFftFreeWorkBuffer();
void kavFftFreeAll();  // every table of every order; the work buffer stays

// The builder lock, held for a scope. Not recursive.
class KavFftBuilderLock {
public:
    KavFftBuilderLock();
    ~KavFftBuilderLock();
    KavFftBuilderLock(const KavFftBuilderLock&) = delete;
    KavFftBuilderLock& operator=(const KavFftBuilderLock&) = delete;
};

// Reader slots. A slot's sequence is odd while a reader is announced in it;
// leaving makes it even again, one higher. Slots are padded apart so that
// readers on different threads touch different cache lines (128 bytes: two
// lines, which the adjacent-line prefetchers of x86 cores fetch together).
struct alignas(128) KavFftReaderSlot {
    std::atomic<uint32_t> sequence{0};  // a constant initialiser: no start-up code
};
constexpr int32_t kavFftReaderSlotCount = 256;
extern KavFftReaderSlot kavFftReaderSlots[kavFftReaderSlotCount];

// One announced reader. enter() claims a free slot, starting from one picked
// by the 64 KiB block of the caller's stack: thread stacks lie megabytes apart
// as a rule, so a thread keeps coming back to the same slot and different
// threads seldom meet in one (when they do, the second takes the next free
// slot; any free slot is correct). The claim is a sequentially consistent
// compare-and-swap, so the announcement is ordered before the loads of the
// table entries that follow; leave() is a release store after the last
// table read.
class KavFftTableReader {
public:
    void enter() {
        const char probe = 0;
        const uint32_t stackBlock = (uint32_t)((uintptr_t)&probe >> 16);
        uint32_t index = (stackBlock * 0x9E3779B1u) >> 24;  // Fibonacci hashing onto 256 slots
        static_assert(kavFftReaderSlotCount == 256, "the hash picks one of 256 slots");
        const uint32_t first = index;
        for (;;) {
            std::atomic<uint32_t>& sequence = kavFftReaderSlots[index].sequence;
            uint32_t seen = sequence.load(std::memory_order_relaxed);
            if ((seen & 1) == 0 && sequence.compare_exchange_strong(seen, seen + 1)) {
                slot_ = &sequence;
                entered_ = seen + 1;
                return;
            }
            index = (index + 1) % kavFftReaderSlotCount;
            if (index == first) std::this_thread::yield();  // every slot busy
        }
    }
    void leave() {
        slot_->store(entered_ + 1, std::memory_order_release);
        slot_ = nullptr;
    }
    bool announced() const { return slot_ != nullptr; }

private:
    std::atomic<uint32_t>* slot_ = nullptr;
    uint32_t entered_ = 0;
};

#endif
