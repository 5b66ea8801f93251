// SSE kernels of kavcsbIirl, in single precision. A complex sample is two
// floats (real, imaginary) and the taps are real, so a coefficient that is
// stored twice in a row (doubled section table) or four times (x4 tables)
// multiplies both parts of one or two samples in one 4-wide operation. The
// two parts never mix: every lane runs the real-sample recurrence for one
// part.
#include <xmmintrin.h>

#include "frame/kav_dispatch.h"
#include "iir/kav_iir.h"
#include "iir/kav_iir_pairs.h"
#include "iir/kav_iir_paths.h"

namespace {

// (lo of a, hi of b): the first complex lane pair of a, the second of b.
inline __m128 lowFromFirstHighFromSecond(__m128 a, __m128 b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 1, 0)); }

// ---- direct form ---------------------------------------------------------------
//
// The delay line holds the complex partial sums s1 ... sN, two floats each.
// The x4 tables give every coefficient in a group of four, so an aligned load
// of group k is b'k for both parts of two samples, and the unaligned load two
// floats into group k is (b'k, b'k, b'(k+1), b'(k+1)): one coefficient for
// each of two consecutive partial sums, both parts.

struct ComplexDirectTables {
    const float* numerator4;    // b'k x4 at 4(k - 1)
    const float* denominator4;  // a'k x4 at 4(k - 1)
    __m128 groupB(int k) const { return _mm_load_ps(numerator4 + 4 * (k - 1)); }
    __m128 groupA(int k) const { return _mm_load_ps(denominator4 + 4 * (k - 1)); }
    __m128 pairB(int k) const { return _mm_loadu_ps(numerator4 + 4 * (k - 1) + 2); }
    __m128 pairA(int k) const { return _mm_loadu_ps(denominator4 + 4 * (k - 1) + 2); }
};

// Where the partial sums live during a call, as pairs P_j = (s(2j+1),
// s(2j+2)) of complex partial sums; for an odd order the last pair holds
// only s(N). MemoryPairs reads and writes them in the delay line; with the
// order fixed at compile time, RegisterPairs keeps them in registers for the
// whole call.
struct MemoryPairs {
    float* s;
    __m128 pair(int j) const { return _mm_loadu_ps(s + 4 * j); }
    __m128 low(int j) const { return kavIirLoadPair(s + 4 * j); }         // s(2j+1) in the low pair
    __m128 high(int j) const { return kavIirLoadPair(s + 4 * j + 2); }    // s(2j+2) in the low pair
    __m128 straddle(int j) const { return _mm_loadu_ps(s + 4 * j + 2); }  // (s(2j+2), s(2j+3))
    void setPair(int j, __m128 v) { _mm_storeu_ps(s + 4 * j, v); }
    void setLow(int j, __m128 v) { kavIirStorePair(s + 4 * j, v); }
};

template <int Order>
struct RegisterPairs {
    __m128 p[(Order + 1) / 2];
    // The lanes beyond what each accessor promises are left as they fall:
    // no caller reads them.
    __m128 pair(int j) const { return p[j]; }
    __m128 low(int j) const { return p[j]; }
    __m128 high(int j) const { return _mm_movehl_ps(p[j], p[j]); }
    __m128 straddle(int j) const { return _mm_shuffle_ps(p[j], p[j + 1], _MM_SHUFFLE(1, 0, 3, 2)); }
    void setPair(int j, __m128 v) { p[j] = v; }
    void setLow(int j, __m128 v) { p[j] = v; }
    void load(const float* s) {
        for (int j = 0; j < Order / 2; ++j) p[j] = _mm_loadu_ps(s + 4 * j);
        if (Order % 2) p[Order / 2] = kavIirLoadPair(s + 2 * (Order - 1));
    }
    void store(float* s) const {
        for (int j = 0; j < Order / 2; ++j) _mm_storeu_ps(s + 4 * j, p[j]);
        if (Order % 2) kavIirStorePair(s + 2 * (Order - 1), p[Order / 2]);
    }
};

// s1 and s2 each duplicated into both lane pairs, (s1, s1) and (s2, s2):
// during a run of pair steps they are kept so, outside pair 0 of the
// pairs, so that the outputs come out duplicated as the partial sums need
// them and no shuffle stands on the chain from one step to the next.
struct LeadingSums {
    __m128 s1, s2;
};

