// The split steps of the real transforms. Each bin pair (k, N - k) is formed
// from Z[k] = r + i·ι and Z[N - k] = R + i·I and the table entry (A, B) of k
// by one of four formulas, written once below for any arithmetic type: long
// double for N = 4 (one pair, in the x87 unit, each result rounded once when
// stored) and four-wide single precision for N >= 8 (four pairs per step,
// four k from the front and the matching four N - k from the back).
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "fft/kav_fft_quad.h"
#include "fft/kav_fft_sizes.h"
#include "fft/kav_real_fft.h"

namespace {

constexpr ptrdiff_t prefetchDistance = 64;  // floats: four cache lines ahead

// A hint only: the address may lie outside the array, which is why it is
// formed as an integer and never dereferenced.
inline void prefetchAt(const float* base, ptrdiff_t floats) {
    _mm_prefetch((const char*)((uintptr_t)base + (uintptr_t)(floats * (ptrdiff_t)sizeof(float))), _MM_HINT_T0);
}

// Four single-precision lanes with the arithmetic the formulas use.
struct Lanes {
    __m128 v;
};
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_add_ps(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Lanes operator*(Lanes a, Lanes b) { return {_mm_mul_ps(a.v, b.v)}; }

template <class T>
struct BinPair {
    T re, im;              // bin k
    T mirrorRe, mirrorIm;  // bin N - k
};

// kavsRealFft, with A = cos/2, B = 1/2 - sin/2:
// X[k] = (Z[k] + conj Z[N-k])/2 - i/2·W^k·(Z[k] - conj Z[N-k]), W = e^(-+2 pi i/n).
template <bool forward>
struct RealPostFormula {
    template <class T>
    static BinPair<T> apply(const BinPair<T>& z, T a, T b) {
        const T sumIm = z.im + z.mirrorIm, diffRe = z.re - z.mirrorRe;
        if (forward) {
            const T p = a * sumIm + b * diffRe, q = b * sumIm - a * diffRe;
            return {z.mirrorRe + p, q - z.mirrorIm, z.re - p, q - z.im};
        }
        const T p = a * sumIm - b * diffRe, q = b * sumIm + a * diffRe;
        return {z.re + p, z.im - q, z.mirrorRe - p, z.mirrorIm - q};
    }
};

// kavsCcsFft, with A = cos, B = -sin and no factor 1/2:
// Z[k] = (X[k] + conj X[N-k]) + i·w^k·(X[k] - conj X[N-k]), w = e^(-+2 pi i/n).
template <bool forward>
struct CcsPreFormula {
    template <class T>
    static BinPair<T> apply(const BinPair<T>& x, T cosine, T negSine) {
        const T a = x.re + x.mirrorRe, b = x.re - x.mirrorRe;
        const T e = x.im + x.mirrorIm, f = x.im - x.mirrorIm;
        if (forward) {
            const T p = negSine * b + cosine * e, q = cosine * b - negSine * e;
            return {a - p, f + q, a + p, q - f};
        }
        const T p = negSine * b - cosine * e, q = negSine * e + cosine * b;
        return {a + p, f + q, a - p, q - f};
    }
};

// N = 4: the one pair k = 1, 3 with the table's pair for k = 1, in the x87 unit.
template <class Formula>
void splitFourPoint(const KavCplxFloat* src, KavCplxFloat* dst, const float* table) {
    const BinPair<long double> in = {src[1].re, src[1].im, src[3].re, src[3].im};
    const BinPair<long double> out = Formula::apply(in, (long double)table[2], (long double)table[3]);
    dst[1].re = (float)out.re;
    dst[1].im = (float)out.im;
    dst[3].re = (float)out.mirrorRe;
    dst[3].im = (float)out.mirrorIm;
}

// The array holds two samples per 16-byte unit from its start. A load that
// straddles two recent 16-byte stores cannot be served from them and stalls
// until they reach the cache, and so does a 16-byte load of a unit written
// by two recent straddling stores.
//
// The back block N-k-3 .. N-k of a step starts on a unit and is always read
// and written in units. The front block k .. k+3 starts one sample past a
// unit, and its access depends on the neighbours of the split step:
// - kavsRealFftPost follows the complex kernel, whose last stage stores the
//   array in units from the front; by the time the split step reads the
//   front it has reached the cache, so the front block is read and written
//   where it lies (FrontAsItLies).
// - kavsCcsFftPre reads the caller's freshly written samples and is
//   followed by the complex transform: the kernel's first stage reading the
//   array in strides from its start, or for long transforms the permutation
//   loading it in units. Either reaches nearly every unit of the front long
//   after the step stored it (only the last steps' stores, around the
//   middle, may still be on their way), so the front is taken as it lies
//   here too: 4 shuffles per step for the front instead of 9 in units.
// Reading the front as the units (k-1, k), (k+1, k+2), (k+3, k+4), the first
// carried over from the step before, and writing it shifted back by one
// sample, sample k+3 being carried into the next step, is FrontInUnits.

// Up to this N the kernel's last stores are still on their way when
// kavsRealFftPost reads the front, so both steps take their front in units.
constexpr int32_t frontInUnitsUpTo = 16;

// Lane j of the back block holds sample N - k - j: both units are reversed.
void loadBack(const float* back, Lanes& re, Lanes& im) {
    const __m128 b0 = _mm_loadu_ps(back), b1 = _mm_loadu_ps(back + 4);
    re.v = _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(0, 2, 0, 2));
    im.v = _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(1, 3, 1, 3));
}

