// Multi-rate kernels of kavsbFirl: up-sample by U (zeros inserted), filter,
// down-sample by D, in one pass that never forms the up-sampled stream.
//
// In up-sampled time t (0 at the block's start, M = U D len steps per
// block), input J enters at t = J U + upPhase and output r is taken at
// t = downPhase + r D. With J the newest input at or before t and
// p = t - (J U + upPhase) its phase, only the taps p, p + U, p + 2U, ... meet
// non-zero samples:
//   y = sum_{k < n(p)} h[p + k U] x[J - k],  n(p) = floor(T / U) + (p < T mod U),
// x[J - k] being src[J - k], or the delay-line element d[k - J - 1] before
// the block. Every output is the x87 unit's sum from +0 in increasing k, at
// the caller's precision, rounded once when stored. Outputs r, r + U,
// r + 2U, ... share a phase (their times differ by multiples of U D) and
// their newest inputs lie D apart, so several of them are summed side by
// side over the same taps, each keeping its own order of additions.
//
// Two ways to the x87 unit's bits:
//
// Sums in SSE2 double, two outputs of one phase per register. Every product
// of two floats is exact in double and in the x87 unit (48 significant bits),
// and each addition rounds once in both. Every value formed is a multiple of
// 2^-298 (a product of two floats is one, and so is a sum of them rounded to
// 53 bits) and below 2^287 (T < 2^31 products below 2^256), so nothing is
// subnormal or overflows in double.
// - x87 precision 53 bits: each x87 addition rounds to 53 bits in the same
//   direction and keeps a wider exponent, which no value here needs; the
//   double sum is the x87 sum, and rounding it to single gives the same
//   float, subnormal and infinite results included. Only NaNs differ (the
//   two units pick different operands of a NaN pair), so an output whose
//   double sum is a NaN is summed again on the x87 unit.
// - x87 precision 64 bits: the two sums differ. Recursive summation of n
//   terms, the first addition to +0 exact, errs by at most
//   gamma(n - 1) sum|terms| (gamma(m) = m u / (1 - m u), u the relative
//   error of one addition: 2^-52 in double and 2^-63 in the x87 unit, in
//   any rounding direction). For n < 2^31 the two together stay below
//   (n - 1) 2^-52 (1 + 2^-10) S, S = sum|terms|. S is bounded from above by
//   A X, A the taps' sum of magnitudes and X the largest magnitude among
//   the inputs near the pass of outputs (the stretches of the buffer it
//   reads); an output that this does not settle is tested again with its
//   own S computed in double (which falls short of S by at most a factor
//   1 - 2^-20). So the bound used, (n - 1) 2^-51 times either
//   estimate, formed in double in any rounding direction, is more than
//   enough. Where every real within it of the double sum rounds to one float
//   (kavSingleRoundingSettled), the x87 sum rounds to that float too; every
//   other output (near a rounding boundary, non-finite, in the subnormal
//   range) is summed again on the x87 unit. n <= 1 needs no bound: 0 + t
//   is exact in both units, signed zeros included. A whole pass is first
//   offered to the quick test (KavQuickRoundingTest, margin M = 2^18 ulps):
//   its conditions hold for every output of the pass whose magnitude lies
//   in [max(2^53 bound / M, 2^-126), 2^128), the bound being the pass's
//   block-wide one; a pass with any output outside that range or near a
//   boundary pattern goes through the test above, register by register.
// The tail of kavFirConvolve (fir_single_rate.cpp) takes the same two ways,
// with each output's own sum of magnitudes at 64 bits.
// Both need SSE2 to stand in for the x87 unit at all: the same rounding
// direction in the two units, no flush-to-zero or denormals-are-zero, every
// exception masked (KavFpEnvironment). Other settings, 24-bit precision, and
// phases too long for the chunk buffer below are summed on the x87 unit.
//
// On the x87 unit, four outputs of one phase at a time on the register
// stack. Up to the split time S an output may reach into the delay line;
// from S on every input it needs lies in the source. Both stretches sum the
// same products in the same order, so S changes no result: it only tells
// which outputs must look up each input where it lies (source or line).
//
// The delay line is rewritten once per block. Shifting each input into the
// line as it enters and summing from the line gives the same outputs and
// the same final line; reading the inputs where they lie needs no element
// moves.
#include <emmintrin.h>

#include <atomic>
#include <cstdint>

