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
    std::atomic<uint32_t> owned{0};     // own slots: 1 once a thread holds it
};
// The first kavFftOwnSlotCount slots are own slots: a thread takes one for
// good at its first transform (a thread that ends keeps it; threads past the
// count use the shared slots) and alone writes its sequence, with plain
// stores. The others are shared: a reader claims one per transform with a
// compare-and-swap.
constexpr int32_t kavFftReaderSlotCount = 256;
constexpr int32_t kavFftOwnSlotCount = 192;
constexpr int32_t kavFftSharedSlotCount = kavFftReaderSlotCount - kavFftOwnSlotCount;
extern KavFftReaderSlot kavFftReaderSlots[kavFftReaderSlotCount];

// Whether frees order every thread's earlier stores before their scan of the
// slots with a process-wide barrier (kavFftOrderReaders). Set under the
// builder lock before the first table is built, never cleared: a reader that
// has found a table sees it set if it will ever be. While it is clear, an own
// slot's announcement is a sequentially consistent store.
extern std::atomic<bool> kavFftReadersOrderedByFrees;

// One announced reader. The announcement must be visible to a free before
// the reader loads a table entry (a free empties the entry, then scans the
// slots: a reader either shows in the scan or finds the entry empty). On
// x86 a store can wait in the store buffer past a later load, so that order
// needs a full barrier on one side. With kavFftReadersOrderedByFrees the
// free pays it (a process-wide barrier before its scan makes every store
// issued before it visible, or the reader's table loads come after the
// barrier and find the entry emptied), and an own slot's announcement is a
// plain store; otherwise the reader's store or compare-and-swap is one.
// leave() is a release store after the last table read.
class KavFftTableReader {
public:
    void enter() {
        if (KavFftReaderSlot* own = ownSlot()) {
            std::atomic<uint32_t>& sequence = own->sequence;
            const uint32_t entered = sequence.load(std::memory_order_relaxed) + 1;
            if (kavFftReadersOrderedByFrees.load(std::memory_order_acquire)) {
                sequence.store(entered, std::memory_order_relaxed);
                std::atomic_signal_fence(std::memory_order_seq_cst);  // the table loads stay below
            } else {
                sequence.store(entered);
            }
            slot_ = &sequence;
            entered_ = entered;
            return;
        }
        enterShared();
    }
    void leave() {
        slot_->store(entered_ + 1, std::memory_order_release);
        slot_ = nullptr;
    }
    bool announced() const { return slot_ != nullptr; }

private:
    // The calling thread's own slot, taken at its first call; null when every
    // own slot is taken.
    static KavFftReaderSlot* ownSlot();
    // A free shared slot, from one picked by the 64 KiB block of the caller's
    // stack: thread stacks lie megabytes apart as a rule, so threads seldom
    // meet in one (when they do, the second takes the next free slot). The
    // claim is a sequentially consistent compare-and-swap, a full barrier.
    void enterShared();

    std::atomic<uint32_t>* slot_ = nullptr;
    uint32_t entered_ = 0;
};

#endif