// Both policies: load(in, k) gives lanes k..k+3; store(out, k, results,
// last) writes them, leaving out lane 3 in the last step (the middle bin).
// Sample 0 is neither read nor written.
struct FrontAsItLies {
    explicit FrontAsItLies(const float*) {}
    void load(const float* in, int32_t k, Lanes& re, Lanes& im) {
        const __m128 f0 = _mm_loadu_ps(in + 2 * k), f1 = _mm_loadu_ps(in + 2 * k + 4);
        re.v = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0));
        im.v = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1));
    }
    void store(float* out, int32_t k, Lanes re, Lanes im, bool last) {
        _mm_storeu_ps(out + 2 * k, _mm_unpacklo_ps(re.v, im.v));
        const __m128 samples23 = _mm_unpackhi_ps(re.v, im.v);
        if (last)
            _mm_storel_pi((__m64*)(out + 2 * k + 4), samples23);
        else
            _mm_storeu_ps(out + 2 * k + 4, samples23);
    }
};

class FrontInUnits {
public:
    explicit FrontInUnits(const float* in) : lowUnit_(_mm_loadh_pi(_mm_setzero_ps(), (const __m64*)(in + 2))) {}

    void load(const float* in, int32_t k, Lanes& re, Lanes& im) {
        const float* unit = in + 2 * k - 2;  // sample k-1; lowUnit_ holds (k-1, k)
        const __m128 middleUnit = _mm_loadu_ps(unit + 4), highUnit = _mm_loadu_ps(unit + 8);
        const __m128 first = _mm_shuffle_ps(lowUnit_, middleUnit, _MM_SHUFFLE(1, 0, 3, 2));   // k, k+1
        const __m128 second = _mm_shuffle_ps(middleUnit, highUnit, _MM_SHUFFLE(1, 0, 3, 2));  // k+2, k+3
        re.v = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        im.v = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        lowUnit_ = highUnit;
    }
    void store(float* out, int32_t k, Lanes re, Lanes im, bool) {
        float* unit = out + 2 * k - 2;
        const __m128 samples01 = _mm_unpacklo_ps(re.v, im.v), samples23 = _mm_unpackhi_ps(re.v, im.v);
        if (k == 1)
            _mm_storeh_pi((__m64*)(out + 2), _mm_movelh_ps(carried_, samples01));
        else
            _mm_storeu_ps(unit, _mm_movelh_ps(carried_, samples01));
        _mm_storeu_ps(unit + 4, _mm_shuffle_ps(samples01, samples23, _MM_SHUFFLE(1, 0, 3, 2)));
        carried_ = _mm_movehl_ps(samples23, samples23);  // sample k+3, dropped after the last step
    }

private:
    __m128 lowUnit_;
    __m128 carried_ = _mm_setzero_ps();
};