#include "fir/kav_fir.h"
#include "fir/kav_fir_double_sums.h"
#include "fir/kav_fir_sums_seam.h"
#include "frame/kav_always_inline.h"
#include "frame/kav_dispatch.h"
#include "frame/kav_fp_environment.h"
#include "frame/kav_rounding_margin.h"

namespace {

struct MultiRateBlock {
    const float* h;
    int tapsLen;
    int64_t up, down;  // U and D
    int64_t upPhase, downPhase;
    float* dlyl;
    int dlylLen;
    const float* src;
    float* dst;
    int64_t inputs;  // D len
    int64_t steps;   // M = U D len
};

MultiRateBlock describeBlock(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len,
                             int64_t upPhase) {
    MultiRateBlock b;
    b.h = tapState->taps;
    b.tapsLen = tapState->tapsLen;
    b.up = tapState->upFactor;
    b.down = tapState->downFactor;
    b.upPhase = upPhase;
    b.downPhase = tapState->downPhase;
    b.dlyl = dlyl;
    b.dlylLen = kavFirDelayLength(tapState);
    b.src = src;
    b.dst = dst;
    b.inputs = b.down * len;
    b.steps = b.up * b.inputs;
    return b;
}

int phaseTaps(const MultiRateBlock& b, int64_t p) {
    return (int)(b.tapsLen / b.up) + (p < b.tapsLen % b.up ? 1 : 0);
}

// The block's inputs where they lie: x[J] = src[J] for J >= 0, the delay-line
// element d[-J - 1] before the block.
struct SourceInputs {
    const float* src;
    const float* at(int64_t j) const { return src + j; }
};

struct StreamInputs {
    const float* src;
    const float* dlyl;
    const float* at(int64_t j) const { return j >= 0 ? src + j : dlyl + (-j - 1); }
};

// sum_{k<n} taps[k U] x[newest - k], from +0 in increasing k.
template <class Inputs>
float phaseSum(const float* taps, int64_t up, int n, const Inputs& x, int64_t newest) {
    KavExtended sum = 0.0L;
    for (int k = 0; k < n; ++k, taps += up) sum += kavFirLoadX87(taps) * kavFirLoadX87(x.at(newest - k));
    return (float)sum;
}

// Four outputs of one phase whose newest inputs lie `between` apart:
// out[q outStride] = sum_{k<n} taps[k U] x[newest + q between - k].
template <class Inputs>
void fourPhaseSums(const float* taps, int64_t up, int n, const Inputs& x, int64_t newest, int64_t between,
                   float* out, ptrdiff_t outStride) {
    KavExtended s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
    for (int k = 0; k < n; ++k, taps += up) {
        const KavExtended tap = kavFirLoadX87(taps);
        const int64_t j = newest - k;
        s0 += tap * kavFirLoadX87(x.at(j));
        s1 += tap * kavFirLoadX87(x.at(j + between));
        s2 += tap * kavFirLoadX87(x.at(j + 2 * between));
        s3 += tap * kavFirLoadX87(x.at(j + 3 * between));
    }
    out[0] = (float)s0;
    out[outStride] = (float)s1;
    out[2 * outStride] = (float)s2;
    out[3 * outStride] = (float)s3;
}

// The same over source inputs, with one pointer per output so that the loop
// keeps every address in a register.
void fourPhaseSums(const float* taps, int64_t up, int n, const SourceInputs& x, int64_t newest, int64_t between,
                   float* out, ptrdiff_t outStride) {
    const float* x0 = x.src + newest;
    const float* x1 = x0 + between;
    const float* x2 = x1 + between;
    const float* x3 = x2 + between;
    KavExtended s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
    for (int k = 0; k < n; ++k, taps += up, --x0, --x1, --x2, --x3) {
        const KavExtended tap = kavFirLoadX87(taps);
        s0 += tap * kavFirLoadX87(x0);
        s1 += tap * kavFirLoadX87(x1);
        s2 += tap * kavFirLoadX87(x2);
        s3 += tap * kavFirLoadX87(x3);
    }
    out[0] = (float)s0;
    out[outStride] = (float)s1;
    out[2 * outStride] = (float)s2;
    out[3 * outStride] = (float)s3;
}

// The newest input J at or before a time, and the time's phase p; stepped
// from one output time to the next (t + D) without a division.
struct PhaseWalk {
    int64_t newest, phase;
    int64_t quotient, remainder;  // D = quotient U + remainder
    int64_t up;