template <class Pairs>
inline LeadingSums leadingSums(const Pairs& s) {
    const __m128 first = s.pair(0);
    return LeadingSums{_mm_movelh_ps(first, first), _mm_movehl_ps(first, first)};
}

template <class Pairs>
inline void storeLeadingSums(Pairs& s, const LeadingSums& lead) { s.setPair(0, _mm_movelh_ps(lead.s1, lead.s2)); }

// The pair step for two samples x0, x1 (X = (x0, x1)), as for real samples
// with each lane one part:
//   y0 = b'0 x0 + s1
//   y1 = ((b'0 x1 + b'1 x0) - a'1 y0) + s2
//   sk = ((b'(k+1) x0 + (b'k x1 - a'k y1)) - a'(k+1) y0) + s(k+2),  k = 1 ... N-2
//   s(N-1) = (b'N x0 + (b'(N-1) x1 - a'(N-1) y1)) - a'N y0
//   sN = b'N x1 - a'N y1
// The samples and outputs are duplicated to (x0, x0), (x1, x1), (y0, y0),
// (y1, y1). s1 and s2 are formed duplicated, each against the broadcast
// groups of the x4 tables; from s3 on the partial sums go two at a time,
// (sk, s(k+1)) in one vector, against (b'k, b'k, b'(k+1), b'(k+1)) and the
// like. Every partial sum reads the s(k+2) of before the step. Returns
// (y0, y1).
template <class Pairs>
inline __m128 directPairStep(const ComplexDirectTables& t, __m128 b0, int order, LeadingSums& lead, Pairs& s,
                             __m128 x) {
    const __m128 x0 = _mm_movelh_ps(x, x);
    const __m128 x1 = _mm_movehl_ps(x, x);
    const __m128 y0 = _mm_add_ps(_mm_mul_ps(b0, x0), lead.s1);
    const __m128 y1 = _mm_add_ps(
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(b0, x1), _mm_mul_ps(t.groupB(1), x0)), _mm_mul_ps(t.groupA(1), y0)),
        lead.s2);

    // The s3 and s4 of before the step, for s1 and s2; then s1 (always with
    // s3, order >= 3) and s2 (with s4 from order 4 on).
    const __m128 third = order >= 4 ? s.pair(1) : s.low(1);
    auto row = [&](int k) {
        return _mm_sub_ps(_mm_add_ps(_mm_mul_ps(t.groupB(k + 1), x0),
                                     _mm_sub_ps(_mm_mul_ps(t.groupB(k), x1), _mm_mul_ps(t.groupA(k), y1))),
                          _mm_mul_ps(t.groupA(k + 1), y0));
    };
    const __m128 s1 = _mm_add_ps(row(1), _mm_movelh_ps(third, third));
    const __m128 s2 = order >= 4 ? _mm_add_ps(row(2), _mm_movehl_ps(third, third)) : row(2);

    // Pair j holds (sk, s(k+1)) with k = 2j + 1.
    int k = 3;
#pragma GCC unroll 8
    for (; k + 3 <= order; k += 2) {
        const __m128 inner = _mm_sub_ps(_mm_mul_ps(t.pairB(k), x1), _mm_mul_ps(t.pairA(k), y1));
        const __m128 sums = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(t.pairB(k + 1), x0), inner),
                                       _mm_mul_ps(t.pairA(k + 1), y0));
        s.setPair(k / 2, _mm_add_ps(sums, s.pair(k / 2 + 1)));
    }
    if (k == order) {
        // Order 3: s3 alone.
        s.setLow(k / 2, _mm_sub_ps(_mm_mul_ps(t.groupB(order), x1), _mm_mul_ps(t.groupA(order), y1)));
    } else if (k == order - 1) {
        // (s(N-1), sN)
        const __m128 inner = _mm_sub_ps(_mm_mul_ps(t.pairB(k), x1), _mm_mul_ps(t.pairA(k), y1));
        const __m128 last = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(t.groupB(order), x0), inner),
                                       _mm_mul_ps(t.groupA(order), y0));
        s.setPair(k / 2, lowFromFirstHighFromSecond(last, inner));
    } else {
        // (s(N-2), s(N-1)), only the first taking s(N); then sN alone.
        const __m128 inner = _mm_sub_ps(_mm_mul_ps(t.pairB(k), x1), _mm_mul_ps(t.pairA(k), y1));
        const __m128 sums = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(t.pairB(k + 1), x0), inner),
                                       _mm_mul_ps(t.pairA(k + 1), y0));
        const __m128 withLast = _mm_add_ps(sums, s.low(k / 2 + 1));
        s.setPair(k / 2, lowFromFirstHighFromSecond(withLast, sums));
        s.setLow(k / 2 + 1, _mm_sub_ps(_mm_mul_ps(t.groupB(order), x1), _mm_mul_ps(t.groupA(order), y1)));
    }
    lead.s1 = s1;
    lead.s2 = s2;
    return _mm_movelh_ps(y0, y1);
}

