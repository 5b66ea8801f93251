// kavsRealFft and kavsCcsFft: the checking layer (release, order checks, table
// set-up, prepare, sample and direction checks, in that order) over the two
// transforms, each one complex transform of half the length plus a split step.
//
// Threads: a transform announces itself as a reader of the table cache, finds
// its tables there and runs without taking any lock; only when a table or the
// work buffer is missing does it take the builder lock, to build them. The
// release flag frees under the builder lock, and a free waits for the readers
// that might hold the table (kav_fft_tables.h). Every report is made after the
// lock is released and the announcement withdrawn, so that a report, which
// ends the process, leaves no FFT call of an exit handler waiting.
#include <cstddef>
#include <cstdint>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_sizes.h"
#include "fft/kav_fft_tables.h"
#include "fft/kav_real_fft.h"
#include "frame/kav_checks.h"
#include "frame/kav_int_pieces.h"
#include "kav.h"

namespace {

const char noTableMemory[] = "No working Twd memory";

// What distinguishes the two operations in their checking layer.
struct RealFftKind {
    static constexpr const char* name = "kavsRealFft";
    static float* cachedSplitTable(int32_t order) { return kavFftCachedRealTable(order); }
    static float* splitTable(int32_t order) { return kavFftRealTable(order); }
    static void freeSplitTable(int32_t order) { kavFftFreeRealTable(order); }
};

struct CcsFftKind {
    static constexpr const char* name = "kavsCcsFft";
    static float* cachedSplitTable(int32_t order) { return kavFftCachedCcsTable(order); }
    static float* splitTable(int32_t order) { return kavFftCcsTable(order); }
    static void freeSplitTable(int32_t order) { kavFftFreeCcsTable(order); }
};

struct TransformTables {
    const float* twiddles;       // complex order = order - 1
    const float* blockTwiddles;  // the kernel blocks' table, complex orders above kavFftKernelOrder
    const int32_t* bitReversal;  // complex order
    const float* splitTable;     // real order
};

// The cached tables of the order, read by an announced reader; false when a
// table or the work buffer is missing.
template <class Kind>
bool lookUpTables(int32_t order, TransformTables& tables) {
    const int32_t complexOrder = order - 1;
    const bool blocks = complexOrder > kavFftKernelOrder;
    tables.twiddles = kavFftCachedTwiddles(complexOrder);
    tables.blockTwiddles = blocks ? kavFftCachedTwiddles(kavFftKernelOrder) : nullptr;
    tables.splitTable = Kind::cachedSplitTable(order);
    tables.bitReversal = kavFftCachedBitRevTable(complexOrder);
    return tables.twiddles && (tables.blockTwiddles || !blocks) && tables.splitTable && tables.bitReversal &&
           kavFftHasWorkBuffer();
}

// All three are requested even when an earlier one fails, so that one flush
// and retry covers every table of the order. Under the builder lock.
template <class Kind>
bool requestTables(int32_t order) {
    const bool twiddles = kavFftTwiddles(order - 1) != nullptr;
    const bool splitTable = Kind::splitTable(order) != nullptr;
    const bool bitReversal = kavFftBitRevTable(order - 1) != nullptr;
    return twiddles && splitTable && bitReversal;
}

// Builds what is missing under the builder lock: the tables of the order, with
// one flush of every cached table and one retry after a failure, then the work
// buffer. On success the reader is announced while the lock still keeps every
// table in place, and the tables are read. A failure is reported once the lock
// is released.
template <class Kind>
bool setUpTables(KavChecks& check, int32_t order, KavFftTableReader& reader, TransformTables& tables) {
    {
        KavFftBuilderLock lock;
        bool built = requestTables<Kind>(order);
        if (!built) {
            kavFftFreeAll();
            built = requestTables<Kind>(order);
        }
        if (built && kavFftReserveWorkBuffer()) {
            reader.enter();
            lookUpTables<Kind>(order, tables);
            return true;
        }
    }
    check.failWith(kavStsNoMem, noTableMemory);
    return false;
}

// The checking layer shared by both operations. True when a transform of
// samps is to follow; the tables are then set, and for orders 2 and above the
// reader is announced until the caller has transformed.
template <class Kind>
bool acceptTransform(const float* samps, int32_t order, int32_t flags, KavFftTableReader& reader,
                     TransformTables& tables) {
    if (flags & KAV_FFT_RELEASE) {
        const int32_t complexOrder = order > 0 ? order - 1 : -1;  // orders out of range are ignored
        KavFftBuilderLock lock;
        kavFftFreeTwiddles(complexOrder);
        kavFftFreeBitRevTable(complexOrder);
        Kind::freeSplitTable(order);
        kavFftFreeWorkBuffer();
        return false;
    }
    KavChecks check(Kind::name);
    if (check.fails(order < 0, "order<0") || check.fails(order > kavFftMaxOrder, "order>31")) return false;
    if (order >= 2) {
        reader.enter();
        if (!lookUpTables<Kind>(order, tables)) {
            reader.leave();  // never wait for the builder lock while announced
            if (!setUpTables<Kind>(check, order, reader, tables)) return false;
        }
    }
    // The checks after the table set-up, made once the reader has left.
    const bool prepareOnly = (flags & KAV_FFT_PREPARE) != 0;
    const bool forward = (flags & KAV_FFT_FORWARD) != 0, inverse = (flags & KAV_FFT_INVERSE) != 0;
    if (prepareOnly || !samps || forward == inverse) {
        if (reader.announced()) reader.leave();
        if (!prepareOnly)
            (void)(check.fails(!samps, "samps==0") || check.fails(forward && inverse, "(flags & 1) && (flags & 2)") ||
                   check.fails(!forward && !inverse, "(flags & 1)==0 && (flags & 2)==0"));
        return false;
    }
    return true;
}

int32_t directionOf(int32_t flags) { return (flags & KAV_FFT_FORWARD) ? 1 : -1; }

// Inverse results are scaled by 1/n (a power of two, exact in single
// precision). kavsbMpy1 takes an int count, and n + 2 exceeds it at order 31.
void scaleInverse(float* samps, int32_t order, int32_t flags, uint64_t count) {
    if (!(flags & KAV_FFT_INVERSE) || (flags & KAV_FFT_NOSCALE)) return;
    const float factor = (float)(1.0 / (double)((uint64_t)1 << order));
    kavForEachIntPiece(count, [&](uint64_t first, int length) { kavsbMpy1(factor, samps + first, length); });
}

// The kernel with the permutation in its first stage's loads, through a
// scratch block on this call's stack (out of line, so that the other paths
// do not pay for the 8 KiB frame).
__attribute__((noinline)) void complexTransformNatural(KavCplxFloat* z, int32_t complexOrder, int32_t direction,
                                                       const float* twiddles) {
    alignas(32) KavCplxFloat scratch[kavFftKernelLength];
    const int32_t length = (int32_t)1 << complexOrder;
    if (direction > 0)
        kavcFftKernelNaturalFwd(z, length, twiddles, scratch);
    else
        kavcFftKernelNaturalInv(z, length, twiddles, scratch);
}

// The complex transform of the N = 2^complexOrder samples in natural order
// (complexOrder >= 1): the permutation and kavcFftCore, or from
// kavFftNaturalMinOrder on the kernel that permutes as it loads (and the
// passes above it).
void complexTransform(KavCplxFloat* z, int32_t complexOrder, int32_t direction, const TransformTables& tables) {
    if (complexOrder >= kavFftNaturalMinOrder && complexOrder <= kavFftKernelOrder) {
        complexTransformNatural(z, complexOrder, direction, tables.twiddles);
        return;
    }
    if (complexOrder > kavFftKernelOrder) {
        kavcFftCoreNatural(z, complexOrder, direction, tables.twiddles, tables.blockTwiddles);
        return;
    }
    const bool heldNaN = kavcBitReverse(z, (int32_t)1 << complexOrder, tables.bitReversal);
    kavcFftCore(z, complexOrder, direction, tables.twiddles, tables.blockTwiddles, heldNaN);
}

// n real samples into the n/2 + 1 bins of their spectrum, CCS layout.
void realFftTransform(float* samps, int32_t order, int32_t flags, const TransformTables& tables) {
    if (order == 0) {
        samps[1] = 0.0f;  // X[0] is the sample itself, unscaled
        return;
    }
    const size_t n = (size_t)1 << order;
    const int32_t half = (int32_t)(n / 2), direction = directionOf(flags);
    if (order >= kavFftInRegistersMinOrder && order <= kavFftInRegistersMaxOrder) {
        if (order == kavFftInRegistersMinOrder)
            kavsRealFftEight(samps, direction, tables.splitTable);
        else
            kavsRealFftSixteen(samps, direction, tables.twiddles, tables.splitTable);
        scaleInverse(samps, order, flags, n + 2);
        return;
    }
    KavCplxFloat* z = reinterpret_cast<KavCplxFloat*>(samps);
    if (order >= 2) complexTransform(z, order - 1, direction, tables);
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
    if (order >= kavFftInRegistersMinOrder && order <= kavFftInRegistersMaxOrder) {
        if (order == kavFftInRegistersMinOrder)
            kavsCcsFftEight(samps, direction, tables.splitTable);
        else
            kavsCcsFftSixteen(samps, direction, tables.twiddles, tables.splitTable);
        scaleInverse(samps, order, flags, n);
        return;
    }
    const long double sum = (long double)samps[0] + (long double)samps[n];
    const long double difference = (long double)samps[0] - (long double)samps[n];
    KavCplxFloat* z = reinterpret_cast<KavCplxFloat*>(samps);
    if (order >= 2) kavsCcsFftPre(z, z, half, direction, tables.splitTable);
    // Z[0] = (X[0] + X[n/2]) + i(X[0] - X[n/2]).
    samps[1] = (float)difference;
    samps[0] = (float)sum;
    if (order >= 2) complexTransform(z, order - 1, direction, tables);
    scaleInverse(samps, order, flags, n);
}

}  // namespace

void kavsRealFft(float* samps, int order, int flags) {
    KavFftTableReader reader;
    TransformTables tables = {};
    if (!acceptTransform<RealFftKind>(samps, order, flags, reader, tables)) return;
    realFftTransform(samps, order, flags, tables);
    if (reader.announced()) reader.leave();
}

void kavsCcsFft(float* samps, int order, int flags) {
    KavFftTableReader reader;
    TransformTables tables = {};
    if (!acceptTransform<CcsFftKind>(samps, order, flags, reader, tables)) return;
    ccsFftTransform(samps, order, flags, tables);
    if (reader.announced()) reader.leave();
}