    PhaseWalk(const MultiRateBlock& b, int64_t t)
        : newest(floorDiv(t - b.upPhase, b.up)),
          phase(t - b.upPhase - floorDiv(t - b.upPhase, b.up) * b.up),
          quotient(b.down / b.up),
          remainder(b.down % b.up),
          up(b.up) {}
    static int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
    void advance() {
        newest += quotient;
        phase += remainder;
        if (phase >= up) {
            phase -= up;
            ++newest;
        }
    }
};

// Outputs first .. last - 1 (output r at t = downPhase + r D), reading the
// inputs through x. Rows of 4U outputs: outputs i + u, i + u + U, i + u + 2U
// and i + u + 3U share the phase of output i + u, their newest inputs D apart.
template <class Inputs>
void runOutputs(const MultiRateBlock& b, const Inputs& x, int64_t first, int64_t last) {
    PhaseWalk walk(b, b.downPhase + first * b.down);
    int64_t i = first;
    for (; last - i >= 4 * b.up; i += 4 * b.up) {
        PhaseWalk row = walk;
        for (int64_t u = 0; u < b.up; ++u, row.advance())
            fourPhaseSums(b.h + row.phase, b.up, phaseTaps(b, row.phase), x, row.newest, b.down, b.dst + i + u,
                          (ptrdiff_t)b.up);
        walk.newest += 4 * b.down;
    }
    for (; i < last; ++i, walk.advance())
        b.dst[i] = phaseSum(b.h + walk.phase, b.up, phaseTaps(b, walk.phase), x, walk.newest);
}

// Outputs before the split time through the delay line, the rest straight
// from the source.
void sumOnX87(const MultiRateBlock& b, int64_t split) {
    const int64_t outputs = b.steps / b.down;  // U len
    const int64_t beforeSplit = split > b.downPhase ? (split - b.downPhase + b.down - 1) / b.down : 0;
    const int64_t fromLine = beforeSplit < outputs ? beforeSplit : outputs;
    runOutputs(b, StreamInputs{b.src, b.dlyl}, 0, fromLine);
    runOutputs(b, SourceInputs{b.src}, fromLine, outputs);
}

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// ---- sums in SSE2 double ------------------------------------------------------

std::atomic<KavFirSumsPath> forcedPath{KavFirSumsPath::chosen};
std::atomic<int> boundWeakening{0};
std::atomic<size_t> recheckedOutputs{0}, fallbackOutputs{0};

// 2^-51 per addition after the first: the 64-bit-precision bound (header).
constexpr double boundPerAddition = 0x1p-51;

using DoubleSums = KavFirDoubleSums;

// Pairs of outputs per register set: each of the pairGroups registers holds
// two outputs of one phase, so a pass sums 2 pairGroups outputs of a phase
// side by side. The accumulators, a broadcast tap and an operand must stay
// in the SSE registers: 16 on x86-64, 8 on i386.
#if defined(__x86_64__)
constexpr int pairGroups = 8;
#else
constexpr int pairGroups = 4;
#endif
constexpr int outputsPerPass = 2 * pairGroups;

// The chunk buffer: entry i holds inputs i and i + D in double, the two
// lanes of a pair of outputs whose newest inputs lie D apart. 4,096 entries
// (64 KiB) on the stack; a phase of more taps than fit beside one pass's
// inputs is summed on the x87 unit.
constexpr int64_t pairCapacity = 4096;

// Taps held in double, each twice (a broadcast load), for filters of up to
// this many taps (16 KiB on the stack); longer ones convert each tap as it
// is used.
constexpr int tapCapacity = 1024;

// The largest input magnitude is kept per stretch of this many entries, so
// that the block-wide bound of a pass covers only the inputs near it (a
// quiet stretch of the signal gets a bound of its own size).
constexpr int64_t stretchEntries = 16;

// The quick test's margin in ulps of the sum's double: a wider one lets
// smaller outputs pass (down to 2^53 bound / margin), a narrower one finds
// fewer outputs near a boundary pattern (2 margin in 2^29 of them).
constexpr int32_t quickMarginUlps = 1 << 18;
using QuickTest = KavQuickRoundingTest<quickMarginUlps>;
constexpr double quickReach = 0x1p53 / quickMarginUlps;  // the smallest |sum| is this times the bound

struct PairChunk {
    alignas(16) double lanes[2 * pairCapacity];
    double largest[pairCapacity / stretchEntries];  // the largest |x| of each stretch
    int64_t first;                                  // input index of entry 0
    const double* entry(int64_t j) const { return lanes + 2 * (j - first); }
    // The largest |x| of entries j .. last (both lanes).
    double largestInputs(int64_t j, int64_t last) const {
        double m = 0.0;
        for (int64_t t = (j - first) / stretchEntries; t <= (last - first) / stretchEntries; ++t)
            m = largest[t] > m ? largest[t] : m;
        return m;
    }
};

// Input j of the stream: the delay line before the block, zero past its end
// (read only by lanes that carry no output).
float streamInput(const MultiRateBlock& b, int64_t j) {
    if (j < 0) return b.dlyl[-j - 1];
    return j < b.inputs ? b.src[j] : 0.0f;
}

// Entries first .. last - 1: (x[i], x[i + D]); four at a time where both
// inputs lie in the source. Then the largest magnitude of each stretch (a
// NaN may be missed: its sum is a NaN, which no check settles).
void fillPairs(const MultiRateBlock& b, PairChunk& chunk, int64_t first, int64_t last) {
    chunk.first = first;
    double* out = chunk.lanes;
    int64_t i = first;
    for (; i < last && i < 0; ++i, out += 2)
        _mm_store_pd(out, _mm_setr_pd((double)streamInput(b, i), (double)streamInput(b, i + b.down)));
    const int64_t sourceEnd = b.inputs - b.down;  // entries whose both inputs lie in the source
    for (; i + 4 <= last && i + 4 <= sourceEnd; i += 4, out += 8) {
        const __m128 a = _mm_loadu_ps(b.src + i);
        const __m128 c = _mm_loadu_ps(b.src + i + b.down);
        const __m128 low = _mm_unpacklo_ps(a, c), high = _mm_unpackhi_ps(a, c);
        _mm_store_pd(out, _mm_cvtps_pd(low));
        _mm_store_pd(out + 2, _mm_cvtps_pd(_mm_movehl_ps(low, low)));
        _mm_store_pd(out + 4, _mm_cvtps_pd(high));
        _mm_store_pd(out + 6, _mm_cvtps_pd(_mm_movehl_ps(high, high)));
    }
    for (; i < last; ++i, out += 2)
        _mm_store_pd(out, _mm_setr_pd((double)streamInput(b, i), (double)streamInput(b, i + b.down)));
    const __m128d magnitudeMask = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    const int64_t entries = last - first;
    for (int64_t start = 0; start < entries; start += stretchEntries) {
        const int64_t end = start + stretchEntries < entries ? start + stretchEntries : entries;
        __m128d m = _mm_setzero_pd();
        for (int64_t e = start; e < end; ++e)
            m = _mm_max_pd(m, _mm_and_pd(_mm_load_pd(chunk.lanes + 2 * e), magnitudeMask));
        m = _mm_max_sd(m, _mm_unpackhi_pd(m, m));
        chunk.largest[start / stretchEntries] = _mm_cvtsd_f64(m);
    }
}

// Groups pairs of outputs of one phase: register g holds the outputs whose
// newest inputs are newest + 2g D (lane 0) and newest + (2g + 1) D (lane 1);
// each sums taps[k U] x[. - k] from +0 in increasing k.
template <int Groups>
inline void pairSums(const float* taps, int64_t up, int n, const double* newestEntry, ptrdiff_t groupStride,
                     __m128d (&sums)[Groups]) {
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) sums[g] = _mm_setzero_pd();
    const double* entry = newestEntry;
    for (int k = 0; k < n; ++k, taps += up, entry -= 2) {
        const __m128d tap = _mm_set1_pd((double)*taps);
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g)
            sums[g] = _mm_add_pd(sums[g], _mm_mul_pd(tap, _mm_load_pd(entry + g * groupStride)));
    }
}

