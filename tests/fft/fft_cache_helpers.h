// Helpers shared by the tests of the FFT table cache and of the transforms
// that use it.
#ifndef KAV_TESTS_FFT_CACHE_HELPERS_H
#define KAV_TESTS_FFT_CACHE_HELPERS_H

#include "fft/kav_fft_tables.h"
#include "frame/kav_context.h"
#include "raw_heap.h"

inline KavFftCache& fftCache() { return kavGetContext()->fft; }

// Every table of every order and the work buffer.
inline void freeFftCache() {
    kavFftFreeAll();
    kavFftFreeWorkBuffer();
}

// A test heap whose blocks the cache gives back before the heap goes away.
class ScopedTableHeap {
public:
    ~ScopedTableHeap() { freeFftCache(); }
    ScopedRawHeap heap;
};

// Table slots filled, over all orders and all five kinds of table.
inline int filledSlots() {
    int filled = 0;
    for (int m = 0; m < kavFftSlotCount; ++m) {
        const KavFftCache& c = fftCache();
        filled += (c.bitReversal[m] != nullptr) + (c.kernelTwiddles[m] != nullptr) +
                  (c.passTwiddles[m] != nullptr) + (c.realSplit[m] != nullptr) + (c.ccsSplit[m] != nullptr);
    }
    return filled;
}

#endif
