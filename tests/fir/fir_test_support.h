// FIR filters for the tests: records over guarded arrays, streams with their
// history, a double-precision reference of the filtering definitions, and
// bit models of the kernels' summation orders.
#ifndef KAV_TESTS_FIR_TEST_SUPPORT_H
#define KAV_TESTS_FIR_TEST_SUPPORT_H

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "kav.h"
#include "test_buffers.h"

struct Rate {
    int up, upPhase, down, downPhase;
    bool multiRate;
};

constexpr Rate singleRate{1, 0, 1, 0, false};

inline int delayLength(int tapsLen, const Rate& rate) {
    return rate.multiRate ? (tapsLen + rate.up - 1) / rate.up : tapsLen;
}

// A filter ready for kavsbFirl. `history` is time-ordered, oldest first, as
// kavsFirlSetDlyl takes it (dlylLen - 1 samples single-rate, dlylLen
// multi-rate); empty loads silence.
struct Filter {
    std::vector<float> taps;
    GuardedFloats line;
    KavFirTapState tapState;
    KavFirDlyState dlyState;

    Filter(const std::vector<float>& h, const Rate& rate, std::vector<float> history = {})
        : taps(h), line((size_t)delayLength((int)h.size(), rate), 4) {
        kavsFirlInit(taps.data(), (int)taps.size(), &tapState);
        tapState.multiRate = rate.multiRate ? 1 : 0;
        tapState.upFactor = rate.up;
        tapState.upPhase = rate.upPhase;
        tapState.downFactor = rate.down;
        tapState.downPhase = rate.downPhase;
        kavsFirlInitDlyl(&tapState, line.data(), &dlyState);
        kavsFirlSetDlyl(&tapState, history.empty() ? nullptr : history.data(), &dlyState);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
};

// The samples of a stream in time order: the history before time 0, then
// every input the filter is given.
struct Stream {
    std::vector<float> x;
    ptrdiff_t origin;  // index of input 0
    float at(ptrdiff_t j) const { return j + origin >= 0 ? x[(size_t)(j + origin)] : 0.0f; }
};

// Random samples over a wide range of magnitudes, so that summing in another
// order changes bits.
inline std::vector<float> randomSamples(std::mt19937& rng, size_t count) {
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-10, 10);
    std::vector<float> v(count);
    for (float& x : v) x = std::ldexp(mantissa(rng), exponent(rng));
    return v;
}

// ---- double-precision reference: the definitions themselves -------------------

// Single-rate: y[n] = sum_k h[k] x[n - k]. `bound` receives sum_k |h[k] x[n - k]|.
inline double referenceSingleRate(const std::vector<float>& h, const Stream& s, ptrdiff_t n, double* bound) {
    double y = 0, b = 0;
    for (size_t k = 0; k < h.size(); ++k) {
        const double term = (double)h[k] * s.at(n - (ptrdiff_t)k);
        y += term;
        b += std::fabs(term);
    }
    *bound = b;
    return y;
}

inline ptrdiff_t floorDiv(ptrdiff_t a, ptrdiff_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Multi-rate, straight from the definition: the up-sampled stream v (input J
// at time J U + upPhase, zeros between), filtered, read at downPhase + r D.
inline double referenceMultiRate(const std::vector<float>& h, const Rate& rate, const Stream& s, ptrdiff_t r,
                                 double* bound) {
    const ptrdiff_t t = rate.downPhase + r * rate.down;
    double y = 0, b = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        const ptrdiff_t tau = t - (ptrdiff_t)i - rate.upPhase;
        const double v = tau % rate.up == 0 ? (double)s.at(floorDiv(tau, rate.up)) : 0.0;
        y += (double)h[i] * v;
        b += std::fabs((double)h[i] * v);
    }
    *bound = b;
    return y;
}

// ---- bit models of the kernels' summation orders ------------------------------

// Start of a single-rate block: four running sums by k mod 4 after the T mod 4
// first products; (s0 + s2) + (s1 + s3), or s0 alone for T < 4.
inline float modelFourSums(const std::vector<float>& h, const Stream& s, ptrdiff_t n) {
    const int tapsLen = (int)h.size(), lead = tapsLen % 4;
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < tapsLen; ++k) {
        const int which = k < lead ? 0 : (k - lead) % 4;
        sums[which] = sums[which] + h[(size_t)k] * s.at(n - k);
    }
    return tapsLen < 4 ? sums[0] : (sums[0] + sums[2]) + (sums[1] + sums[3]);
}

// kavFirConvolve's groups of four: sum A over the taps with T - j even, B
// over the others, increasing j; A + B.
inline float modelParitySums(const std::vector<float>& h, const Stream& s, ptrdiff_t n) {
    const int tapsLen = (int)h.size();
    float a = 0.0f, b = 0.0f;
    for (int j = 0; j < tapsLen; ++j) {
        if ((tapsLen - j) % 2 == 0)
            a = a + h[(size_t)j] * s.at(n - j);
        else
            b = b + h[(size_t)j] * s.at(n - j);
    }
    return a + b;
}

// One x87 sum from +0 in increasing j, rounded to single once.
inline float modelX87Sum(const std::vector<float>& h, const Stream& s, ptrdiff_t n) {
    long double sum = 0.0L;
    for (size_t j = 0; j < h.size(); ++j) sum += (long double)h[j] * (long double)s.at(n - (ptrdiff_t)j);
    return (float)sum;
}

// The single-rate outputs of one block of `len` samples starting at input
// `first`: the start (min(T - 1, len) outputs), then groups of four, then
// the len - start mod 4 last outputs in the x87 unit.
inline std::vector<float> modelSingleRateBlock(const std::vector<float>& h, const Stream& s, ptrdiff_t first,
                                               int len) {
    const int tapsLen = (int)h.size();
    const int start = tapsLen - 1 < len ? tapsLen - 1 : len;
    const int grouped = start + (len - start) / 4 * 4;
    std::vector<float> out((size_t)len);
    for (int n = 0; n < len; ++n) {
        const ptrdiff_t t = first + n;
        out[(size_t)n] = n < start ? modelFourSums(h, s, t) : n < grouped ? modelParitySums(h, s, t)
                                                                          : modelX87Sum(h, s, t);
    }
    return out;
}

// Multi-rate output r: sum_{k < n(p)} h[p + k U] x[J - k] from +0 in the x87
// unit, increasing k, rounded once.
inline float modelMultiRate(const std::vector<float>& h, const Rate& rate, const Stream& s, ptrdiff_t r) {
    const ptrdiff_t t = rate.downPhase + r * rate.down;
    const ptrdiff_t newest = floorDiv(t - rate.upPhase, rate.up);
    const ptrdiff_t p = t - rate.upPhase - newest * rate.up;
    long double sum = 0.0L;
    for (ptrdiff_t k = 0; p + k * rate.up < (ptrdiff_t)h.size(); ++k)
        sum += (long double)h[(size_t)(p + k * rate.up)] * (long double)s.at(newest - k);
    return (float)sum;
}

#endif