// The same with the taps of the phase already in double, each twice.
template <int Groups>
inline void pairSums(const double* tapPairs, int n, const double* newestEntry, ptrdiff_t groupStride,
                     __m128d (&sums)[Groups]) {
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) sums[g] = _mm_setzero_pd();
    const double* entry = newestEntry;
#pragma GCC unroll 2
    for (int k = 0; k < n; ++k, tapPairs += 2, entry -= 2) {
        const __m128d tap = _mm_load_pd(tapPairs);
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g)
            sums[g] = _mm_add_pd(sums[g], _mm_mul_pd(tap, _mm_load_pd(entry + g * groupStride)));
    }
}

// sum_k |taps[k U] x[. - k]| of one lane, in double.
double magnitudeSum(const float* taps, int64_t up, int n, const double* lane) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k, taps += up, lane -= 2) sum += __builtin_fabs((double)*taps * *lane);
    return sum;
}

struct DoubleSumsBlock {
    const MultiRateBlock& b;
    DoubleSums mode;
    KavRounding rounding;
    QuickTest quick;
    int shortPhaseTaps, longPhases;  // n(p) = shortPhaseTaps + (p < longPhases)
    const double* tapPairs;          // phase by phase, each tap twice; null past tapCapacity taps
    double tapMagnitudes;            // A: sum_k |h[k]|
    double perAddition;              // kavFirBoundPerAddition()
    size_t rechecked, fallbacks;
};