// N >= 8: steps of four k = 1..4, 5..8, ... reading the table's records of
// four A then four B in order. In the last step lane 3 reaches k = N/2 from
// both sides; the middle bin is the caller's, already in dst: the back store
// carries it over unchanged, and the front lane is dropped.
template <class Formula, class Front>
void splitVector(const KavCplxFloat* src, KavCplxFloat* dst, int32_t n, const float* table, Front front) {
    const float* in = reinterpret_cast<const float*>(src);
    float* out = reinterpret_cast<float*>(dst);
    const int32_t last = n / 2 - 3;
    for (int32_t k = 1; k <= last; k += 4, table += 8) {
        const int32_t back = 2 * (n - k - 3);  // float offset of sample N-k-3
        prefetchAt(in, 2 * k + prefetchDistance);
        prefetchAt(in, back - prefetchDistance);
        BinPair<Lanes> pairs;
        front.load(in, k, pairs.re, pairs.im);
        loadBack(in + back, pairs.mirrorRe, pairs.mirrorIm);
        const BinPair<Lanes> x = Formula::apply(pairs, Lanes{_mm_load_ps(table)}, Lanes{_mm_load_ps(table + 4)});
        front.store(out, k, x.re, x.im, k == last);

        const __m128 back01 = _mm_unpacklo_ps(x.mirrorRe.v, x.mirrorIm.v);
        const __m128 back23 = _mm_unpackhi_ps(x.mirrorRe.v, x.mirrorIm.v);
        __m128 back32 = _mm_shuffle_ps(back23, back23, _MM_SHUFFLE(1, 0, 3, 2));
        if (k == last) back32 = _mm_shuffle_ps(_mm_loadu_ps(out + back), back32, _MM_SHUFFLE(3, 2, 1, 0));
        _mm_storeu_ps(out + back, back32);
        _mm_storeu_ps(out + back + 4, _mm_shuffle_ps(back01, back01, _MM_SHUFFLE(1, 0, 3, 2)));
    }
}

template <class Formula, class Front>
void splitPairs(const KavCplxFloat* src, KavCplxFloat* dst, int32_t n, const float* table) {
    if (n == 4)
        splitFourPoint<Formula>(src, dst, table);
    else if (n >= 8)
        splitVector<Formula>(src, dst, n, table, Front(reinterpret_cast<const float*>(src)));
}