// The single-sample step with (x, x) and (y, y) in 4-wide registers, two
// partial sums per operation:
//   y = b'0 x + s1;  sk = (b'k x - a'k y) + s(k+1), k = 1 ... N-1;  sN = b'N x - a'N y
// Returns y in the low lane pair.
template <class Pairs>
inline __m128 directSingleStep(const ComplexDirectTables& t, __m128 b0, int order, Pairs& s, __m128 x) {
    const __m128 yLane = _mm_add_ps(_mm_mul_ps(b0, x), s.pair(0));
    const __m128 y = _mm_movelh_ps(yLane, yLane);
    int k = 1;
#pragma GCC unroll 8
    for (; k + 2 <= order; k += 2) {
        const __m128 terms = _mm_sub_ps(_mm_mul_ps(t.pairB(k), x), _mm_mul_ps(t.pairA(k), y));
        s.setPair(k / 2, _mm_add_ps(terms, s.straddle(k / 2)));
    }
    if (k == order - 1) {
        // (s(N-1), sN), only the first taking sN.
        const __m128 terms = _mm_sub_ps(_mm_mul_ps(t.pairB(k), x), _mm_mul_ps(t.pairA(k), y));
        const __m128 withLast = _mm_add_ps(terms, s.high(k / 2));
        s.setPair(k / 2, lowFromFirstHighFromSecond(withLast, terms));
    } else {
        s.setLow(k / 2, _mm_sub_ps(_mm_mul_ps(t.groupB(order), x), _mm_mul_ps(t.groupA(order), y)));
    }
    return yLane;
}

// Two samples per step; an odd last sample takes the single-sample step.
template <class Pairs>
void runComplexDirect(const KavIirTapState* tapSt, int order, Pairs& s, const float* __restrict in,
                      float* __restrict out, size_t count) {
    const KavIirDirectLayout layout = kavIirDirectLayout((uint64_t)order);
    const ComplexDirectTables t{tapSt->taps + layout.numerator4, tapSt->taps + layout.denominator4};
    const __m128 b0 = _mm_set1_ps(tapSt->taps[0]);
    LeadingSums lead = leadingSums(s);
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        _mm_prefetch((const char*)(in + 2 * i + 8), _MM_HINT_T0);
        _mm_prefetch((const char*)(out + 2 * i + 8), _MM_HINT_T0);
        _mm_storeu_ps(out + 2 * i, directPairStep(t, b0, order, lead, s, _mm_loadu_ps(in + 2 * i)));
    }
    storeLeadingSums(s, lead);
    if (i < count) {
        const __m128 x = kavIirLoadPair(in + 2 * i);
        kavIirStorePair(out + 2 * i, directSingleStep(t, b0, order, s, _mm_movelh_ps(x, x)));
    }
}

template <int Order>
void runComplexDirectInRegisters(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                 size_t count) {
    RegisterPairs<Order> s;
    s.load(dlyl);
    runComplexDirect(tapSt, Order, s, in, out, count);
    s.store(dlyl);
}

void runComplexDirectInMemory(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                              size_t count) {
    MemoryPairs s{dlyl};
    runComplexDirect(tapSt, tapSt->order, s, in, out, count);
}

// Orders up to largestRegisterOrder keep their partial sums in registers
// (eight 4-wide registers at order 16); higher orders read and write them in
// the delay line at every step.
constexpr int largestRegisterOrder = 16;

typedef void (*ComplexDirectFunction)(const KavIirTapState*, float*, const float*, float*, size_t);

}  // namespace