// Whether every output of a full pass settles by the quick test (header):
// each |sum| in [lowest, 2^128), with lowest = max(quickReach bound, 2^-126),
// none near a boundary pattern. A NaN fails the first comparison.
template <int Groups>
KAV_ALWAYS_INLINE bool quickSettled(const QuickTest& quick, const __m128d (&sums)[Groups],
                                    double bound) {
    const __m128d magnitudeMask = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    const double reach = quickReach * bound;
    const __m128d lowest = _mm_set1_pd(reach > 0x1p-126 ? reach : 0x1p-126);
    __m128d above = _mm_castsi128_pd(_mm_set1_epi64x(-1)), largest = _mm_setzero_pd();
    __m128i near = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) {
        const __m128d m = _mm_and_pd(sums[g], magnitudeMask);
        above = _mm_and_pd(above, _mm_cmpge_pd(m, lowest));
        largest = _mm_max_pd(largest, m);
        if (g % 2 == 1) near = _mm_or_si128(near, quick.nearBoundary(sums[g - 1], sums[g]));
    }
    if (Groups % 2 == 1) near = _mm_or_si128(near, quick.nearBoundary(sums[Groups - 1], sums[Groups - 1]));
    const __m128d ranged = _mm_and_pd(above, _mm_cmplt_pd(largest, _mm_set1_pd(0x1p128)));
    return (int(_mm_movemask_pd(ranged) == 3) & int(_mm_movemask_epi8(near) == 0)) != 0;
}

// Lanes (bit 0, bit 1) whose double sum gives the x87 unit's bits without a
// closer look; `bound` is the block-wide bound of the pass.
inline int settledLanes(const DoubleSumsBlock& s, __m128d sums, __m128d bound) {
    if (s.mode == DoubleSums::exact) return ~_mm_movemask_pd(_mm_cmpunord_pd(sums, sums)) & 3;
    return _mm_movemask_pd(kavSingleRoundingSettled(sums, bound, s.rounding));
}

// The outputs of one register that settledLanes left open (lane 1 only when
// `both`): tested again with their own magnitude sums (64-bit precision),
// else summed on the x87 unit; the settled ones stored from the double sums.
__attribute__((noinline)) void storeUnsettledPair(DoubleSumsBlock& s, const PairChunk& chunk, __m128d sums,
                                                  int settled, int64_t phase, int n, int64_t newest, float* out,
                                                  bool both) {
    const MultiRateBlock& b = s.b;
    double values[2];
    _mm_storeu_pd(values, sums);
    const StreamInputs x{b.src, b.dlyl};
    for (int lane = 0; lane < (both ? 2 : 1); ++lane) {
        float* to = out + lane * b.up;
        bool settledLane = (settled >> lane & 1) != 0;
        if (!settledLane && s.mode == DoubleSums::bounded) {
            ++s.rechecked;
            const double own = (double)(n - 1) * s.perAddition *
                               magnitudeSum(b.h + phase, b.up, n, chunk.entry(newest) + lane);
            settledLane = kavSingleRoundingSettled(values[lane], own, s.rounding);
        }
        if (settledLane) {
            *to = (float)values[lane];
        } else {
            ++s.fallbacks;
            *to = phaseSum(b.h + phase, b.up, n, x, newest + lane * b.down);
        }
    }
}