// The real transforms of order 4 (N = 8) in registers. A transform this short
// is mostly the way its values take through memory: the permutation, the
// 8-point kernel and the split step each load what the one before has just
// stored, partly through stores that the loads straddle. Here the samples
// are loaded once, in natural order, and every value of the permutation,
// the kernel and the split step is the one those steps form, with the same
// operations in the same order; only the lanes that hold them differ.
//
// For N = 8 the permutation puts samples x0, x4, x2, x6 into the first
// half of the 8-point group and x1, x5, x3, x7 into the second, so the
// 4-point transforms of the two halves take, lane by lane, the sums and
// differences of the vectors p = (x0, x1, x2, x3) and q = (x4, x5, x6, x7):
// lanes 0 and 1 are the halves' y0 + y1 (y0 - y1), lanes 2 and 3 their
// y2 + y3 (y2 - y3). eightPointInRegisters takes p and q in split form and
// gives the transform Z[0..3] (low) and Z[4..7] (high) in split form.
template <bool Inverse>
KAV_ALWAYS_INLINE void eightPointInRegisters(KavFftQuad p, KavFftQuad q, KavFftQuad& low, KavFftQuad& high) {
    const KavFftQuad s = kavFftAdd(p, q), d = kavFftSub(p, q);
    // (sum01, sum01, diff01, diff01) against (sum23, sum23, diff23 swapped in
    // parts): one add and one subtract give both halves' four results.
    const __m128 leftRe = _mm_movelh_ps(s.re, d.re), rightRe = _mm_movehl_ps(d.im, s.re);
    const __m128 leftIm = _mm_movelh_ps(s.im, d.im), rightIm = _mm_movehl_ps(d.re, s.im);
    const __m128 e = _mm_add_ps(leftRe, rightRe);  // y0 re, d01 re + d23 im (the -i term's re)
    const __m128 f = _mm_sub_ps(leftRe, rightRe);  // y2 re, d01 re - d23 im (the +i term's re)
    const __m128 g = _mm_add_ps(leftIm, rightIm);  // y0 im, d01 im + d23 re (the +i term's im)
    const __m128 h = _mm_sub_ps(leftIm, rightIm);  // y2 im, d01 im - d23 re (the -i term's im)
    // Lane 0 of each pair is the first half, lane 1 the second. Forward,
    // y1 takes the -i term and y3 the +i term; the inverse the other way.
    const __m128 reFirst = _mm_shuffle_ps(e, f, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 reSecond = _mm_shuffle_ps(e, f, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 imFirst = _mm_shuffle_ps(g, h, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 imSecond = _mm_shuffle_ps(g, h, _MM_SHUFFLE(3, 1, 3, 1));
    // (y0, y1, y2, y3) from (y0, a, y2, b): lanes 1 and 3 exchanged.
    constexpr int exchangeOdd = _MM_SHUFFLE(1, 2, 3, 0);
    KavFftQuad a, b;
    if (Inverse) {
        a = {_mm_shuffle_ps(reFirst, reFirst, exchangeOdd), imFirst};
        b = {_mm_shuffle_ps(reSecond, reSecond, exchangeOdd), imSecond};
    } else {
        a = {reFirst, _mm_shuffle_ps(imFirst, imFirst, exchangeOdd)};
        b = {reSecond, _mm_shuffle_ps(imSecond, imSecond, exchangeOdd)};
    }
    kavFftEightPointCombine<Inverse>(a, b, low, high);
}

// Lanes (1, 2, 3, 4) and (7, 6, 5, 4) of eight values held as lanes 0..3 of
// low and of high: the front and back blocks of the split step for N = 8.
KAV_ALWAYS_INLINE __m128 frontOfEight(__m128 low, __m128 high) {
    const __m128 joint = _mm_shuffle_ps(low, high, _MM_SHUFFLE(0, 0, 3, 3));  // 3, 3, 4, 4
    return _mm_shuffle_ps(low, joint, _MM_SHUFFLE(2, 0, 2, 1));
}
KAV_ALWAYS_INLINE __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

template <class Formula>
KAV_ALWAYS_INLINE BinPair<Lanes> splitEight(KavFftQuad low, KavFftQuad high, const float* table) {
    const BinPair<Lanes> pairs = {{frontOfEight(low.re, high.re)},
                                  {frontOfEight(low.im, high.im)},
                                  {reversed(high.re)},
                                  {reversed(high.im)}};
    return Formula::apply(pairs, Lanes{_mm_load_ps(table)}, Lanes{_mm_load_ps(table + 4)});
}

// Four floats as two 8-byte loads (through __m64, which may alias floats).
KAV_ALWAYS_INLINE __m128 loadInHalves(const float* at) {
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), (const __m64*)at), (const __m64*)(at + 2));
}

// Natural-order samples 0..7 of samps as p = 0..3 and q = 4..7, split. A
// caller that has just filled the array typically did so with a copy; for
// the 18 floats of order 4 a wide copy stores 64 bytes at floats 0 and 2,
// which processors that split such stores write as 32-byte halves. A load
// is served from a pending store only when it lies within one half: the
// 16-byte loads at floats 0 and 8 would straddle two and wait until both
// reached the cache, so those two are made as 8-byte halves.
KAV_ALWAYS_INLINE void loadEight(const float* samps, KavFftQuad& p, KavFftQuad& q) {
    const __m128 v0 = loadInHalves(samps), v1 = _mm_loadu_ps(samps + 4);
    const __m128 v2 = loadInHalves(samps + 8), v3 = _mm_loadu_ps(samps + 12);
    p = {_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1))};
    q = {_mm_shuffle_ps(v2, v3, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(3, 1, 3, 1))};
}

