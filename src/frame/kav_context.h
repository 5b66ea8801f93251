// The process-wide context record: error fields first, then the FFT table cache.
#ifndef KAV_FRAME_CONTEXT_H
#define KAV_FRAME_CONTEXT_H

#include <atomic>
#include <cstdint>

#include "frame/kav_status.h"
#include "kav.h"

constexpr int kavFftSlotCount = 32;  // one slot per order 0..31

// Tables cached per order. Every non-null entry owns a block from the aligned
// allocators; an entry once filled is never modified, only returned or freed.
// The entries are atomic: transforms on several threads read them while a
// builder fills or empties them (the FFT table cache, kav_fft_tables.h, has
// the rules).
struct KavFftCache {
    std::atomic<int32_t*> bitReversal[kavFftSlotCount];   // by complex order
    std::atomic<float*> kernelTwiddles[kavFftSlotCount];  // complex orders 0..10
    std::atomic<float*> passTwiddles[kavFftSlotCount];    // complex orders 11..31
    std::atomic<float*> realSplit[kavFftSlotCount];       // by real order
    std::atomic<float*> ccsSplit[kavFftSlotCount];        // by real order
    std::atomic<KavCplxFloat*> workBuffer;
    std::atomic<int32_t> workCapacity;  // complex samples
};

struct KavContext {
    KavErrorContext error;
    KavFftCache fft;
};

// The record itself, constant-initialised in status.cpp. Code reaches it only
// through kavGetContext, which is inline because every table look-up of the
// FFT cache goes through it.
extern KavContext kavContextRecord;

inline KavContext* kavGetContext() { return &kavContextRecord; }

#endif