// `count` (1 .. 2 Groups) outputs of one phase: out[m U] has its newest
// input at newest + m D.
template <int Groups>
void phasePass(DoubleSumsBlock& s, const PairChunk& chunk, int64_t phase, int64_t newest, float* out, int count) {
    const MultiRateBlock& b = s.b;
    const int n = s.shortPhaseTaps + (phase < s.longPhases ? 1 : 0);
    __m128d sums[Groups];
    if (s.tapPairs)
        pairSums<Groups>(s.tapPairs + 2 * (phase * s.shortPhaseTaps + (phase < s.longPhases ? phase : s.longPhases)),
                         n, chunk.entry(newest), (ptrdiff_t)(4 * b.down), sums);
    else
        pairSums<Groups>(b.h + phase, b.up, n, chunk.entry(newest), (ptrdiff_t)(4 * b.down), sums);
    // n <= 1: 0 + t is exact in both units, a bound of zero.
    __m128d bound = _mm_setzero_pd();
    if (s.mode == DoubleSums::bounded && n > 1) {
        const double inputs = chunk.largestInputs(newest - (n - 1), newest + 2 * (Groups - 1) * b.down);
        const double passBound = (double)(n - 1) * s.perAddition * (s.tapMagnitudes * inputs);
        if (count == 2 * Groups && quickSettled<Groups>(s.quick, sums, passBound)) {
#pragma GCC unroll 8
            for (int g = 0; g < Groups; ++g) {
                const __m128 rounded = _mm_cvtpd_ps(sums[g]);
                out[2 * g * b.up] = _mm_cvtss_f32(rounded);
                out[(2 * g + 1) * b.up] = _mm_cvtss_f32(_mm_shuffle_ps(rounded, rounded, 1));
            }
            return;
        }
        bound = _mm_set1_pd(passBound);
    }
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) {
        if (2 * g >= count) break;
        float* to = out + 2 * g * b.up;
        const bool both = 2 * g + 1 < count;
        const int settled = settledLanes(s, sums[g], bound);
        if (settled == 3) {
            const __m128 rounded = _mm_cvtpd_ps(sums[g]);
            to[0] = _mm_cvtss_f32(rounded);
            if (both) to[b.up] = _mm_cvtss_f32(_mm_shuffle_ps(rounded, rounded, 1));
        } else {
            storeUnsettledPair(s, chunk, sums[g], settled, phase, n, newest + 2 * g * b.down, to, both);
        }
    }
}

void phasePassOf(DoubleSumsBlock& s, const PairChunk& chunk, int64_t phase, int64_t newest, float* out,
                 int count) {
    kavDispatch<1, pairGroups - 1>(
        (count + 1) / 2,
        [&](auto groups) { phasePass<decltype(groups)::value>(s, chunk, phase, newest, out, count); },
        [&] { phasePass<pairGroups>(s, chunk, phase, newest, out, count); });
}

// The newest input of output r.
int64_t newestInput(const MultiRateBlock& b, int64_t r) {
    return PhaseWalk::floorDiv(b.downPhase + r * b.down - b.upPhase, b.up);
}

// Whether one pass's inputs and the longest phase fit the chunk buffer.
bool fitsPairChunk(const MultiRateBlock& b) {
    return b.dlylLen + (int64_t)outputsPerPass * b.down + 1 <= pairCapacity;
}