template <bool Inverse>
void realFftEight(float* samps, const float* table) {
    KavFftQuad p, q, low, high;
    loadEight(samps, p, q);
    eightPointInRegisters<Inverse>(p, q, low, high);
    // X[0] and X[n/2] from Z[0] in the x87 unit, as kavsRealFft forms them.
    const float z0Re = _mm_cvtss_f32(low.re), z0Im = _mm_cvtss_f32(low.im);
    const long double difference = (long double)z0Re - (long double)z0Im;
    const float sum = (float)((long double)z0Re + (long double)z0Im);
    const BinPair<Lanes> x = splitEight<RealPostFormula<!Inverse>>(low, high, table);
    // X[1..3] in lanes 0..2 of the front, X[7..5] of the back; the middle
    // bin is conj Z[4] forward (a sign bit), Z[4] inverse.
    const __m128 front01 = _mm_unpacklo_ps(x.re.v, x.im.v), front23 = _mm_unpackhi_ps(x.re.v, x.im.v);
    const __m128 back01 = _mm_unpacklo_ps(x.mirrorRe.v, x.mirrorIm.v);
    const __m128 back23 = _mm_unpackhi_ps(x.mirrorRe.v, x.mirrorIm.v);
    __m128 middle = _mm_unpacklo_ps(high.re, high.im);
    if (!Inverse) middle = _mm_xor_ps(middle, _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f));
    _mm_storeu_ps(samps, _mm_movelh_ps(_mm_set_ss(sum), front01));  // X[0] = (sum, +0), X[1]
    _mm_storeu_ps(samps + 4, _mm_shuffle_ps(front01, front23, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(samps + 8, _mm_movelh_ps(middle, back23));
    _mm_storeu_ps(samps + 12, _mm_shuffle_ps(back01, back01, _MM_SHUFFLE(1, 0, 3, 2)));
    samps[16] = (float)difference;
    samps[17] = 0.0f;
}

template <bool Inverse>
void ccsFftEight(float* samps, const float* table) {
    // Z[0] = (X[0] + X[n/2]) + i(X[0] - X[n/2]), in the x87 unit.
    const long double sum = (long double)samps[0] + (long double)samps[16];
    const long double difference = (long double)samps[0] - (long double)samps[16];
    KavFftQuad bins, upper;  // X[0..3], X[4..7]
    loadEight(samps, bins, upper);
    const BinPair<Lanes> z = splitEight<CcsPreFormula<!Inverse>>(bins, upper, table);
    // The middle bin: 2·X[4] forward, 2·conj X[4] inverse.
    const float middleRe = _mm_cvtss_f32(upper.re) * 2.0f;
    const float middleIm = _mm_cvtss_f32(upper.im) * (Inverse ? -2.0f : 2.0f);
    // Z[0..3] = (Z[0], front lanes 0..2), Z[4..7] = (middle, back lanes 2..0).
    const auto lowOf = [](float z0, __m128 front) {
        const __m128 joint = _mm_shuffle_ps(_mm_set_ss(z0), front, _MM_SHUFFLE(0, 0, 0, 0));  // z0, z0, f0, f0
        return _mm_shuffle_ps(joint, front, _MM_SHUFFLE(2, 1, 2, 0));
    };
    const KavFftQuad p = {lowOf((float)sum, z.re.v), lowOf((float)difference, z.im.v)};
    const KavFftQuad q = {_mm_move_ss(reversed(z.mirrorRe.v), _mm_set_ss(middleRe)),
                          _mm_move_ss(reversed(z.mirrorIm.v), _mm_set_ss(middleIm))};
    KavFftQuad low, high;
    eightPointInRegisters<Inverse>(p, q, low, high);
    _mm_storeu_ps(samps, _mm_unpacklo_ps(low.re, low.im));
    _mm_storeu_ps(samps + 4, _mm_unpackhi_ps(low.re, low.im));
    _mm_storeu_ps(samps + 8, _mm_unpacklo_ps(high.re, high.im));
    _mm_storeu_ps(samps + 12, _mm_unpackhi_ps(high.re, high.im));
}

// Order 5 (N = 16) likewise. The permutation for N = 16 puts sample
// 4·rev2(i) + rev2(s) at index i of 4-point sub-block s, so index i of the
// sub-blocks in lane order (0, 2, 1, 3) is the natural run of samples
// 4·rev2(i) .. 4·rev2(i) + 3: the four runs loaded in split form are the
// 4-point transforms' inputs, lane by lane. After the transforms, the
// transpose gives sub-block s in split form in vector rev2(s), and one
// radix-4 step of length 16 with the kernel table's first record gives the
// transform Z[0..15] as four runs of four.
template <bool Inverse>
KAV_ALWAYS_INLINE void sixteenPointInRegisters(const KavFftQuad runs[4], const float* twiddles, KavFftQuad z[4]) {
    KavFftQuad t0, t1, t2, t3;
    kavFftButterfly4<Inverse>(runs[0], runs[2], runs[1], runs[3], t0, t1, t2, t3);
    _MM_TRANSPOSE4_PS(t0.re, t1.re, t2.re, t3.re);
    _MM_TRANSPOSE4_PS(t0.im, t1.im, t2.im, t3.im);
    const __m128 record[6] = {_mm_load_ps(twiddles), _mm_load_ps(twiddles + 4), _mm_load_ps(twiddles + 8),
                              _mm_load_ps(twiddles + 12), _mm_load_ps(twiddles + 16), _mm_load_ps(twiddles + 20)};
    kavFftRadix4Step<Inverse>(t0, t2, t1, t3, record, z[0], z[1], z[2], z[3]);
}

// (a3, b0, b1, b2): four consecutive values of which the first ends a.
KAV_ALWAYS_INLINE __m128 joinShifted(__m128 a, __m128 b) {
    const __m128 joint = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));  // a3, a3, b0, b0
    return _mm_shuffle_ps(joint, b, _MM_SHUFFLE(2, 1, 2, 0));
}

