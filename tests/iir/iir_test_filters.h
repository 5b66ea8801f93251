// Test filters for the IIR tests: random stable designs, a low-level filter
// that owns its records and delay line, and double-precision references of
// the two recurrences computed from the normalised taps a tap state holds.
#ifndef KAV_TESTS_IIR_TEST_FILTERS_H
#define KAV_TESTS_IIR_TEST_FILTERS_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "frame/kav_memory.h"
#include "kav.h"
#include "test_buffers.h"

// One page that may not be read or written: an input at its address proves
// that a call reads nothing.
class InaccessiblePage {
public:
#if defined(_WIN32)
    InaccessiblePage() : page_(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS)) {}
    ~InaccessiblePage() { VirtualFree(page_, 0, MEM_RELEASE); }
    bool valid() const { return page_ != nullptr; }
#else
    InaccessiblePage() : page_(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~InaccessiblePage() {
        if (page_ != MAP_FAILED) munmap(page_, 4096);
    }
    bool valid() const { return page_ != MAP_FAILED; }
#endif
    InaccessiblePage(const InaccessiblePage&) = delete;
    InaccessiblePage& operator=(const InaccessiblePage&) = delete;
    const float* floats() const { return (const float*)page_; }

private:
    void* page_;
};

enum class FilterKind {
    direct,
    cascade
};

// Coefficients of prod (1 - r_i z^-1) in double, real when roots come in
// conjugate pairs.
inline std::vector<double> polynomialFromRoots(const std::vector<std::complex<double>>& roots) {
    std::vector<std::complex<double>> c(1, 1.0);
    for (const auto& root : roots) {
        c.push_back(0.0);
        for (size_t k = c.size() - 1; k > 0; --k) c[k] -= root * c[k - 1];
    }
    std::vector<double> real(c.size());
    for (size_t k = 0; k < c.size(); ++k) real[k] = c[k].real();
    return real;
}

// Roots well inside (poles) or anywhere near (zeros) the unit circle.
inline std::vector<std::complex<double>> randomRoots(int count, double minRadius, double maxRadius,
                                                     std::mt19937& rng) {
    std::uniform_real_distribution<double> radius(minRadius, maxRadius), angle(0.15, 3.0), sign(-1.0, 1.0);
    std::vector<std::complex<double>> roots;
    for (int i = 0; i + 1 < count; i += 2) {
        // Drawn in separate statements: the order in which a compiler
        // evaluates call arguments is its own choice, and the designs must be
        // the same whichever compiler builds the tests.
        const double phase = angle(rng);
        const double magnitude = radius(rng);
        const std::complex<double> root = std::polar(magnitude, phase);
        roots.push_back(root);
        roots.push_back(std::conj(root));
    }
    if (count % 2) roots.push_back(sign(rng) > 0 ? radius(rng) : -radius(rng));
    return roots;
}

// Caller taps b0..bN, a0..aN of a stable direct form; a0 is not 1 so that
// the normalisation has work to do. High orders get their poles closer to
// the origin: a direct form's sensitivity to rounding grows with its order.
inline std::vector<float> randomStableDirectTaps(int order, std::mt19937& rng) {
    std::uniform_real_distribution<double> scale(0.5, 2.0);
    const double largestPole = order <= 13 ? 0.7 : 0.45;
    const std::vector<double> b = polynomialFromRoots(randomRoots(order, 0.3, 1.2, rng));
    const std::vector<double> a = polynomialFromRoots(randomRoots(order, order <= 13 ? 0.2 : 0.1, largestPole, rng));
    const double gain = scale(rng) * 0.3, a0 = scale(rng);
    std::vector<float> taps;
    for (double v : b) taps.push_back((float)(gain * v));
    for (double v : a) taps.push_back((float)(a0 * v));
    return taps;
}

