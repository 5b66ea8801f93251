// The split steps of the real transforms. Each bin pair (k, N - k) is formed
// from Z[k] = r + i·ι and Z[N - k] = R + i·I and the table entry (A, B) of k
// by one of four formulas, written once below for any arithmetic type: long
// double for N = 4 (one pair, in the x87 unit, each result rounded once when
// stored) and four-wide single precision for N >= 8 (four pairs per step,
// four k from the front and the matching four N - k from the back).
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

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
// - kavsCcsFftPre is followed by the permutation, which loads the array in
//   units, and it reads the caller's freshly written samples. Its front block
//   is read as the units (k-1, k), (k+1, k+2), (k+3, k+4), the first carried
//   over from the step before, and written shifted back by one sample, sample
//   k+3 being carried into the next step (FrontInUnits).

// Up to this N the kernel's last stores are still on their way when
// kavsRealFftPost reads the front, so it reads it in units too.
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
        const __m128 first = _mm_shuffle_ps(lowUnit_, middleUnit, _MM_SHUFFLE(1, 0, 3, 2));    // k, k+1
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

}  // namespace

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
    if (direction > 0)
        splitPairs<CcsPreFormula<true>, FrontInUnits>(src, dst, n, splitTable);
    else
        splitPairs<CcsPreFormula<false>, FrontInUnits>(src, dst, n, splitTable);
    dst[n / 2].re = middle.re * 2.0f;
    dst[n / 2].im = middle.im * (direction > 0 ? 2.0f : -2.0f);
}