// Samples 4m .. 4m + 3 of samps, m = 0..3, split.
KAV_ALWAYS_INLINE void loadSixteen(const float* samps, KavFftQuad runs[4]) {
    loadEight(samps, runs[0], runs[1]);
    loadEight(samps + 16, runs[2], runs[3]);
}

template <bool Inverse>
void realFftSixteen(float* samps, const float* twiddles, const float* table) {
    KavFftQuad runs[4], z[4];
    loadSixteen(samps, runs);
    sixteenPointInRegisters<Inverse>(runs, twiddles, z);
    const float z0Re = _mm_cvtss_f32(z[0].re), z0Im = _mm_cvtss_f32(z[0].im);
    const long double difference = (long double)z0Re - (long double)z0Im;
    const float sum = (float)((long double)z0Re + (long double)z0Im);
    // The two split steps: k = 1..4 against 15..12, k = 5..8 against 11..8.
    const BinPair<Lanes> outer = {{frontOfEight(z[0].re, z[1].re)},
                                  {frontOfEight(z[0].im, z[1].im)},
                                  {reversed(z[3].re)},
                                  {reversed(z[3].im)}};
    const BinPair<Lanes> inner = {{frontOfEight(z[1].re, z[2].re)},
                                  {frontOfEight(z[1].im, z[2].im)},
                                  {reversed(z[2].re)},
                                  {reversed(z[2].im)}};
    const BinPair<Lanes> x1 =
        RealPostFormula<!Inverse>::apply(outer, Lanes{_mm_load_ps(table)}, Lanes{_mm_load_ps(table + 4)});
    const BinPair<Lanes> x2 =
        RealPostFormula<!Inverse>::apply(inner, Lanes{_mm_load_ps(table + 8)}, Lanes{_mm_load_ps(table + 12)});
    // X[1..4], X[5..7] (lane 3 is the middle bin), X[15..12], X[11..9].
    const __m128 f1lo = _mm_unpacklo_ps(x1.re.v, x1.im.v), f1hi = _mm_unpackhi_ps(x1.re.v, x1.im.v);
    const __m128 f2lo = _mm_unpacklo_ps(x2.re.v, x2.im.v), f2hi = _mm_unpackhi_ps(x2.re.v, x2.im.v);
    const __m128 b1lo = _mm_unpacklo_ps(x1.mirrorRe.v, x1.mirrorIm.v);
    const __m128 b1hi = _mm_unpackhi_ps(x1.mirrorRe.v, x1.mirrorIm.v);
    const __m128 b2lo = _mm_unpacklo_ps(x2.mirrorRe.v, x2.mirrorIm.v);
    const __m128 b2hi = _mm_unpackhi_ps(x2.mirrorRe.v, x2.mirrorIm.v);
    __m128 middle = _mm_unpacklo_ps(z[2].re, z[2].im);
    if (!Inverse) middle = _mm_xor_ps(middle, _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f));
    constexpr int halvesExchanged = _MM_SHUFFLE(1, 0, 3, 2);
    _mm_storeu_ps(samps, _mm_movelh_ps(_mm_set_ss(sum), f1lo));  // X[0] = (sum, +0), X[1]
    _mm_storeu_ps(samps + 4, _mm_shuffle_ps(f1lo, f1hi, halvesExchanged));
    _mm_storeu_ps(samps + 8, _mm_shuffle_ps(f1hi, f2lo, halvesExchanged));
    _mm_storeu_ps(samps + 12, _mm_shuffle_ps(f2lo, f2hi, halvesExchanged));
    _mm_storeu_ps(samps + 16, _mm_movelh_ps(middle, b2hi));
    _mm_storeu_ps(samps + 20, _mm_shuffle_ps(b2lo, b2lo, halvesExchanged));
    _mm_storeu_ps(samps + 24, _mm_shuffle_ps(b1hi, b1hi, halvesExchanged));
    _mm_storeu_ps(samps + 28, _mm_shuffle_ps(b1lo, b1lo, halvesExchanged));
    samps[32] = (float)difference;
    samps[33] = 0.0f;
}

