// The FFT table cache. Every table is built from one quarter-wave sine table
// S of its order, S[i] = sin(2 pi i / N) for 0 <= i <= N/4, evaluated once with
// the x87 sine and cosine instructions; every twiddle and split value is an
// entry of S copied, negated or (for the real split table) halved, so that
// cos and sin of the same angle are bit-for-bit the same wherever they occur.
//
// Sizes grow as 2^order and are computed in 64 bits; the allocators turn a
// size that does not fit the machine into a null block, which counts as a
// failed allocation. Nothing here reports an error. The rules for threads
// (immutable tables, reader slots, the builder lock) are in kav_fft_tables.h.
#include "fft/kav_fft_tables.h"

#include "fft/kav_fft_sizes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "frame/kav_context.h"
#include "frame/kav_memory.h"
#include "frame/kav_x87.h"

namespace {

KavFftCache& cache() { return kavGetContext()->fft; }

// N/4 for a table of this order: 0 for orders 0 and 1.
uint64_t quarterLength(int32_t order) { return order < 2 ? 0 : (uint64_t)1 << (order - 2); }

// Constant-initialised: no constructor runs at load time.
std::mutex builderMutex;

// The process-wide barrier of kavFftReadersOrderedByFrees: when it returns,
// every thread of the process has passed a full memory barrier since it was
// called (each running thread is interrupted for one), so every store a
// thread issued before that point is visible to the caller's later loads.
// Linux: membarrier's private expedited command, which the process registers
// for once; Windows: FlushProcessWriteBuffers.
#if defined(_WIN32)
extern "C" __declspec(dllimport) void __stdcall FlushProcessWriteBuffers(void);
bool enableProcessBarrier() { return true; }
void processBarrier() { FlushProcessWriteBuffers(); }
#elif defined(__linux__)
bool enableProcessBarrier() {
    const long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    return supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
           syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
void processBarrier() { syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }
#else
bool enableProcessBarrier() { return false; }
void processBarrier() {}
#endif

// Under the builder lock: the first lock taken decides, once.
bool processBarrierTried = false;

void orderReadersByFreesOnce() {
    if (processBarrierTried) return;
    processBarrierTried = true;
    if (enableProcessBarrier()) kavFftReadersOrderedByFrees.store(true, std::memory_order_release);
}

// Returns once every reader that was announced when it was called has left.
// A slot seen odd is watched until its sequence changes: that reader left,
// even if the same thread has announced itself in it again since (and so
// already finds the entries emptied before the call).
void waitForAnnouncedReaders() {
    if (kavFftReadersOrderedByFrees.load(std::memory_order_acquire)) processBarrier();
    for (KavFftReaderSlot& slot : kavFftReaderSlots) {
        const uint32_t seen = slot.sequence.load();
        if ((seen & 1) == 0) continue;
        while (slot.sequence.load() == seen) std::this_thread::yield();
    }
}

// Takes the block out of its entry; the caller frees it once no reader can
// hold it.
template <class Element>
Element* takeOut(std::atomic<Element*>& slot) {
    return slot.exchange(nullptr);
}

template <class Element>
void freeSlot(std::atomic<Element*>& slot) {
    Element* block = takeOut(slot);
    if (!block) return;
    waitForAnnouncedReaders();
    kavFree(block);
}

// The one get-or-build sequence of every table: a filled slot is returned as
// it is; otherwise the block is allocated, S of sineOrder is built (unless
// the table needs none, sineOrder < 0), fill(block, S) writes the table, S is
// freed and the block cached. Any failed allocation frees what was taken and
// leaves the slot empty. The transforms reach it only for an empty slot: the
// inline look-ups of kav_fft_tables.h return a filled one themselves.
// The block is complete before its pointer is stored, so that a reader
// that loads the pointer finds the table filled.
template <class Element, class Fill>
Element* getOrBuild(std::atomic<Element*>& slot, uint64_t elementCount, int32_t sineOrder, Fill fill) {
    static_assert(sizeof(Element) == sizeof(float), "tables hold 32-bit words");
    if (Element* cached = slot.load()) return cached;
    Element* block = reinterpret_cast<Element*>(kavsMalloc(elementCount));
    if (!block) return nullptr;
    float* sine = nullptr;
    if (sineOrder >= 0) {
        sine = kavFftSineTable(sineOrder);
        if (!sine) {
            kavFree(block);
            return nullptr;
        }
    }
    fill(block, sine);
    kavFree(sine);
    slot.store(block);
    return block;
}

// Kernel layout: one section per radix-4 stage length L (16 or 32 by the parity
// of the order, times 4 up to N). Each section is first written as rows of the
// six values of h (cos, -sin of 2 pi h/L, 4 pi h/L and 6 pi h/L), then every
// four rows are transposed into one record of six four-wide vectors, the shape
// in which the radix-4 kernel loads them.
void fillKernelLayout(float* table, const float* sine, int32_t order) {
    if (order < 4) return;  // orders up to 3 have no radix-4 stage that reads a table
    const uint64_t n = (uint64_t)1 << order;
    float* section = table;
    for (uint64_t length = (order & 1) ? 32 : 16; length <= n; length *= 4) {
        const uint64_t q = length / 4, half = length / 2, s = n / length;
        for (uint64_t h = 0; h < q; ++h) {
            float* row = section + 6 * h;
            row[0] = sine[(q - h) * s];
            row[1] = -sine[h * s];
            if (2 * h <= q) {
                row[2] = sine[(q - 2 * h) * s];
                row[3] = -sine[2 * h * s];
            } else {
                row[2] = -sine[(2 * h - q) * s];
                row[3] = -sine[(half - 2 * h) * s];
            }
            if (3 * h <= q) {
                row[4] = sine[(q - 3 * h) * s];
                row[5] = -sine[3 * h * s];
            } else if (3 * h <= half) {
                row[4] = -sine[(3 * h - q) * s];
                row[5] = -sine[(half - 3 * h) * s];
            } else {
                row[4] = -sine[(3 * q - 3 * h) * s];
                row[5] = sine[(3 * h - half) * s];
            }
        }
        for (uint64_t h = 0; h < q; h += 4) {
            float rows[24];
            float* record = section + 6 * h;
            std::memcpy(rows, record, sizeof rows);
            for (int value = 0; value < 6; ++value)
                for (int lane = 0; lane < 4; ++lane) record[4 * value + lane] = rows[6 * lane + value];
        }
        section += 6 * q;
    }
}

// Pass layout: pairs (cos, -sin)(2 pi i/N) for i < N/4, then for long
// transforms the 4096 pairs of the 16384-point transform, read from S with
// stride t = N/16384; up to kavFftWideMaxOrder every float again as a double.
void fillPassLayout(float* table, const float* sine, int32_t order) {
    const uint64_t quarter = quarterLength(order);
    for (uint64_t i = 0; i < quarter; ++i) {
        table[2 * i] = sine[quarter - i];
        table[2 * i + 1] = -sine[i];
    }
    if (order >= kavFftSupplementMinOrder) {
        float* supplement = table + 2 * quarter;
        const uint64_t t = (uint64_t)1 << (order - kavFftChunkOrder);
        for (uint64_t i = 0; i < (uint64_t)kavFftSupplementPairs; ++i) {
            supplement[2 * i] = sine[t * (kavFftSupplementPairs - i)];
            supplement[2 * i + 1] = -sine[t * i];
        }
    }
    if (double* wide = kavFftPassTableWide(table, order)) {
        for (uint64_t i = 0; i < kavFftPassPairs(order); ++i) {
            double* group = wide + 4 * (i / 2);
            group[i % 2] = table[2 * i];
            group[2 + i % 2] = table[2 * i + 1];
        }
    }
}

// The schedule of the permutation: pairs (4i, 4 rev(i)) for i < rev(i) from the
// front, a zero, the self-reversed 4i from word b-1 downwards, and a final zero.
void fillBitReversal(int32_t* table, int32_t order) {
    if (order < 2) return;
    const int32_t b = (int32_t)1 << (order - 2);
    int32_t front = 0, back = b - 1, reversed = 0;
    for (int32_t i = 1; i < b; ++i) {
        reversed = kavFftNextReversed(reversed, b / 2);
        if (i < reversed) {
            table[front++] = 4 * i;
            table[front++] = 4 * reversed;
        } else if (i == reversed) {
            table[back--] = 4 * i;
        }
    }
    table[front] = 0;
    table[b] = 0;
}

// The two split tables share their shape: interleaved (A, B) pairs from k = 0
// for orders up to 3, records of four A then four B from k = 1 above. Value
// decides A and B from S[n/4 - k] and S[k].
template <class Value>
void fillSplitLayout(float* table, const float* sine, int32_t order, Value value) {
    const uint64_t count = quarterLength(order);
    if (order <= 3) {
        for (uint64_t k = 0; k < count; ++k) {
            table[2 * k] = value.a(sine[count - k]);
            table[2 * k + 1] = value.b(sine[k]);
        }
        return;
    }
    for (uint64_t g = 0; g < count; g += 4) {
        float* record = table + 2 * g;
        for (uint64_t lane = 0; lane < 4; ++lane) {
            const uint64_t k = g + 1 + lane;
            record[lane] = value.a(sine[count - k]);
            record[4 + lane] = value.b(sine[k]);
        }
    }
}

// kavsRealFft's split values: A = cos/2 (halving is exact) and B = 1/2 - sin/2,
// formed in the x87 unit and rounded once.
struct RealSplitValue {
    static float a(float cosine) { return (float)(0.5L * (long double)cosine); }
    static float b(float sine) { return (float)(0.5L - 0.5L * (long double)sine); }
};

// kavsCcsFft's split values: A = cos and B = -sin, copied.
struct CcsSplitValue {
    static float a(float cosine) { return cosine; }
    static float b(float sine) { return -sine; }
};

uint64_t splitTableFloats(int32_t order) { return order < 4 ? 4 : 2 * quarterLength(order); }

}  // namespace

float* kavFftSineTable(int32_t order) {
    if (!kavFftIsCacheOrder(order)) return nullptr;
    const uint64_t quarter = quarterLength(order), eighth = quarter / 2;
    float* sine = (float*)kavMalloc((quarter + 1) * sizeof(float));
    if (!sine) return nullptr;
    // The step is rounded to double before the x87 unit sees it; the product
    // i * step and its sine or cosine are then at the caller's x87 precision.
    const double step = 6.283185307179586 / (double)((uint64_t)1 << order);
    for (uint64_t i = 0; i <= quarter; ++i) {
        const long double angle = (long double)(i <= eighth ? i : quarter - i) * (long double)step;
        // FSIN and FCOS at the caller's x87 precision, on angles in [0, pi/4].
        sine[i] = (float)(i <= eighth ? kavX87Sine(angle) : kavX87Cosine(angle));
    }
    return sine;
}

float* kavFftBuildTwiddles(int32_t order) {
    if (!kavFftIsCacheOrder(order)) return nullptr;
    KavFftCache& c = cache();
    if (order <= kavFftKernelOrder) {
        return getOrBuild(c.kernelTwiddles[order], (quarterLength(order) + 1) * 8, order,
                          [order](float* table, const float* sine) { fillKernelLayout(table, sine, order); });
    }
    // Longer transforms run their 1024-point blocks on the order-10 kernel table.
    if (!kavFftTwiddles(kavFftKernelOrder)) return nullptr;
    return getOrBuild(c.passTwiddles[order], kavFftPassTableFloats(order), order,
                      [order](float* table, const float* sine) { fillPassLayout(table, sine, order); });
}

int32_t* kavFftBuildBitRevTable(int32_t order) {
    if (!kavFftIsCacheOrder(order)) return nullptr;
    const uint64_t words = order < 2 ? 1 : quarterLength(order) + 1;
    return getOrBuild(cache().bitReversal[order], words, -1,
                      [order](int32_t* table, const float*) { fillBitReversal(table, order); });
}

float* kavFftBuildRealTable(int32_t order) {
    if (!kavFftIsCacheOrder(order)) return nullptr;
    return getOrBuild(cache().realSplit[order], splitTableFloats(order), order,
                      [order](float* table, const float* sine) {
                          fillSplitLayout(table, sine, order, RealSplitValue());
                      });
}

float* kavFftBuildCcsTable(int32_t order) {
    if (!kavFftIsCacheOrder(order)) return nullptr;
    return getOrBuild(cache().ccsSplit[order], splitTableFloats(order), order,
                      [order](float* table, const float* sine) {
                          fillSplitLayout(table, sine, order, CcsSplitValue());
                      });
}

bool kavFftReserveWorkBuffer() {
    if (kavFftHasWorkBuffer()) return true;
    KavCplxFloat* buffer = kavcMalloc((uint64_t)kavFftWorkBufferSamples);
    if (!buffer) return false;
    KavFftCache& c = cache();
    c.workBuffer.store(buffer);
    c.workCapacity.store(kavFftWorkBufferSamples);
    return true;
}

void kavFftFreeTwiddles(int32_t order) {
    if (!kavFftIsCacheOrder(order)) return;
    KavFftCache& c = cache();
    if (order <= kavFftKernelOrder) {
        freeSlot(c.kernelTwiddles[order]);
        return;
    }
    float* const pass = takeOut(c.passTwiddles[order]);
    float* const kernel = takeOut(c.kernelTwiddles[kavFftKernelOrder]);
    if (!pass && !kernel) return;
    waitForAnnouncedReaders();
    kavFree(pass);
    kavFree(kernel);
}

void kavFftFreeBitRevTable(int32_t order) {
    if (kavFftIsCacheOrder(order)) freeSlot(cache().bitReversal[order]);
}

void kavFftFreeRealTable(int32_t order) {
    if (kavFftIsCacheOrder(order)) freeSlot(cache().realSplit[order]);
}

void kavFftFreeCcsTable(int32_t order) {
    if (kavFftIsCacheOrder(order)) freeSlot(cache().ccsSplit[order]);
}

void kavFftFreeWorkBuffer() {
    KavFftCache& c = cache();
    c.workCapacity.store(0);
    kavFree(c.workBuffer.exchange(nullptr));
}

// Every entry is emptied first, so that one wait covers all the blocks.
void kavFftFreeAll() {
    KavFftCache& c = cache();
    void* taken[5 * kavFftSlotCount];
    int32_t count = 0;
    for (int32_t order = 0; order < kavFftSlotCount; ++order) {
        for (void* block : {(void*)takeOut(c.bitReversal[order]), (void*)takeOut(c.kernelTwiddles[order]),
                            (void*)takeOut(c.passTwiddles[order]), (void*)takeOut(c.realSplit[order]),
                            (void*)takeOut(c.ccsSplit[order])})
            if (block) taken[count++] = block;
    }
    if (count == 0) return;
    waitForAnnouncedReaders();
    for (int32_t i = 0; i < count; ++i) kavFree(taken[i]);
}

KavFftReaderSlot kavFftReaderSlots[kavFftReaderSlotCount];
std::atomic<bool> kavFftReadersOrderedByFrees{false};

namespace {

// The thread's own slot; ownSlotNone once none was left for it.
KavFftReaderSlot* const ownSlotNone = kavFftReaderSlots + kavFftReaderSlotCount;
#if defined(__ELF__)
// One load from the thread pointer: a slot is looked up on every transform.
__attribute__((tls_model("initial-exec")))
#endif
thread_local KavFftReaderSlot* threadSlot = nullptr;

}  // namespace

KavFftReaderSlot* KavFftTableReader::ownSlot() {
    KavFftReaderSlot* slot = threadSlot;
    if (slot == nullptr) {
        slot = ownSlotNone;
        for (int32_t i = 0; i < kavFftOwnSlotCount; ++i) {
            uint32_t free = 0;
            if (kavFftReaderSlots[i].owned.compare_exchange_strong(free, 1)) {
                slot = &kavFftReaderSlots[i];
                break;
            }
        }
        threadSlot = slot;
    }
    return slot == ownSlotNone ? nullptr : slot;
}

void KavFftTableReader::enterShared() {
    const char probe = 0;
    const uint32_t stackBlock = (uint32_t)((uintptr_t)&probe >> 16);
    static_assert(kavFftSharedSlotCount == 64, "the hash picks one of 64 slots");
    uint32_t index = (stackBlock * 0x9E3779B1u) >> 26;  // Fibonacci hashing onto 64 slots
    const uint32_t first = index;
    for (;;) {
        std::atomic<uint32_t>& sequence = kavFftReaderSlots[kavFftOwnSlotCount + index].sequence;
        uint32_t seen = sequence.load(std::memory_order_relaxed);
        if ((seen & 1) == 0 && sequence.compare_exchange_strong(seen, seen + 1)) {
            slot_ = &sequence;
            entered_ = seen + 1;
            return;
        }
        index = (index + 1) % kavFftSharedSlotCount;
        if (index == first) std::this_thread::yield();  // every slot busy
    }
}

KavFftBuilderLock::KavFftBuilderLock() {
    builderMutex.lock();
    orderReadersByFreesOnce();
}

KavFftBuilderLock::~KavFftBuilderLock() { builderMutex.unlock(); }
