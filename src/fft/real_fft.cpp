// kavsRealFft and kavsCcsFft: the checking layer (release, order checks, table
// set-up, prepare, sample and direction checks, in that order) over the two
// transforms, each one complex transform of half the length plus a split step.
//
// One process-wide mutex is held for the whole of every call: the table cache
// and the work buffer are filled, grown and flushed without synchronisation
// of their own, so overlapping calls from several threads run one at a time.
// std::mutex is constant-initialised: no constructor runs at load time.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_sizes.h"
#include "fft/kav_fft_tables.h"
#include "fft/kav_real_fft.h"
#include "frame/kav_status.h"
#include "kav.h"

namespace {

std::mutex fftMutex;

constexpr int32_t maxOrder = 31;
const char noTableMemory[] = "No working Twd memory";

// What distinguishes the two operations in their checking layer.
struct RealTransformKind {
    const char* name;
    float* (*splitTable)(int32_t order);
    void (*freeSplitTable)(int32_t order);
};

const RealTransformKind realFftKind = {"kavsRealFft", &kavFftRealTable, &kavFftFreeRealTable};
const RealTransformKind ccsFftKind = {"kavsCcsFft", &kavFftCcsTable, &kavFftFreeCcsTable};

struct TransformTables {
    const float* twiddles;         // complex order - 1
    const int32_t* bitReversal;    // complex order - 1
    const float* splitTable;       // real order
};

// All three are requested even when an earlier one fails, so that one flush
// and retry covers every table of the order.
bool requestTables(const RealTransformKind& kind, int32_t order, TransformTables& tables) {
    tables.twiddles = kavFftTwiddles(order - 1);
    tables.splitTable = kind.splitTable(order);
    tables.bitReversal = kavFftBitRevTable(order - 1);
    return tables.twiddles && tables.splitTable && tables.bitReversal;
}

// Tables of the order and the work buffer; a failed first attempt frees the
// cached tables of every order and tries once more.
bool setUpTables(const RealTransformKind& kind, int32_t order, TransformTables& tables) {
    if (!requestTables(kind, order, tables)) {
        kavFftFreeAll();
        if (!requestTables(kind, order, tables)) {
            KAV_REPORT(kavStsNoMem, kind.name, noTableMemory);
            return false;
        }
    }
    if (!kavFftWorkBuffer(kavFftWorkBufferSamples)) {
        KAV_REPORT(kavStsNoMem, kind.name, noTableMemory);
        return false;
    }
    return true;
}

// The checking layer shared by both operations. True when a transform of
// samps is to follow; the tables are then set for orders 2 and above.
bool acceptTransform(const RealTransformKind& kind, const float* samps, int32_t order, int32_t flags,
                     TransformTables& tables) {
    if (flags & KAV_FFT_RELEASE) {
        const int32_t complexOrder = order > 0 ? order - 1 : -1;  // orders out of range are ignored
        kavFftFreeTwiddles(complexOrder);
        kavFftFreeBitRevTable(complexOrder);
        kind.freeSplitTable(order);
        kavFftFreeWorkBuffer();
        return false;
    }
    if (order < 0) {
        KAV_REPORT(kavStsBadArg, kind.name, "order<0");
        return false;
    }
    if (order > maxOrder) {
        KAV_REPORT(kavStsBadArg, kind.name, "order>31");
        return false;
    }
    if (order >= 2 && !setUpTables(kind, order, tables)) return false;
    if (flags & KAV_FFT_PREPARE) return false;
    if (!samps) {
        KAV_REPORT(kavStsBadArg, kind.name, "samps==0");
        return false;
    }
    const bool forward = (flags & KAV_FFT_FORWARD) != 0, inverse = (flags & KAV_FFT_INVERSE) != 0;
    if (forward && inverse) {
        KAV_REPORT(kavStsBadArg, kind.name, "(flags & 1) && (flags & 2)");
        return false;
    }
    if (!forward && !inverse) {
        KAV_REPORT(kavStsBadArg, kind.name, "(flags & 1)==0 && (flags & 2)==0");
        return false;
    }
    return true;
}

int32_t directionOf(int32_t flags) { return (flags & KAV_FFT_FORWARD) ? 1 : -1; }

// Inverse results are scaled by 1/n (a power of two, exact in single
// precision). kavsbMpy1 takes an int count, and n + 2 exceeds it at order 31,
// so the floats are scaled in slices.
void scaleInverse(float* samps, int32_t order, int32_t flags, uint64_t count) {
    if (!(flags & KAV_FFT_INVERSE) || (flags & KAV_FFT_NOSCALE)) return;
    const float factor = (float)(1.0 / (double)((uint64_t)1 << order));
    constexpr uint64_t sliceFloats = (uint64_t)1 << 30;
    for (uint64_t done = 0; done < count;) {
        const uint64_t slice = count - done < sliceFloats ? count - done : sliceFloats;
        kavsbMpy1(factor, samps + done, (int)slice);
        done += slice;
    }
}

// n real samples into the n/2 + 1 bins of their spectrum, CCS layout.
void realFftTransform(float* samps, int32_t order, int32_t flags, const TransformTables& tables) {
    if (order == 0) {
        samps[1] = 0.0f;  // X[0] is the sample itself, unscaled
        return;
    }
    const size_t n = (size_t)1 << order;
    const int32_t half = (int32_t)(n / 2), direction = directionOf(flags);
    KavCplxFloat* z = reinterpret_cast<KavCplxFloat*>(samps);
    if (order >= 2) {
        kavcBitReverse(z, half, tables.bitReversal);
        kavcFftCore(z, half, direction, tables.twiddles);
    }
    // X[0] and X[n/2] are the sum and difference of Re Z[0] and Im Z[0]; the
    // difference is kept until the split step has used the rest of the array.
    const long double difference = (long double)samps[0] - (long double)samps[1];
    samps[0] = (float)((long double)samps[0] + (long double)samps[1]);
    samps[1] = 0.0f;
    kavsRealFftPost(z, half, direction, tables.splitTable);
    samps[n] = (float)difference;
    samps[n + 1] = 0.0f;
    scaleInverse(samps, order, flags, n + 2);
}

// A CCS spectrum of n + 2 floats into n real samples; the imaginary parts of
// X[0] and X[n/2] are not read.
void ccsFftTransform(float* samps, int32_t order, int32_t flags, const TransformTables& tables) {
    if (order == 0) return;  // x[0] = Re X[0], already in place
    const size_t n = (size_t)1 << order;
    const int32_t half = (int32_t)(n / 2), direction = directionOf(flags);
    const long double sum = (long double)samps[0] + (long double)samps[n];
    const long double difference = (long double)samps[0] - (long double)samps[n];
    KavCplxFloat* z = reinterpret_cast<KavCplxFloat*>(samps);
    if (order >= 2) kavsCcsFftPre(z, z, half, direction, tables.splitTable);
    // Z[0] = (X[0] + X[n/2]) + i(X[0] - X[n/2]).
    samps[1] = (float)difference;
    samps[0] = (float)sum;
    if (order >= 2) {
        kavcBitReverse(z, half, tables.bitReversal);
        kavcFftCore(z, half, direction, tables.twiddles);
    }
    scaleInverse(samps, order, flags, n);
}

}  // namespace

void kavsRealFft(float* samps, int order, int flags) {
    std::lock_guard<std::mutex> serialised(fftMutex);
    TransformTables tables = {};
    if (!acceptTransform(realFftKind, samps, order, flags, tables)) return;
    realFftTransform(samps, order, flags, tables);
}

void kavsCcsFft(float* samps, int order, int flags) {
    std::lock_guard<std::mutex> serialised(fftMutex);
    TransformTables tables = {};
    if (!acceptTransform(ccsFftKind, samps, order, flags, tables)) return;
    ccsFftTransform(samps, order, flags, tables);
}