// Caller taps of numQuads stable sections, b0 b1 b2 a0 a1 a2 each.
inline std::vector<float> randomStableCascadeTaps(int numQuads, std::mt19937& rng) {
    std::uniform_real_distribution<double> scale(0.5, 2.0);
    std::vector<float> taps;
    for (int k = 0; k < numQuads; ++k) {
        const std::vector<double> b = polynomialFromRoots(randomRoots(2, 0.3, 1.2, rng));
        const std::vector<double> a = polynomialFromRoots(randomRoots(2, 0.2, 0.8, rng));
        const double gain = scale(rng) * 0.7, a0 = scale(rng);
        for (double v : b) taps.push_back((float)(gain * v));
        for (double v : a) taps.push_back((float)(a0 * v));
    }
    return taps;
}

inline std::vector<uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<uint32_t> bits(values.size());
    for (size_t i = 0; i < values.size(); ++i) bits[i] = floatBits(values[i]);
    return bits;
}

inline std::vector<float> impulse(size_t count) {
    std::vector<float> x(count, 0.0f);
    x[0] = 1.0f;
    return x;
}

// The largest error relative to the reference's peak magnitude.
inline double relativeError(const std::vector<float>& out, const std::vector<double>& ref) {
    double peak = 0, error = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        peak = std::max(peak, std::fabs(ref[i]));
        error = std::max(error, std::fabs((double)out[i] - ref[i]));
    }
    return error / std::max(peak, 1e-30);
}

inline std::vector<double> asDouble(const std::vector<float>& values) {
    return std::vector<double>(values.begin(), values.end());
}

// A filter of the tests' random designs: its kind and order or section count.
struct FilterCase {
    FilterKind kind;
    int count;
};

inline std::string describe(const FilterCase& c) {
    return (c.kind == FilterKind::direct ? "direct order " : "sections ") + std::to_string(c.count);
}

