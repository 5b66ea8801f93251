// The process-wide context record: error fields first, then the FFT table cache.
#ifndef KAV_FRAME_CONTEXT_H
#define KAV_FRAME_CONTEXT_H

#include <cstdint>

#include "kav.h"
#include "kav_status.h"

constexpr int kavFftSlotCount = 32;  // one slot per order 0..31

// Tables cached per order. Every non-null entry owns a block from the aligned
// allocators; an entry once filled is never modified, only returned or freed.
struct KavFftCache {
    int32_t* bitReversal[kavFftSlotCount];  // by complex order
    float* kernelTwiddles[kavFftSlotCount];  // complex orders 0..10
    float* passTwiddles[kavFftSlotCount];    // complex orders 11..31
    float* realSplit[kavFftSlotCount];       // by real order
    float* ccsSplit[kavFftSlotCount];        // by real order
    KavCplxFloat* workBuffer;
    int32_t workCapacity;  // complex samples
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