template <bool Inverse>
void ccsFftSixteen(float* samps, const float* twiddles, const float* table) {
    const long double sum = (long double)samps[0] + (long double)samps[32];
    const long double difference = (long double)samps[0] - (long double)samps[32];
    KavFftQuad bins[4];  // X[4m .. 4m + 3]
    loadSixteen(samps, bins);
    const BinPair<Lanes> outer = {{frontOfEight(bins[0].re, bins[1].re)},
                                  {frontOfEight(bins[0].im, bins[1].im)},
                                  {reversed(bins[3].re)},
                                  {reversed(bins[3].im)}};
    const BinPair<Lanes> inner = {{frontOfEight(bins[1].re, bins[2].re)},
                                  {frontOfEight(bins[1].im, bins[2].im)},
                                  {reversed(bins[2].re)},
                                  {reversed(bins[2].im)}};
    const BinPair<Lanes> z1 =
        CcsPreFormula<!Inverse>::apply(outer, Lanes{_mm_load_ps(table)}, Lanes{_mm_load_ps(table + 4)});
    const BinPair<Lanes> z2 =
        CcsPreFormula<!Inverse>::apply(inner, Lanes{_mm_load_ps(table + 8)}, Lanes{_mm_load_ps(table + 12)});
    const float middleRe = _mm_cvtss_f32(bins[2].re) * 2.0f;
    const float middleIm = _mm_cvtss_f32(bins[2].im) * (Inverse ? -2.0f : 2.0f);
    // Z[0..3] = (Z[0], Z[1..3]), Z[4..7] = (Z[4], Z[5..7]) from the fronts,
    // Z[8..11] = (middle, Z[9..11]) and Z[12..15] from the backs.
    const auto lowOf = [](float z0, __m128 front) {
        const __m128 joint = _mm_shuffle_ps(_mm_set_ss(z0), front, _MM_SHUFFLE(0, 0, 0, 0));  // z0, z0, f0, f0
        return _mm_shuffle_ps(joint, front, _MM_SHUFFLE(2, 1, 2, 0));
    };
    const KavFftQuad runs[4] = {
        {lowOf((float)sum, z1.re.v), lowOf((float)difference, z1.im.v)},
        {joinShifted(z1.re.v, z2.re.v), joinShifted(z1.im.v, z2.im.v)},
        {_mm_move_ss(reversed(z2.mirrorRe.v), _mm_set_ss(middleRe)),
         _mm_move_ss(reversed(z2.mirrorIm.v), _mm_set_ss(middleIm))},
        {reversed(z1.mirrorRe.v), reversed(z1.mirrorIm.v)}};
    KavFftQuad x[4];
    sixteenPointInRegisters<Inverse>(runs, twiddles, x);
    for (int m = 0; m < 4; ++m) {
        _mm_storeu_ps(samps + 8 * m, _mm_unpacklo_ps(x[m].re, x[m].im));
        _mm_storeu_ps(samps + 8 * m + 4, _mm_unpackhi_ps(x[m].re, x[m].im));
    }
}

}  // namespace

