// Vector radix-4 decimation-in-time kernel for 4 <= N <= 1024 points.
//
// The input is in bit-reversed order. Apart from the 4-point transform (x87),
// every stage runs on the split layout: each run of four samples is stored as
// four real parts followed by four imaginary parts, so one SSE vector holds the
// same part of four neighbouring k and the butterflies need no shuffles. The
// first stage turns the interleaved input into that layout (the only place
// with transposes), the last radix-4 stage turns it back while storing.
//
// All vector arithmetic is single precision; the groupings of the sums below
// are fixed, since they decide the rounding of every result.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_quad.h"
#include "fft/kav_fft_sizes.h"
#include "frame/kav_always_inline.h"
#include "frame/kav_memory.h"

namespace {

// A loaded vector held in a register for all its uses. Left to itself, GCC
// folds each use of a loaded vector into its multiply or add as a memory
// operand, loading it once per use: a radix-4 step then issues 28 loads
// instead of 14, and at two loads per cycle the loads, not the 22 adds,
// bound the stage. The empty asm makes the value one that only a register
// holds. With the eight registers of i386 the values do not fit, and
// spilling them would cost more than loading them again.
KAV_ALWAYS_INLINE __m128 held(__m128 v) {
#if defined(__x86_64__)
    asm(""
        : "+x"(v));
#endif
    return v;
}
KAV_ALWAYS_INLINE __m128 load(const float* at) { return held(_mm_load_ps(at)); }

KAV_ALWAYS_INLINE KavFftQuad loadSplit(const float* at) { return {load(at), load(at + 4)}; }

// The split layout read by a stage: from the kernel's own aligned blocks, or
// from the caller's array at any 4-byte aligned address.
struct AlignedLoad {
    static KavFftQuad split(const float* at) { return loadSplit(at); }
};
struct UnalignedLoad {
    static KavFftQuad split(const float* at) { return {held(_mm_loadu_ps(at)), held(_mm_loadu_ps(at + 4))}; }
};
KAV_ALWAYS_INLINE void storeSplit(float* at, KavFftQuad v) {
    _mm_store_ps(at, v.re);
    _mm_store_ps(at + 4, v.im);
}
// Four samples back to interleaved (re, im) pairs; the destination may be the
// caller's unaligned array.
KAV_ALWAYS_INLINE void storeInterleaved(float* at, KavFftQuad v) {
    _mm_storeu_ps(at, _mm_unpacklo_ps(v.re, v.im));
    _mm_storeu_ps(at + 4, _mm_unpackhi_ps(v.re, v.im));
}

// The two parts of each two samples side by side: re k, re k+1, im k, im k+1
// (the layout in which the SSE2 radix-2 passes take their input).
KAV_ALWAYS_INLINE void storePaired(float* at, KavFftQuad v) {
    _mm_storeu_ps(at, _mm_movelh_ps(v.re, v.im));
    _mm_storeu_ps(at + 4, _mm_movehl_ps(v.im, v.re));
}

struct SplitStore {
    static void put(float* at, KavFftQuad v) { storeSplit(at, v); }
};
// The split layout at any 4-byte aligned address (the caller's array).
struct UnalignedSplitStore {
    static void put(float* at, KavFftQuad v) {
        _mm_storeu_ps(at, v.re);
        _mm_storeu_ps(at + 4, v.im);
    }
};
struct InterleavedStore {
    static void put(float* at, KavFftQuad v) { storeInterleaved(at, v); }
};
struct PairedStore {
    static void put(float* at, KavFftQuad v) { storePaired(at, v); }
};

// A twiddle record (see kavFftRadix4Step) held in registers.
struct TwiddleRecord {
    __m128 w[6];
};
KAV_ALWAYS_INLINE TwiddleRecord loadRecord(const float* w) {
    return {{load(w), load(w + 4), load(w + 8), load(w + 12), load(w + 16), load(w + 20)}};
}

// One radix-4 step (kavFftRadix4Step) with the twiddle record w (held in
// registers, or read from the table), its quarters stored `quarter` floats
// apart.
template <bool Inverse, class Store>
KAV_ALWAYS_INLINE void radix4Twiddled(KavFftQuad x0, KavFftQuad y1, KavFftQuad y2, KavFftQuad y3, const __m128* w,
                                      float* out, int32_t quarter) {
    KavFftQuad z0, z1, z2, z3;
    kavFftRadix4Step<Inverse>(x0, y1, y2, y3, w, z0, z1, z2, z3);
    Store::put(out, z0);
    Store::put(out + quarter, z1);
    Store::put(out + 2 * quarter, z2);
    Store::put(out + 3 * quarter, z3);
}

// The 4x4 transpose of _MM_TRANSPOSE4_PS (row i lane j to row j lane i) with
// one register copy fewer. The first four shuffles take the low and high
// halves of rows 0 and 1, and the even and odd lanes of rows 2 and 3; each
// output then combines a different pair of them (a cycle through all four),
// so in the two-operand forms only one of them must be copied before its
// last use instead of two. Used on loaded rows, where GCC also turns the
// halves of rows 0 and 1 into 8-byte loads; after the butterflies the
// register allocator spends the saved copy elsewhere, and the standard form
// stays.
KAV_ALWAYS_INLINE void transpose4(__m128& r0, __m128& r1, __m128& r2, __m128& r3) {
    const __m128 low01 = _mm_movelh_ps(r0, r1);                             // r0[0] r0[1] r1[0] r1[1]
    const __m128 high01 = _mm_movehl_ps(r1, r0);                            // r0[2] r0[3] r1[2] r1[3]
    const __m128 even23 = _mm_shuffle_ps(r2, r3, _MM_SHUFFLE(2, 0, 2, 0));  // r2[0] r2[2] r3[0] r3[2]
    const __m128 odd23 = _mm_shuffle_ps(r2, r3, _MM_SHUFFLE(3, 1, 3, 1));   // r2[1] r2[3] r3[1] r3[3]
    r0 = _mm_shuffle_ps(low01, even23, _MM_SHUFFLE(2, 0, 2, 0));
    r1 = _mm_shuffle_ps(low01, odd23, _MM_SHUFFLE(2, 0, 3, 1));
    r2 = _mm_shuffle_ps(high01, even23, _MM_SHUFFLE(3, 1, 2, 0));
    r3 = _mm_shuffle_ps(high01, odd23, _MM_SHUFFLE(3, 1, 3, 1));
}

// Four 4-point transforms at once. The sub-blocks are samples 0-3 and 4-7 of
// `first` and 0-3 and 4-7 of `second` (interleaved, any 4-byte alignment).
// The transforms run with one sub-block per lane; two transposes then give
// each sub-block's result in split form: tj lane k = T4(sub-block j)[k].
template <bool Inverse>
KAV_ALWAYS_INLINE void fourPointTransforms(const float* first, const float* second, KavFftQuad& t0, KavFftQuad& t1,
                                           KavFftQuad& t2, KavFftQuad& t3) {
    // Pairs (y0, y1) and (y2, y3) of each sub-block.
    __m128 r0 = _mm_loadu_ps(first), r1 = _mm_loadu_ps(first + 8);
    __m128 r2 = _mm_loadu_ps(second), r3 = _mm_loadu_ps(second + 8);
    __m128 s0 = _mm_loadu_ps(first + 4), s1 = _mm_loadu_ps(first + 12);
    __m128 s2 = _mm_loadu_ps(second + 4), s3 = _mm_loadu_ps(second + 12);
    transpose4(r0, r1, r2, r3);  // re y0, im y0, re y1, im y1 across the sub-blocks
    transpose4(s0, s1, s2, s3);  // the same for y2, y3
    kavFftButterfly4<Inverse>({r0, r1}, {r2, r3}, {s0, s1}, {s2, s3}, t0, t1, t2, t3);
    _MM_TRANSPOSE4_PS(t0.re, t1.re, t2.re, t3.re);
    _MM_TRANSPOSE4_PS(t0.im, t1.im, t2.im, t3.im);
}

// The 8-point first stage of odd orders for two groups of eight samples:
// the 4-point transforms a and b of each group's halves, then
// kavFftEightPointCombine. Group g is read from in_g and written to out_g as
// X0..X3, X4..X7. All loads come before the stores, so a group may be written
// over its own input, and both groups may be the same one.
template <bool Inverse, class Store>
KAV_ALWAYS_INLINE void eightPointPair(const float* in0, const float* in1, float* out0, float* out1) {
    KavFftQuad a0, b0, a1, b1;
    fourPointTransforms<Inverse>(in0, in1, a0, b0, a1, b1);
    KavFftQuad low0, high0, low1, high1;
    kavFftEightPointCombine<Inverse>(a0, b0, low0, high0);
    kavFftEightPointCombine<Inverse>(a1, b1, low1, high1);
    Store::put(out0, low0);
    Store::put(out0 + 8, high0);
    Store::put(out1, low1);
    Store::put(out1 + 8, high1);
}

// The 16-point transform (N = 16): four 4-point transforms, then one radix-4
// step of length 16 with the first twiddle record (k = 0..3).
template <bool Inverse, class Store>
KAV_ALWAYS_INLINE void sixteenPoint(const float* in, const TwiddleRecord& record, float* out) {
    KavFftQuad t0, t1, t2, t3;
    fourPointTransforms<Inverse>(in, in + 16, t0, t1, t2, t3);
    radix4Twiddled<Inverse, Store>(t0, t1, t2, t3, record.w, out, 8);
}

template <bool Inverse>
void firstStageEight(const float* in, float* out, int32_t n) {
    for (int32_t at = 0; at < 2 * n; at += 32) {
        _mm_prefetch((const char*)(in + at + 64), _MM_HINT_T0);
        eightPointPair<Inverse, SplitStore>(in + at, in + at + 16, out + at, out + at + 16);
    }
}

// The first stages reading the input in natural order, the permutation
// done by their loads. With m the order, G the number of first-stage groups
// (N/8 or N/16) and b = the m - 3 (m - 4) low bits of g reversed, group g
// holds the samples b + rev3(j)·G (b + rev4(j)·G), j = 0..7 (0..15).
// Groups g and g + G/2 have bases b and b + 1, so one 16-byte load brings the
// same sample of both, and the pair is transformed together. The 4-point
// transforms then hold their sub-blocks in the lane order 0, 2, 1, 3: for the
// 8-point stage the lanes are (g, first half), (g + G/2, first half),
// (g, second half), (g + G/2, second half); for the 16-point stage, lane t of
// group g holds sub-block rev2(t). The arithmetic is that of the stages
// above, value by value.

// Re and im of samples at, at + step, at + 2 step, at + 3 step (step in
// floats), lane t from the first sample of the 16-byte load at at + t·step:
// for the group of the load's first sample (first) and of its second (second).
KAV_ALWAYS_INLINE void loadStridedPair(const float* at, int32_t step, KavFftQuad& first, KavFftQuad& second) {
    const __m128 v0 = _mm_loadu_ps(at), v1 = _mm_loadu_ps(at + step);
    const __m128 v2 = _mm_loadu_ps(at + 2 * step), v3 = _mm_loadu_ps(at + 3 * step);
    const __m128 re01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 re23 = _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 im23 = _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(3, 1, 3, 1));
    first = {_mm_shuffle_ps(re01, re23, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(im01, im23, _MM_SHUFFLE(2, 0, 2, 0))};
    second = {_mm_shuffle_ps(re01, re23, _MM_SHUFFLE(3, 1, 3, 1)), _mm_shuffle_ps(im01, im23, _MM_SHUFFLE(3, 1, 3, 1))};
}

// Re and im of the four samples (at, at + 1) and (at + step, at + 1 + step).
KAV_ALWAYS_INLINE KavFftQuad loadTwoPairs(const float* at, int32_t step) {
    const __m128 v = _mm_loadu_ps(at), w = _mm_loadu_ps(at + step);
    return {_mm_shuffle_ps(v, w, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(v, w, _MM_SHUFFLE(3, 1, 3, 1))};
}

// The lane-wise 4-point transforms of y0..y3, then each lane's result in
// split form: t_L lane k = T4(lane L)[k].
template <bool Inverse>
KAV_ALWAYS_INLINE void fourPointLanes(KavFftQuad y0, KavFftQuad y1, KavFftQuad y2, KavFftQuad y3, KavFftQuad& t0,
                                      KavFftQuad& t1, KavFftQuad& t2, KavFftQuad& t3) {
    kavFftButterfly4<Inverse>(y0, y1, y2, y3, t0, t1, t2, t3);
    _MM_TRANSPOSE4_PS(t0.re, t1.re, t2.re, t3.re);
    _MM_TRANSPOSE4_PS(t0.im, t1.im, t2.im, t3.im);
}

// Odd m: index i of a sub-block is sample b + 2·rev2(i)·G (+ G for the
// second half), so y_i of the pair's four sub-blocks are the pairs at
// 2·rev2(i)·G and 2·rev2(i)·G + G.
template <bool Inverse>
void firstStageEightNatural(const float* in, float* out, int32_t n) {
    const int32_t groups = n / 8, half = groups / 2, step = 2 * groups;  // step: G samples in floats
    int32_t base = 0;
    for (int32_t g = 0; g < half; ++g) {
        if (g > 0) base = kavFftNextReversed(base, half);
        const float* at = in + 2 * base;
        KavFftQuad t0, t1, t2, t3;
        fourPointLanes<Inverse>(loadTwoPairs(at, step), loadTwoPairs(at + 4 * step, step),
                                loadTwoPairs(at + 2 * step, step), loadTwoPairs(at + 6 * step, step), t0, t1, t2, t3);
        KavFftQuad low0, high0, low1, high1;
        kavFftEightPointCombine<Inverse>(t0, t2, low0, high0);
        kavFftEightPointCombine<Inverse>(t1, t3, low1, high1);
        storeSplit(out + 16 * g, low0);
        storeSplit(out + 16 * g + 8, high0);
        storeSplit(out + 16 * (g + half), low1);
        storeSplit(out + 16 * (g + half) + 8, high1);
    }
}

// The 16-point group from y0..y3 with sub-block rev2(t) in lane t. The
// twiddle record is read from the table by the multiplies (memory operands):
// the two groups in flight fill the sixteen registers, and a record held in
// registers would be spilled and reloaded around them.
template <bool Inverse, class Store>
KAV_ALWAYS_INLINE void sixteenPointOfLanes(KavFftQuad y0, KavFftQuad y1, KavFftQuad y2, KavFftQuad y3,
                                           const float* twiddles, float* out) {
    KavFftQuad t0, t1, t2, t3;
    fourPointLanes<Inverse>(y0, y1, y2, y3, t0, t1, t2, t3);
    radix4Twiddled<Inverse, Store>(t0, t2, t1, t3, reinterpret_cast<const __m128*>(twiddles), out, 8);
}

// The groups whose samples b, b + 1 start at `at`, the rows of their samples
// (G samples apart in the array) step floats apart: y_i of the first group
// and of the second at 4·rev2(i) rows on.
template <bool Inverse, class Store = SplitStore>
KAV_ALWAYS_INLINE void sixteenPointPair(const float* at, int32_t step, const float* twiddles, float* firstOut,
                                        float* secondOut) {
    KavFftQuad first0, second0, first1, second1, first2, second2, first3, second3;
    loadStridedPair(at, step, first0, second0);
    loadStridedPair(at + 8 * step, step, first1, second1);
    loadStridedPair(at + 4 * step, step, first2, second2);
    loadStridedPair(at + 12 * step, step, first3, second3);
    sixteenPointOfLanes<Inverse, Store>(first0, first1, first2, first3, twiddles, firstOut);
    sixteenPointOfLanes<Inverse, Store>(second0, second1, second2, second3, twiddles, secondOut);
}

// Even m: index i of sub-block rev2(t) is sample b + (4·rev2(i) + t)·G.
template <bool Inverse>
void firstStageSixteenNatural(const float* in, float* out, int32_t n, const float* twiddles) {
    const int32_t groups = n / 16, half = groups / 2, step = 2 * groups;
    int32_t base = 0;
    for (int32_t g = 0; g < half; ++g) {
        if (g > 0) base = kavFftNextReversed(base, half);
        sixteenPointPair<Inverse>(in + 2 * base, step, twiddles, out + 32 * g, out + 32 * (g + half));
    }
}

// One radix-4 stage of length `length` over all groups of d (split layout).
// Record g of the section covers k = 4g..4g+3. With Store = InterleavedStore
// the results go interleaved into out (which may be d itself: every output
// lands on the floats its butterfly read).
// The groups that share a record are visited one after the other, the record
// loaded once for them all: the six loads it saves on every butterfly are
// what the stage spends beside its adds.
template <bool Inverse, class Store, class Load = AlignedLoad>
void radix4Stage(const float* d, int32_t n, int32_t length, const float* section, float* out) {
    const int32_t quarter = length / 2;  // floats between quarters: q = L/4 samples
    const int32_t records = length / 16;
    for (int32_t g = 0; g < records; ++g) {
        const TwiddleRecord record = loadRecord(section + 24 * g);
        for (int32_t at = 8 * g; at < 2 * n; at += 2 * length) {
            const float* in = d + at;
            radix4Twiddled<Inverse, Store>(Load::split(in), Load::split(in + quarter), Load::split(in + 2 * quarter),
                                           Load::split(in + 3 * quarter), record.w, out + at, quarter);
        }
    }
}

// The 16-point first stage of even orders from bit-reversed input, as two
// loops: the 4-point transforms of every group, stored in split form, then
// the radix-4 step of length 16 as a stage of its own (kavFftRadix4Step's
// values, only the order in which the groups' operations run differs). In
// one loop, a group's 150 instructions form a chain of dependent steps
// (transposes, butterflies, transposes, twiddles, butterflies) that the core
// overlaps badly with the next group; stored in between, each loop's groups
// overlap, and the round trip through L1 costs less than what it saves.
template <bool Inverse>
void firstStageSixteen(const float* in, float* out, int32_t n, const float* twiddles) {
    for (int32_t at = 0; at < 2 * n; at += 32) {
        _mm_prefetch((const char*)(in + at + 64), _MM_HINT_T0);
        KavFftQuad t0, t1, t2, t3;
        fourPointTransforms<Inverse>(in + at, in + at + 16, t0, t1, t2, t3);
        storeSplit(out + at, t0);
        storeSplit(out + at + 8, t1);
        storeSplit(out + at + 16, t2);
        storeSplit(out + at + 24, t3);
    }
    radix4Stage<Inverse, SplitStore>(out, n, 16, twiddles, out);
}

// The 4-point transform in the x87 unit, each result rounded once on store.
// (Without the pragma, GCC pairs the float stores through SSE registers and
// a stack slot; clang has no such pass to turn off.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-slp-vectorize")
#endif
template <bool Inverse>
void fourPointX87(KavCplxFloat* y) {
    const long double sum01Re = (long double)y[0].re + y[1].re, sum01Im = (long double)y[0].im + y[1].im;
    const long double diff01Re = (long double)y[0].re - y[1].re, diff01Im = (long double)y[0].im - y[1].im;
    const long double sum23Re = (long double)y[2].re + y[3].re, sum23Im = (long double)y[2].im + y[3].im;
    const long double diff23Re = (long double)y[2].re - y[3].re, diff23Im = (long double)y[2].im - y[3].im;
    const int minusI = Inverse ? 3 : 1;  // the output taking d01 - i·d23
    const int plusI = Inverse ? 1 : 3;
    y[0].re = (float)(sum01Re + sum23Re);
    y[0].im = (float)(sum01Im + sum23Im);
    y[2].re = (float)(sum01Re - sum23Re);
    y[2].im = (float)(sum01Im - sum23Im);
    y[minusI].re = (float)(diff01Re + diff23Im);
    y[minusI].im = (float)(diff01Im - diff23Re);
    y[plusI].re = (float)(diff01Re - diff23Im);
    y[plusI].im = (float)(diff01Im + diff23Re);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

bool isOddOrder(int32_t n) { return (n & 0x2AAAAAAA) != 0; }  // N = 2^m with m odd

// Calls stage(length, section) for each radix-4 stage after the first one
// but the last, in order; returns the last stage's section of twiddles.
template <class Stage>
const float* forEachMiddleStage(int32_t n, const float* twiddles, Stage stage) {
    int32_t length = 32;
    const float* section = twiddles;
    if (!isOddOrder(n)) {
        section += 24;  // the L = 16 section has one record
        length = 64;
    }
    for (; length < n; length *= 4) {
        stage(length, section);
        section += (length / 16) * 24;
    }
    return section;
}

// Those stages in d.
template <bool Inverse>
const float* middleStages(float* d, int32_t n, const float* twiddles) {
    return forEachMiddleStage(n, twiddles, [&](int32_t length, const float* section) {
        radix4Stage<Inverse, SplitStore>(d, n, length, section, d);
    });
}

// The last radix-4 stage (length n), from d to out.
template <bool Inverse>
void lastStage(float* d, int32_t n, const float* section, float* out, bool pairedOutput) {
    if (pairedOutput)
        radix4Stage<Inverse, PairedStore>(d, n, n, section, out);
    else
        radix4Stage<Inverse, InterleavedStore>(d, n, n, section, out);
}

// The radix-4 stages after the first one, in d, the last one writing out.
template <bool Inverse>
void laterStages(float* d, int32_t n, const float* twiddles, float* out, bool pairedOutput) {
    lastStage<Inverse>(d, n, middleStages<Inverse>(d, n, twiddles), out, pairedOutput);
}

template <bool Inverse>
void fftKernel(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch, bool pairedOutput) {
    if (n == 4) {
        fourPointX87<Inverse>(data);
        return;
    }
    float* io = reinterpret_cast<float*>(data);
    if (n == 8) {  // one group, given as both groups of the pair
        eightPointPair<Inverse, InterleavedStore>(io, io, io, io);
        return;
    }
    if (n == 16) {
        sixteenPoint<Inverse, InterleavedStore>(io, loadRecord(twiddles), io);
        return;
    }
    // Unaligned data is moved into the aligned scratch block by the first stage
    // and back by the last one; aligned data is transformed where it is.
    float* d = kavIsAligned(data, 16) ? io : reinterpret_cast<float*>(scratch);
    if (isOddOrder(n))
        firstStageEight<Inverse>(io, d, n);
    else
        firstStageSixteen<Inverse>(io, d, n, twiddles);
    laterStages<Inverse>(d, n, twiddles, io, pairedOutput);
}

template <bool Inverse>
void fftKernelNatural(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch) {
    float* io = reinterpret_cast<float*>(data);
    float* d = reinterpret_cast<float*>(scratch);
    if (isOddOrder(n))
        firstStageEightNatural<Inverse>(io, d, n);
    else
        firstStageSixteenNatural<Inverse>(io, d, n, twiddles);
    laterStages<Inverse>(d, n, twiddles, io, false);
}

// The kernel blocks of a transform of n > kavFftKernelLength samples in
// natural order, in two steps. The first runs one natural-order first stage
// over all n (group g of the n-point bit-reversed order is group g mod 64 of
// block g / 64: the blocks are that order's runs of 1024 samples) and every
// block's middle stages, all in the scratch block d; data is only read. The
// second runs every block's last stage from d into data.
template <bool Inverse>
void blocksNaturalBegin(const float* io, float* d, int32_t n, const float* blockTwiddles) {
    static_assert(kavFftKernelOrder % 2 == 0, "the blocks' first stage is the 16-point one");
    firstStageSixteenNatural<Inverse>(io, d, n, blockTwiddles);
    for (int32_t block = 0; block < 2 * n; block += 2 * kavFftKernelLength)
        middleStages<Inverse>(d + block, kavFftKernelLength, blockTwiddles);
}

template <bool Inverse>
void blocksNaturalEnd(float* io, float* d, int32_t n, const float* blockTwiddles, bool pairedOutput) {
    const float* section = forEachMiddleStage(kavFftKernelLength, blockTwiddles, [](int32_t, const float*) {});
    for (int32_t block = 0; block < 2 * n; block += 2 * kavFftKernelLength)
        lastStage<Inverse>(d + block, kavFftKernelLength, section, io + block, pairedOutput);
}

// The blocks' first stage over all n samples in place, for long transforms
// (kavFftNaturalBlocksMaxOrder < order), at any 4-byte aligned address. Seen
// as 16 rows of S = N/16 samples, group g's samples are column rev(g) (b =
// rev(g) above, the rows at 4·rev2(i) + t), and its 16 results go to samples
// 16g..16g+15. Cut the columns into tiles of 16: the groups of tile q
// (columns 16q + l) then write row rev4(l) of tile rev(q) (q's m - 8 bits
// reversed), so tile q and tile rev(q) exchange places like the samples of a
// permutation. A tile pair is done at once: both tiles are copied to local
// blocks, then each is transformed from its copy into the other's place.
// Each group's values are those of firstStageSixteenNatural, only where they
// are read from differs. The copies also spare the strided loads the cache
// sets the tile's lines share: the 16 rows of a tile lie N/2 bytes apart, a
// multiple of 4 KiB, so all of them fall into the same two sets of L1, more
// lines than its ways; copied row by row, each line is read once.
constexpr int32_t tileColumns = 16;
constexpr int32_t reversedFour[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// The 16 groups of one tile: its rows `step` floats apart at in, the results
// into the rows `outStep` floats apart at out.
template <bool Inverse>
void sixteenPointTile(const float* in, int32_t step, float* out, int32_t outStep, const float* twiddles) {
    for (int32_t column = 0; column < tileColumns; column += 2) {
        float* row = out + reversedFour[column] * outStep;  // rev4(column + 1) = rev4(column) + 8
        sixteenPointPair<Inverse, UnalignedSplitStore>(in + 2 * column, step, twiddles, row, row + 8 * outStep);
    }
}

// Lanes all ones where the first four bins of one of the tile's groups (at
// out, rows outStep floats apart) hold a NaN in either part. Each part of
// bin 0 is formed from the same part of every sample of the group by adds and
// multiplies by one (and from the other part times a zero twiddle part), none
// of which turns a NaN into a number: a NaN among the samples leaves one
// there.
KAV_ALWAYS_INLINE __m128 tileNaNs(__m128 seen, const float* out, int32_t outStep) {
    for (int32_t row = 0; row < tileColumns; ++row)
        seen =
            _mm_or_ps(seen, _mm_cmpunord_ps(_mm_loadu_ps(out + row * outStep), _mm_loadu_ps(out + row * outStep + 4)));
    return seen;
}

// One tile's 16 rows (32 floats each, rowFloats apart) into a local block.
KAV_ALWAYS_INLINE void copyTile(const float* tile, int32_t rowFloats, float* copy) {
    for (int32_t row = 0; row < tileColumns; ++row)
        for (int32_t at = 0; at < 2 * tileColumns; at += 4)
            _mm_store_ps(copy + row * 2 * tileColumns + at, _mm_loadu_ps(tile + row * rowFloats + at));
}

template <bool Inverse>
bool firstStageInPlace(float* io, int32_t n, const float* twiddles) {
    const int32_t rowFloats = n / 8;  // 2 S
    const int32_t tiles = n / (16 * tileColumns);
    constexpr int32_t copyStep = 2 * tileColumns;
    alignas(16) float copy[2][tileColumns * copyStep];
    __m128 seen = _mm_setzero_ps();
    int32_t partner = 0;  // rev(q)
    for (int32_t q = 0; q < tiles; ++q) {
        if (q > 0) partner = kavFftNextReversed(partner, tiles / 2);
        if (q > partner) continue;
        float* tile = io + 2 * tileColumns * q;
        float* partnerTile = io + 2 * tileColumns * partner;
        copyTile(tile, rowFloats, copy[0]);
        if (q < partner) {
            copyTile(partnerTile, rowFloats, copy[1]);
            sixteenPointTile<Inverse>(copy[1], copyStep, tile, rowFloats, twiddles);
            seen = tileNaNs(seen, tile, rowFloats);
        }
        sixteenPointTile<Inverse>(copy[0], copyStep, partnerTile, rowFloats, twiddles);
        seen = tileNaNs(seen, partnerTile, rowFloats);
    }
    return _mm_movemask_ps(seen) != 0;
}

// The stages after the first of one block left by firstStageInPlace: where
// it lies, or (block not 16-byte aligned) through the scratch block: the
// first of them reads the block and writes the scratch block, the last
// writes the block back. (A 1024-point block has two stages between its
// first and its last.)
template <bool Inverse>
void blockLaterStages(float* block, const float* twiddles, KavCplxFloat* scratch, bool pairedOutput) {
    if (scratch == nullptr) {
        laterStages<Inverse>(block, kavFftKernelLength, twiddles, block, pairedOutput);
        return;
    }
    float* d = reinterpret_cast<float*>(scratch);
    const float* from = block;
    const float* section = forEachMiddleStage(kavFftKernelLength, twiddles, [&](int32_t length, const float* at) {
        if (from == block)
            radix4Stage<Inverse, SplitStore, UnalignedLoad>(from, kavFftKernelLength, length, at, d);
        else
            radix4Stage<Inverse, SplitStore>(from, kavFftKernelLength, length, at, d);
        from = d;
    });
    lastStage<Inverse>(d, kavFftKernelLength, section, block, pairedOutput);
}

// Whether the last stage's input in d, for some block, holds a NaN at the
// first sample of one of its quarters (split layout: re at float 0, im at
// float 4 of the quarter). Those samples are the first bins of the block's
// four 256-point parts; each part of a first bin is formed from the same
// part of every sample of its 256 (and from the other part times a zero
// twiddle part) by adds and multiplies, none of which turns a NaN operand
// into a number. So a NaN among the samples leaves one there. NaN-free
// samples can leave one too (inf - inf, inf * 0).
bool isNaN(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7FFFFFFF) > 0x7F800000;
}

bool quartersFirstBinsHoldNaN(const float* d, int32_t n) {
    constexpr int32_t quarterFloats = kavFftKernelLength / 2;
    for (int32_t at = 0; at < 2 * n; at += quarterFloats)
        if (isNaN(d[at]) || isNaN(d[at + 4])) return true;
    return false;
}

}  // namespace

bool kavcFftBlocksNaturalBeginFwd(const KavCplxFloat* data, int32_t n, const float* blockTwiddles,
                                  KavCplxFloat* scratch) {
    float* d = reinterpret_cast<float*>(scratch);
    blocksNaturalBegin<false>(reinterpret_cast<const float*>(data), d, n, blockTwiddles);
    return quartersFirstBinsHoldNaN(d, n);
}

bool kavcFftBlocksNaturalBeginInv(const KavCplxFloat* data, int32_t n, const float* blockTwiddles,
                                  KavCplxFloat* scratch) {
    float* d = reinterpret_cast<float*>(scratch);
    blocksNaturalBegin<true>(reinterpret_cast<const float*>(data), d, n, blockTwiddles);
    return quartersFirstBinsHoldNaN(d, n);
}

void kavcFftBlocksNaturalEndFwd(KavCplxFloat* data, int32_t n, const float* blockTwiddles, KavCplxFloat* scratch,
                                bool pairedOutput) {
    blocksNaturalEnd<false>(reinterpret_cast<float*>(data), reinterpret_cast<float*>(scratch), n, blockTwiddles,
                            pairedOutput);
}

void kavcFftBlocksNaturalEndInv(KavCplxFloat* data, int32_t n, const float* blockTwiddles, KavCplxFloat* scratch,
                                bool pairedOutput) {
    blocksNaturalEnd<true>(reinterpret_cast<float*>(data), reinterpret_cast<float*>(scratch), n, blockTwiddles,
                           pairedOutput);
}

bool kavcFftBlocksFirstStageInPlaceFwd(KavCplxFloat* data, int32_t n, const float* blockTwiddles) {
    return firstStageInPlace<false>(reinterpret_cast<float*>(data), n, blockTwiddles);
}

bool kavcFftBlocksFirstStageInPlaceInv(KavCplxFloat* data, int32_t n, const float* blockTwiddles) {
    return firstStageInPlace<true>(reinterpret_cast<float*>(data), n, blockTwiddles);
}

void kavcFftBlockLaterStagesFwd(KavCplxFloat* block, const float* blockTwiddles, KavCplxFloat* scratch,
                                bool pairedOutput) {
    blockLaterStages<false>(reinterpret_cast<float*>(block), blockTwiddles, scratch, pairedOutput);
}

void kavcFftBlockLaterStagesInv(KavCplxFloat* block, const float* blockTwiddles, KavCplxFloat* scratch,
                                bool pairedOutput) {
    blockLaterStages<true>(reinterpret_cast<float*>(block), blockTwiddles, scratch, pairedOutput);
}

void kavcFftKernelFwd(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch, bool pairedOutput) {
    fftKernel<false>(data, n, twiddles, scratch, pairedOutput);
}

void kavcFftKernelInv(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch, bool pairedOutput) {
    fftKernel<true>(data, n, twiddles, scratch, pairedOutput);
}

void kavcFftKernelNaturalFwd(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch) {
    fftKernelNatural<false>(data, n, twiddles, scratch);
}

void kavcFftKernelNaturalInv(KavCplxFloat* data, int32_t n, const float* twiddles, KavCplxFloat* scratch) {
    fftKernelNatural<true>(data, n, twiddles, scratch);
}