// Form 1, order >= 3: one kernel for every order.
void kavIirComplexDirectKernel(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                               size_t count) {
    // Through a pointer: each order's kernel stays a function of its own.
    const ComplexDirectFunction kernel = kavDispatch<3, largestRegisterOrder>(
        tapSt->order,
        [](auto order) -> ComplexDirectFunction { return &runComplexDirectInRegisters<decltype(order)::value>; },
        [] { return &runComplexDirectInMemory; });
    kernel(tapSt, dlyl, in, out, count);
}

// ---- cascade ---------------------------------------------------------------------
//
// Per section the doubled section table holds c1 = (a1', a1', d2, d2) and
// c2 = (a2', a2', d1, d1), d1 = a1' - b1', d2 = a2' - b2'. With the section's
// delay pair W = (w1, w2) (four floats: w1 re, im, w2 re, im) and the input
// V = (v, v), one pass
//   R = (V - c1 W) - c2 (w2, w1)
// gives in its low pair w = (v - a1' w1) - a2' w2, the new w1, and in its high
// pair the output y = (v - d2 w2) - d1 w1, the next section's input.
//
// A section's own recurrence bounds the speed: from one sample's w to the
// next runs a multiply, two subtractions (w1's term comes first) and the
// shuffle that puts the new w beside the old w1. Sections run side by side
// across samples, so a one-section filter is the slowest per section.

namespace {

// StaticSections fixes M at compile time, with the delay pairs in registers
// for the whole call; 0 takes M from the record and reads and writes the
// pairs in the delay line, sample by sample.
template <size_t StaticSections>
void runComplexCascade(const KavIirTapState* tapSt, float* __restrict dlyl, const float* __restrict in,
                       float* __restrict out, size_t count) {
    const size_t numQuads = StaticSections ? StaticSections : (size_t)(tapSt->order / 2);
    const float* table = tapSt->taps + kavIirCascadeLayout(numQuads).doubledSectionTable;
    const __m128 gain = _mm_set1_ps(tapSt->taps[0]);
    __m128 registerState[StaticSections ? StaticSections : 1];
    if (StaticSections) {
#pragma GCC unroll 8
        for (size_t k = 0; k < numQuads; ++k) registerState[k] = _mm_loadu_ps(dlyl + 4 * k);
    }
    auto loadState = [&](size_t k) { return StaticSections ? registerState[k] : _mm_loadu_ps(dlyl + 4 * k); };
    auto storeState = [&](size_t k, __m128 state) {
        if (StaticSections)
            registerState[k] = state;
        else
            _mm_storeu_ps(dlyl + 4 * k, state);
    };
    for (size_t i = 0; i < count; ++i) {
        _mm_prefetch((const char*)(in + 2 * i + 8), _MM_HINT_T0);
        _mm_prefetch((const char*)(out + 2 * i + 8), _MM_HINT_T0);
        const __m128 x = kavIirLoadPair(in + 2 * i);
        __m128 v = _mm_mul_ps(gain, _mm_movelh_ps(x, x));  // (G x, G x), each part rounded once
#pragma GCC unroll 8
        for (size_t k = 0; k < numQuads; ++k) {
            const __m128 state = loadState(k);
            const __m128 swapped = _mm_shuffle_ps(state, state, _MM_SHUFFLE(1, 0, 3, 2));
            const __m128 r = _mm_sub_ps(_mm_sub_ps(v, _mm_mul_ps(_mm_load_ps(table + 8 * k), state)),
                                        _mm_mul_ps(_mm_load_ps(table + 8 * k + 4), swapped));
            storeState(k, _mm_movelh_ps(r, state));  // w1 = w, w2 = the old w1
            v = _mm_movehl_ps(r, r);
        }
        kavIirStorePair(out + 2 * i, v);
    }
    if (StaticSections) {
#pragma GCC unroll 8
        for (size_t k = 0; k < numQuads; ++k) _mm_storeu_ps(dlyl + 4 * k, registerState[k]);
    }
}

}  // namespace

// Form 3: one kernel for every number of sections, one sample per step. Up
// to eight sections keep their delay pairs in registers.
void kavIirComplexCascadeKernel(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                size_t count) {
    kavDispatch<1, 8>(
        tapSt->order / 2,
        [&](auto sections) { runComplexCascade<decltype(sections)::value>(tapSt, dlyl, in, out, count); },
        [&] { runComplexCascade<0>(tapSt, dlyl, in, out, count); });
}