inline double binomial(int n, int k) {
    double r = 1;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

// Caller taps and the impulse response they must give exactly.
struct ExactResponse {
    std::vector<float> taps;
    std::vector<float> response;
};

// N poles at 0.5 behind a delay of N samples: the impulse response is 0 for
// n < N, then C(n - 1, N - 1) 0.5^(n - N), so every denominator tap, a'N
// included, shapes it. Over these samples every intermediate value is a small
// multiple of a power of two, so each direct-form path must produce it
// exactly (12 samples after the delay up to order 8, fewer beyond, where
// the sums grow faster).
inline ExactResponse repeatedPolesDirect(int order) {
    const int samples = order + (order <= 8 ? 12 : (order <= 11 ? 6 : 3));
    ExactResponse r{std::vector<float>(2 * (size_t)order + 2, 0.0f), std::vector<float>((size_t)order, 0.0f)};
    r.taps[order] = 1;
    for (int k = 0; k <= order; ++k) r.taps[order + 1 + k] = (float)(binomial(order, k) * std::pow(-0.5, k));
    for (int n = order; n < samples; ++n)
        r.response.push_back((float)(binomial(n - 1, order - 1) * std::pow(0.5, n - order)));
    return r;
}

// M sections (1 - 0.5 z^-1) / (1 - 0.5 z^-1)^2 (a pole pair and one zero
// each): M poles at 0.5, the response C(n + M - 1, M - 1) 0.5^n.
inline ExactResponse repeatedPolesCascade(int sections) {
    ExactResponse r;
    for (int k = 0; k < sections; ++k) r.taps.insert(r.taps.end(), {1, -0.5f, 0, 1, -1, 0.25f});
    for (int n = 0; n < 12; ++n)
        r.response.push_back((float)(binomial(n + sections - 1, sections - 1) * std::pow(0.5, n)));
    return r;
}

// A tap state, its delay line and, for iirType 2, the library's block.
class LowLevelFilter {
public:
    LowLevelFilter(FilterKind kind, int iirType, const std::vector<float>& callerTaps)
        : kind_(kind), iirType_(iirType), callerTaps_(callerTaps) {
        const int count = kind == FilterKind::direct ? (int)callerTaps.size() / 2 - 1 : (int)callerTaps.size() / 6;
        callerPointer_ = callerTaps_.data();
        float* tapsArgument = iirType == 2 ? (float*)&callerPointer_ : callerTaps_.data();
        if (kind == FilterKind::direct)
            kavsIirlInit(iirType, tapsArgument, count, &tapState_);
        else
            kavsIirlInitBq(iirType, tapsArgument, count, &tapState_);
        delayLine_.assign(tapState_.order > 0 ? (size_t)tapState_.order : 1, 1234.0f);
        kavsIirlInitDlyl(&tapState_, delayLine_.data(), &delayState_);
    }
    ~LowLevelFilter() {
        if (iirType_ == 2) kavFree(tapState_.taps);
    }
    LowLevelFilter(const LowLevelFilter&) = delete;
    LowLevelFilter& operator=(const LowLevelFilter&) = delete;

    void run(const float* in, float* out, int count) { kavsbIirl(&tapState_, &delayState_, in, out, count); }
    std::vector<float> run(const std::vector<float>& in) {
        std::vector<float> out(in.size());
        run(in.data(), out.data(), (int)in.size());
        return out;
    }
    void clear() { kavsIirlInitDlyl(&tapState_, delayLine_.data(), &delayState_); }

    KavIirTapState& tapState() { return tapState_; }
    KavIirDlyState& delayState() { return delayState_; }
    std::vector<float>& delayLine() { return delayLine_; }
    FilterKind kind() const { return kind_; }

private:
    FilterKind kind_;
    int iirType_;
    std::vector<float> callerTaps_;
    float* callerPointer_;
    KavIirTapState tapState_{};
    KavIirDlyState delayState_{};
    std::vector<float> delayLine_;
};

// y[n] = sum b'k x[n-k] - sum a'k y[n-k], from the normalised layout.
inline std::vector<double> referenceDirect(const KavIirTapState& st, const std::vector<float>& in) {
    const int n = st.order;
    std::vector<double> y(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        double acc = 0.0;
        for (int k = 0; k <= n && (size_t)k <= i; ++k) acc += (double)st.taps[k] * in[i - k];
        for (int k = 1; k <= n && (size_t)k <= i; ++k) acc -= (double)st.taps[n + k] * y[i - k];
        y[i] = acc;
    }
    return y;
}

// G times the product of (1 + b1' z^-1 + b2' z^-2) / (1 + a1' z^-1 + a2' z^-2).
inline std::vector<double> referenceCascade(const KavIirTapState& st, const std::vector<float>& in) {
    const int sections = st.order / 2;
    std::vector<double> w((size_t)2 * sections, 0.0), y(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        double v = (double)st.taps[0] * in[i];
        for (int k = 0; k < sections; ++k) {
            const float* c = st.taps + 1 + 4 * k;
            const double wNew = v - c[0] * w[2 * k] - c[1] * w[2 * k + 1];
            v = wNew + c[2] * w[2 * k] + c[3] * w[2 * k + 1];
            w[2 * k + 1] = w[2 * k];
            w[2 * k] = wNew;
        }
        y[i] = v;
    }
    return y;
}

inline std::vector<double> reference(LowLevelFilter& filter, const std::vector<float>& in) {
    return filter.kind() == FilterKind::direct ? referenceDirect(filter.tapState(), in)
                                               : referenceCascade(filter.tapState(), in);
}

inline std::vector<float> callerTaps(const FilterCase& c, std::mt19937& rng) {
    return c.kind == FilterKind::direct ? randomStableDirectTaps(c.count, rng) : randomStableCascadeTaps(c.count, rng);
}

inline std::vector<float> randomSignal(size_t count, std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> signal(count);
    for (float& v : signal) v = value(rng);
    return signal;
}

#endif