void kavsRealFftEight(float* samps, int32_t direction, const float* splitTable) {
    if (direction > 0)
        realFftEight<false>(samps, splitTable);
    else
        realFftEight<true>(samps, splitTable);
}

void kavsCcsFftEight(float* samps, int32_t direction, const float* splitTable) {
    if (direction > 0)
        ccsFftEight<false>(samps, splitTable);
    else
        ccsFftEight<true>(samps, splitTable);
}

void kavsRealFftSixteen(float* samps, int32_t direction, const float* twiddles, const float* splitTable) {
    if (direction > 0)
        realFftSixteen<false>(samps, twiddles, splitTable);
    else
        realFftSixteen<true>(samps, twiddles, splitTable);
}

void kavsCcsFftSixteen(float* samps, int32_t direction, const float* twiddles, const float* splitTable) {
    if (direction > 0)
        ccsFftSixteen<false>(samps, twiddles, splitTable);
    else
        ccsFftSixteen<true>(samps, twiddles, splitTable);
}

void kavsRealFftPost(KavCplxFloat* data, int32_t n, int32_t direction, const float* splitTable) {
    if (n < 2) return;
    if (n <= frontInUnitsUpTo) {
        if (direction > 0)
            splitPairs<RealPostFormula<true>, FrontInUnits>(data, data, n, splitTable);
        else
            splitPairs<RealPostFormula<false>, FrontInUnits>(data, data, n, splitTable);
    } else if (direction > 0) {
        splitPairs<RealPostFormula<true>, FrontAsItLies>(data, data, n, splitTable);
    } else {
        splitPairs<RealPostFormula<false>, FrontAsItLies>(data, data, n, splitTable);
    }
    // The forward middle bin is conj Z[N/2]: only its sign bit changes, so a
    // zero imaginary part becomes -0.0. The split steps carry the bin over
    // unchanged; changing it after them keeps their vector loads from waiting
    // for a narrower store to the same bytes.
    if (direction > 0) data[n / 2].im = -data[n / 2].im;
}

void kavsCcsFftPre(const KavCplxFloat* src, KavCplxFloat* dst, int32_t n, int32_t direction,
                   const float* splitTable) {
    if (n < 2) return;
    // The middle bin, 2·X[N/2] forward, 2·conj X[N/2] inverse, read before
    // the split steps and written after them (they carry it over unchanged),
    // so that their vector loads do not wait for narrower stores to it.
    const KavCplxFloat middle = src[n / 2];
    if (n > frontInUnitsUpTo) {
        if (direction > 0)
            splitPairs<CcsPreFormula<true>, FrontAsItLies>(src, dst, n, splitTable);
        else
            splitPairs<CcsPreFormula<false>, FrontAsItLies>(src, dst, n, splitTable);
    } else if (direction > 0) {
        splitPairs<CcsPreFormula<true>, FrontInUnits>(src, dst, n, splitTable);
    } else {
        splitPairs<CcsPreFormula<false>, FrontInUnits>(src, dst, n, splitTable);
    }
    dst[n / 2].re = middle.re * 2.0f;
    dst[n / 2].im = middle.im * (direction > 0 ? 2.0f : -2.0f);
}