// Every output of the block, in chunks of rows of outputsPerPass U outputs:
// outputs i + u, i + u + U, ... share the phase of output i + u.
void sumInDouble(const MultiRateBlock& b, DoubleSums mode, KavRounding rounding) {
    DoubleSumsBlock s{b, mode, rounding, QuickTest(rounding), b.tapsLen / (int)b.up,
                      b.tapsLen % (int)b.up, nullptr, 0.0, 0.0, 0, 0};
    alignas(16) double tapPairs[2 * tapCapacity];
    if (b.tapsLen <= tapCapacity) {
        double* to = tapPairs;
        for (int64_t p = 0; p < b.up && p < b.tapsLen; ++p)
            for (int64_t k = p; k < b.tapsLen; k += b.up, to += 2) to[0] = to[1] = (double)b.h[k];
        s.tapPairs = tapPairs;
    }
    if (mode == DoubleSums::bounded) {
        for (int k = 0; k < b.tapsLen; ++k) s.tapMagnitudes += __builtin_fabs((double)b.h[k]);
        s.perAddition = kavFirBoundPerAddition();
    }
    const int64_t rowOutputs = outputsPerPass * b.up;
    const int64_t rowsPerChunk = (pairCapacity - b.dlylLen - 1) / (outputsPerPass * b.down);
    const int64_t outputs = b.steps / b.down;  // U len
    PairChunk chunk;
    for (int64_t i = 0; i < outputs;) {
        const int64_t end = i + rowsPerChunk * rowOutputs < outputs ? i + rowsPerChunk * rowOutputs : outputs;
        fillPairs(b, chunk, newestInput(b, i) - (b.dlylLen - 1), newestInput(b, end - 1) + 1);
        PhaseWalk walk(b, b.downPhase + i * b.down);
        for (; end - i >= rowOutputs; i += rowOutputs, walk.newest += outputsPerPass * b.down) {
            PhaseWalk row = walk;
            for (int64_t u = 0; u < b.up; ++u, row.advance())
                phasePass<pairGroups>(s, chunk, row.phase, row.newest, b.dst + i + u, outputsPerPass);
        }
        for (int64_t u = 0; u < b.up && i + u < end; ++u, walk.advance())
            phasePassOf(s, chunk, walk.phase, walk.newest, b.dst + i + u, (int)ceilDiv(end - i - u, b.up));
        i = end;
    }
    kavFirCountSums(s.rechecked, s.fallbacks);
}

// Sums the block in SSE2 double where that gives the x87 unit's bits, else
// on the x87 unit; then rewrites the line.
void runBlock(const MultiRateBlock& b, int64_t split) {
    const KavFirDoubleSumsChoice choice = kavFirChooseDoubleSums();
    if (choice.mode != DoubleSums::none && fitsPairChunk(b))
        sumInDouble(b, choice.mode, choice.rounding);
    else
        sumOnX87(b, split);
    kavFirKeepNewestInputs(b.dlyl, (size_t)b.dlylLen, b.src, (size_t)b.inputs);
}

}  // namespace

KavFirDoubleSumsChoice kavFirChooseDoubleSums() {
    const KavFpEnvironment env = KavFpEnvironment::read();
    KavFirDoubleSums mode = KavFirDoubleSums::none;
    if (forcedPath.load(std::memory_order_relaxed) == KavFirSumsPath::chosen && env.sse2MayStandInForX87())
        mode = env.x87Precision53()   ? KavFirDoubleSums::exact
               : env.x87Precision64() ? KavFirDoubleSums::bounded
                                      : KavFirDoubleSums::none;
    return {mode, env.rounding()};
}

double kavFirBoundPerAddition() {
    return __builtin_ldexp(boundPerAddition, -boundWeakening.load(std::memory_order_relaxed));
}

void kavFirCountSums(size_t rechecked, size_t fallbacks) {
    if (rechecked) recheckedOutputs.fetch_add(rechecked, std::memory_order_relaxed);
    if (fallbacks) fallbackOutputs.fetch_add(fallbacks, std::memory_order_relaxed);
}

void kavFirSumsForce(KavFirSumsPath path) { forcedPath.store(path, std::memory_order_relaxed); }

void kavFirSumsWeakenBound(int bits) { boundWeakening.store(bits, std::memory_order_relaxed); }

KavFirSumsCounts kavFirSumsCounts() {
    return {recheckedOutputs.load(std::memory_order_relaxed), fallbackOutputs.load(std::memory_order_relaxed)};
}

void kavFirMultiRate(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len) {
    const MultiRateBlock b = describeBlock(tapState, dlyl, src, dst, len, tapState->upPhase);
    // The first output time, counted from downPhase in steps of D, at which
    // both the longest phase's taps and a whole up-sampling period lie in
    // the block.
    const int64_t reach = b.tapsLen > b.up ? b.tapsLen : b.up;
    int64_t split = b.downPhase;
    if (split < reach) split += b.down * ceilDiv(reach - b.downPhase, b.down);
    runBlock(b, split < b.steps ? split : b.steps);
}

void kavFirDecimate(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len) {
    // U = 1: every input is a phase-0 input and upPhase is not read.
    const MultiRateBlock b = describeBlock(tapState, dlyl, src, dst, len, 0);
    const int64_t split = b.downPhase + b.down * ceilDiv(b.tapsLen, b.down);
    runBlock(b, split < b.steps ? split : b.steps);
}
