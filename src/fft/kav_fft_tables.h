// The FFT table cache: twiddles, bit-reversal schedules, split tables and the
// work buffer, built from quarter-wave sine tables and cached per order in the
// context record. No operation here reports: a failure yields null.
#ifndef KAV_FFT_TABLES_H
#define KAV_FFT_TABLES_H

#include <cstdint>

#include "fft/kav_fft_sizes.h"
#include "frame/kav_context.h"
#include "kav.h"

float* kavFftSineTable(int32_t order);       // new table, caller frees with kavFree
float* kavFftBuildTwiddles(int32_t order);
int32_t* kavFftBuildBitRevTable(int32_t order);
float* kavFftBuildRealTable(int32_t order);
float* kavFftBuildCcsTable(int32_t order);
KavCplxFloat* kavFftGrowWorkBuffer(int32_t count);

// The look-ups every transform makes: a cached table is returned at once; an
// empty slot (or an order out of range) goes to the builder, which also
// handles every failure.
inline bool kavFftIsCacheOrder(int32_t order) { return order >= 0 && order < kavFftSlotCount; }

// Complex order: kernel layout up to kavFftKernelOrder, pass layout above
// (which also needs the kernel table of that order for its kernel blocks).
inline float* kavFftTwiddles(int32_t order) {
    const KavFftCache& c = kavGetContext()->fft;
    if (kavFftIsCacheOrder(order)) {
        float* table = order <= kavFftKernelOrder       ? c.kernelTwiddles[order]
                       : c.kernelTwiddles[kavFftKernelOrder] ? c.passTwiddles[order]
                                                           : nullptr;
        if (table) return table;
    }
    return kavFftBuildTwiddles(order);
}

inline int32_t* kavFftBitRevTable(int32_t order) {  // complex order
    if (kavFftIsCacheOrder(order))
        if (int32_t* table = kavGetContext()->fft.bitReversal[order]) return table;
    return kavFftBuildBitRevTable(order);
}

inline float* kavFftRealTable(int32_t order) {  // real order
    if (kavFftIsCacheOrder(order))
        if (float* table = kavGetContext()->fft.realSplit[order]) return table;
    return kavFftBuildRealTable(order);
}

inline float* kavFftCcsTable(int32_t order) {  // real order
    if (kavFftIsCacheOrder(order))
        if (float* table = kavGetContext()->fft.ccsSplit[order]) return table;
    return kavFftBuildCcsTable(order);
}

inline KavCplxFloat* kavFftWorkBuffer(int32_t count) {
    const KavFftCache& c = kavGetContext()->fft;
    if (count > 0 && c.workBuffer && c.workCapacity >= count) return c.workBuffer;
    return kavFftGrowWorkBuffer(count);
}

void kavFftFreeTwiddles(int32_t order);  // above kavFftKernelOrder also frees that order's kernel table
void kavFftFreeBitRevTable(int32_t order);
void kavFftFreeRealTable(int32_t order);
void kavFftFreeCcsTable(int32_t order);
void kavFftFreeWorkBuffer();
void kavFftFreeAll();  // every table of every order; the work buffer stays

#endif
