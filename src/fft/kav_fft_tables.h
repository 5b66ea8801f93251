// The FFT table cache: twiddles, bit-reversal schedules, split tables and the
// work buffer, built from quarter-wave sine tables and cached per order in the
// context record. No operation here reports: a failure yields null.
#ifndef KAV_FFT_TABLES_H
#define KAV_FFT_TABLES_H

#include <cstdint>

#include "kav.h"

float* kavFftSineTable(int32_t order);       // new table, caller frees with kavFree
float* kavFftTwiddles(int32_t order);        // complex order: kernel layout <= 10, pass layout >= 11
int32_t* kavFftBitRevTable(int32_t order);   // complex order
float* kavFftRealTable(int32_t order);       // real order
float* kavFftCcsTable(int32_t order);        // real order
KavCplxFloat* kavFftWorkBuffer(int32_t count);

void kavFftFreeTwiddles(int32_t order);  // above 10 also frees the order-10 kernel table
void kavFftFreeBitRevTable(int32_t order);
void kavFftFreeRealTable(int32_t order);
void kavFftFreeCcsTable(int32_t order);
void kavFftFreeWorkBuffer();
void kavFftFreeAll();  // every table of every order; the work buffer stays

#endif
