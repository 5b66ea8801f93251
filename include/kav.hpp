// kav.hpp: C++17 interface to the kav library, header only, over kav.h.
//
// Errors. The C functions end the process (exit status 1, nothing printed)
// when they are given an argument they reject. Every function and class here
// checks its arguments first and throws std::invalid_argument, with the
// operation and the reason in the message, for every argument the library
// would reject, so the library's own checks are never reached. Conditions the
// library leaves outside its contract but that the wrapper can see (a
// container too short for the output, multi-rate factors below 1, sizes that
// do not fit an int) throw the same way.
// What cannot be checked in advance still ends the process: memory the
// library fails to allocate (an IIR filter's blocks, the FFT tables and work
// buffer) ends it with exit status 1, as in C. The wrapper's own
// std::vector allocations throw std::bad_alloc as usual.
//
// Arguments. Each operation takes a pointer and a size, or containers:
// anything with contiguous storage that std::data and std::size accept
// (std::vector, std::array, kav::Span, C arrays). An empty container is no
// work and calls nothing; a pointer with size 0 is rejected where the C
// function rejects a length of 0. Complex samples may be std::complex<float>
// or KavCplxFloat: both are two floats, real part first.
//
// Same array in and out. The processors (IirFilter, ComplexIirFilter,
// FirFilter, Resampler) accept an output that is the input or overlaps it:
// they copy the input first when the two overlap, which the C functions do
// not allow, and give the outputs of separate arrays. kav::ln and
// up/down-sampling work in place as kav.h states.
//
// Threads. As in C: an object or array is used by one call at a time;
// different objects and arrays may be used from several threads at once,
// FFT transforms included (see kav.h).
#if !defined(__cplusplus) || (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "kav.hpp needs C++17 or later (-std=c++17); C and older C++ include kav.h"
#define KAV_HPP  // nothing more of this file: one clear error, not many
#endif
#ifndef KAV_HPP
#define KAV_HPP

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kav.h"

namespace kav {

static_assert(sizeof(std::complex<float>) == sizeof(KavCplxFloat) &&
                  alignof(std::complex<float>) == alignof(KavCplxFloat),
              "std::complex<float> and KavCplxFloat must share their layout");

// A view of contiguous elements (std::span is C++20).
template <class T>
class Span {
public:
    constexpr Span() noexcept = default;
    constexpr Span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
    constexpr T* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr T* begin() const noexcept { return data_; }
    constexpr T* end() const noexcept { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

namespace detail {

[[noreturn]] inline void reject(const char* operation, const std::string& reason) {
    throw std::invalid_argument(std::string("kav::") + operation + ": " + reason);
}

inline void requireNonNull(const char* operation, const void* pointer, const char* name) {
    if (pointer == nullptr) reject(operation, std::string(name) + " is null");
}

// A count as the int the C interface takes.
inline int toInt(const char* operation, std::size_t count, const char* name) {
    if (count > static_cast<std::size_t>(INT_MAX))
        reject(operation, std::string(name) + " = " + std::to_string(count) + " exceeds INT_MAX");
    return static_cast<int>(count);
}

// A length the C function requires to be > 0, with its array non-null.
inline int positiveLength(const char* operation, std::size_t count, const char* name) {
    if (count == 0) reject(operation, std::string(name) + " is 0 (must be positive)");
    return toInt(operation, count, name);
}

template <class Container>
using DataPointer = decltype(std::data(std::declval<Container&>()));

template <class Container>
using Element = std::remove_pointer_t<DataPointer<Container>>;

// Containers whose elements can be written (T) or read (T or const T).
template <class Container, class T>
using IfWritableRangeOf = std::enable_if_t<std::is_same_v<Element<Container>, T>, int>;
template <class Container, class T>
using IfReadableRangeOf = std::enable_if_t<std::is_same_v<std::remove_const_t<Element<Container>>, T>, int>;

template <class T>
constexpr bool isComplexSample = std::is_same_v<T, std::complex<float>> || std::is_same_v<T, KavCplxFloat>;

template <class Container>
using IfComplexRange = std::enable_if_t<isComplexSample<std::remove_const_t<Element<Container>>>, int>;

inline const KavCplxFloat* asKav(const std::complex<float>* p) { return reinterpret_cast<const KavCplxFloat*>(p); }
inline KavCplxFloat* asKav(std::complex<float>* p) { return reinterpret_cast<KavCplxFloat*>(p); }
inline const KavCplxFloat* asKav(const KavCplxFloat* p) { return p; }
inline KavCplxFloat* asKav(KavCplxFloat* p) { return p; }

inline void requireRoom(const char* operation, std::size_t have, std::size_t need, const char* name) {
    if (have < need)
        reject(operation, std::string(name) + " holds " + std::to_string(have) + " elements, " +
                              std::to_string(need) + " needed");
}

// Whether [a, a + aBytes) and [b, b + bBytes) share a byte (compared as
// integers: pointers into different arrays have no order in C++).
inline bool overlaps(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
    std::uintptr_t x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return aBytes != 0 && bBytes != 0 && x < y + bBytes && y < x + aBytes;
}

// The input of a processor whose output overlaps it, copied aside first.
template <class T>
class DistinctInput {
public:
    DistinctInput(const T* in, std::size_t inCount, const void* out, std::size_t outBytes) : in_(in) {
        if (in != nullptr && overlaps(in, inCount * sizeof(T), out, outBytes)) {
            copy_.assign(in, in + inCount);
            in_ = copy_.data();
        }
    }
    const T* get() const { return in_; }

private:
    const T* in_;
    std::vector<T> copy_;
};

// The leading taps the IIR initialisers divide by: zero (either sign) or NaN is refused.
inline bool isUsableDivisor(float tap) { return tap != 0.0f && !std::isnan(tap); }

}  // namespace detail

// ---- Vector operations ----------------------------------------------------

// vec[i] = |vec[i]| (the sign bit cleared).
inline void abs(float* vec, std::size_t len) {
    int n = detail::positiveLength("abs", len, "len");
    detail::requireNonNull("abs", vec, "vec");
    kavsbAbs1(vec, n);
}
template <class C, detail::IfWritableRangeOf<C, float> = 0>
void abs(C& vec) {
    if (std::size(vec) != 0) abs(std::data(vec), std::size(vec));
}

// Which elements kav::threshold replaces by the level (values of kavsbThresh1's relation).
enum class Relation : int {
    raiseToLevel = KAV_THRESH_LT,  // vec[i] = vec[i] > level ? vec[i] : level
    lowerToLevel = KAV_THRESH_GT   // vec[i] = vec[i] < level ? vec[i] : level
};

inline void threshold(float* vec, std::size_t len, float level, Relation relation) {
    int n = detail::positiveLength("threshold", len, "len");
    detail::requireNonNull("threshold", vec, "vec");
    kavsbThresh1(vec, n, level, static_cast<int>(relation));
}
template <class C, detail::IfWritableRangeOf<C, float> = 0>
void threshold(C& vec, float level, Relation relation) {
    if (std::size(vec) != 0) threshold(std::data(vec), std::size(vec), level, relation);
}

// vec[i] = sqrt(vec[i]). An element with its sign bit set (negative, -0.0, a
// NaN with the sign) is refused before anything is written (the C function
// would rewrite the vector and then end the process).
inline void sqrt(float* vec, std::size_t len) {
    int n = detail::positiveLength("sqrt", len, "len");
    detail::requireNonNull("sqrt", vec, "vec");
    for (int i = 0; i < n; ++i)
        if (std::signbit(vec[i]))
            detail::reject("sqrt", "element " + std::to_string(i) + " has its sign bit set (" +
                                       std::to_string(vec[i]) + "; -0.0 and negative NaNs count)");
    kavsbSqrt1(vec, n);
}
template <class C, detail::IfWritableRangeOf<C, float> = 0>
void sqrt(C& vec) {
    if (std::size(vec) != 0) sqrt(std::data(vec), std::size(vec));
}

// vec[i] = vec[i] * factor.
inline void scale(float* vec, std::size_t len, float factor) {
    int n = detail::positiveLength("scale", len, "len");
    detail::requireNonNull("scale", vec, "vec");
    kavsbMpy1(factor, vec, n);
}
template <class C, detail::IfWritableRangeOf<C, float> = 0>
void scale(C& vec, float factor) {
    if (std::size(vec) != 0) scale(std::data(vec), std::size(vec), factor);
}

// dst[i] = ln(src[i]); dst may be src.
inline void ln(const float* src, float* dst, std::size_t len) {
    int n = detail::positiveLength("ln", len, "len");
    detail::requireNonNull("ln", src, "src");
    detail::requireNonNull("ln", dst, "dst");
    kavsbLn2(src, dst, n);
}
template <class C, class D, detail::IfReadableRangeOf<C, float> = 0, detail::IfWritableRangeOf<D, float> = 0>
void ln(const C& src, D& dst) {
    detail::requireRoom("ln", std::size(dst), std::size(src), "dst");
    if (std::size(src) != 0) ln(std::data(src), std::data(dst), std::size(src));
}
template <class C, detail::IfWritableRangeOf<C, float> = 0>
void ln(C& vec) {
    if (std::size(vec) != 0) ln(std::data(vec), std::data(vec), std::size(vec));
}

// mag[i] = |src[i]|, phase[i] = arg src[i] in [-pi, pi].
template <class Complex, std::enable_if_t<detail::isComplexSample<Complex>, int> = 0>
void cartToPolar(const Complex* src, float* mag, float* phase, std::size_t len) {
    int n = detail::positiveLength("cartToPolar", len, "len");
    detail::requireNonNull("cartToPolar", src, "src");
    detail::requireNonNull("cartToPolar", mag, "mag");
    detail::requireNonNull("cartToPolar", phase, "phase");
    kavcbCartToPolar(detail::asKav(src), mag, phase, n);
}
template <class C, class M, class P, detail::IfComplexRange<C> = 0, detail::IfWritableRangeOf<M, float> = 0,
          detail::IfWritableRangeOf<P, float> = 0>
void cartToPolar(const C& src, M& mag, P& phase) {
    detail::requireRoom("cartToPolar", std::size(mag), std::size(src), "mag");
    detail::requireRoom("cartToPolar", std::size(phase), std::size(src), "phase");
    if (std::size(src) != 0) cartToPolar(std::data(src), std::data(mag), std::data(phase), std::size(src));
}

// dst[i] = mag[i] * (cos phase[i] + i sin phase[i]).
template <class Complex, std::enable_if_t<detail::isComplexSample<Complex>, int> = 0>
void polarToCart(const float* mag, const float* phase, Complex* dst, std::size_t len) {
    int n = detail::positiveLength("polarToCart", len, "len");
    detail::requireNonNull("polarToCart", mag, "mag");
    detail::requireNonNull("polarToCart", phase, "phase");
    detail::requireNonNull("polarToCart", dst, "dst");
    kavcbPolarToCart(mag, phase, detail::asKav(dst), n);
}
template <class M, class P, class D, detail::IfReadableRangeOf<M, float> = 0, detail::IfReadableRangeOf<P, float> = 0,
          detail::IfComplexRange<D> = 0>
void polarToCart(const M& mag, const P& phase, D& dst) {
    if (std::size(phase) != std::size(mag))
        detail::reject("polarToCart", "mag and phase differ in length (" + std::to_string(std::size(mag)) + " and " +
                                          std::to_string(std::size(phase)) + ")");
    detail::requireRoom("polarToCart", std::size(dst), std::size(mag), "dst");
    if (std::size(mag) != 0) polarToCart(std::data(mag), std::data(phase), std::data(dst), std::size(mag));
}

// ---- FFT ----------------------------------------------------------------

enum class FftDirection : int {
    forward = KAV_FFT_FORWARD,
    inverse = KAV_FFT_INVERSE
};
// Whether an inverse transform is scaled by 1/n; forward transforms never are.
enum class FftScaling : int {
    scaled = 0,
    unscaled = KAV_FFT_NOSCALE
};

constexpr int maxFftOrder = 31;

namespace detail {
inline void checkFftOrder(const char* operation, int order) {
    if (order < 0 || order > maxFftOrder)
        reject(operation, "order " + std::to_string(order) + " is outside 0.." + std::to_string(maxFftOrder));
}
inline int fftFlags(const char* operation, FftDirection direction, FftScaling scaling) {
    if (direction != FftDirection::forward && direction != FftDirection::inverse)
        reject(operation, "direction is neither forward nor inverse");
    return static_cast<int>(direction) | static_cast<int>(scaling);
}
}  // namespace detail

// n = 2^order real samples.
inline std::size_t fftLength(int order) {
    detail::checkFftOrder("fftLength", order);
    return std::size_t(1) << order;
}
// Floats of the CCS spectrum of 2^order samples: n + 2 (2 for order 0).
inline std::size_t ccsLength(int order) {
    detail::checkFftOrder("ccsLength", order);
    return order == 0 ? 2 : (std::size_t(1) << order) + 2;
}
// The order of a power-of-two length n (1 .. 2^31).
inline int fftOrder(std::size_t n) {
    if (n == 0 || (n & (n - 1)) != 0) detail::reject("fftOrder", std::to_string(n) + " is not a power of two");
    int order = 0;
    while ((std::size_t(1) << order) != n) ++order;
    detail::checkFftOrder("fftOrder", order);
    return order;
}

namespace detail {
inline void transform(const char* operation, void (*function)(float*, int, int), float* samps, std::size_t count,
                      int order, FftDirection direction, FftScaling scaling) {
    checkFftOrder(operation, order);
    requireNonNull(operation, samps, "samps");
    requireRoom(operation, count, ccsLength(order), "samps");
    function(samps, order, fftFlags(operation, direction, scaling));
}
}  // namespace detail

// kavsRealFft in place on samps[0 .. count-1]: count must be at least
// ccsLength(order), the floats the transform writes.
inline void realFft(float* samps, std::size_t count, int order, FftDirection direction,
                    FftScaling scaling = FftScaling::scaled) {
    detail::transform("realFft", &kavsRealFft, samps, count, order, direction, scaling);
}
template <class C, detail::IfWritableRangeOf<C, float> = 0>
void realFft(C& samps, int order, FftDirection direction, FftScaling scaling = FftScaling::scaled) {
    realFft(std::data(samps), std::size(samps), order, direction, scaling);
}

// kavsCcsFft in place: reads the CCS spectrum, ccsLength(order) floats, and
// writes 2^order samples (count as for realFft).
inline void ccsFft(float* samps, std::size_t count, int order, FftDirection direction,
                   FftScaling scaling = FftScaling::scaled) {
    detail::transform("ccsFft", &kavsCcsFft, samps, count, order, direction, scaling);
}
template <class C, detail::IfWritableRangeOf<C, float> = 0>
void ccsFft(C& samps, int order, FftDirection direction, FftScaling scaling = FftScaling::scaled) {
    ccsFft(std::data(samps), std::size(samps), order, direction, scaling);
}

// The forward spectrum of n = 2^order samples, as a new CCS vector.
inline std::vector<float> forwardSpectrum(const float* signal, std::size_t n) {
    detail::requireNonNull("forwardSpectrum", signal, "signal");
    int order = fftOrder(n);
    std::vector<float> spectrum(ccsLength(order));
    std::copy(signal, signal + n, spectrum.begin());
    realFft(spectrum, order, FftDirection::forward);
    return spectrum;
}
template <class C, detail::IfReadableRangeOf<C, float> = 0>
std::vector<float> forwardSpectrum(const C& signal) {
    return forwardSpectrum(std::data(signal), std::size(signal));
}

// The signal of a CCS spectrum of ccsLength(order) floats (its order follows
// from the length), inverse-transformed and scaled by 1/n unless unscaled.
inline std::vector<float> inverseSpectrum(const float* spectrum, std::size_t count,
                                          FftScaling scaling = FftScaling::scaled) {
    detail::requireNonNull("inverseSpectrum", spectrum, "spectrum");
    if (count < 2) detail::reject("inverseSpectrum", "a CCS spectrum has at least 2 floats");
    int order = count == 2 ? 0 : fftOrder(count - 2);
    if (order == 0 && count != 2) detail::reject("inverseSpectrum", "3 floats are no CCS spectrum");
    std::vector<float> work(spectrum, spectrum + count);
    ccsFft(work, order, FftDirection::inverse, scaling);
    work.resize(fftLength(order));
    return work;
}
template <class C, detail::IfReadableRangeOf<C, float> = 0>
std::vector<float> inverseSpectrum(const C& spectrum, FftScaling scaling = FftScaling::scaled) {
    return inverseSpectrum(std::data(spectrum), std::size(spectrum), scaling);
}

// A CCS spectrum seen as its bins X[0 .. count/2 - 1] (n/2 + 1 of them).
inline Span<std::complex<float>> ccsBins(float* spectrum, std::size_t count) {
    if (count % 2 != 0) detail::reject("ccsBins", "a CCS spectrum has an even number of floats");
    return {reinterpret_cast<std::complex<float>*>(spectrum), count / 2};
}
inline Span<const std::complex<float>> ccsBins(const float* spectrum, std::size_t count) {
    if (count % 2 != 0) detail::reject("ccsBins", "a CCS spectrum has an even number of floats");
    return {reinterpret_cast<const std::complex<float>*>(spectrum), count / 2};
}
template <class C, detail::IfReadableRangeOf<C, float> = 0>
auto ccsBins(C& spectrum) {
    return ccsBins(std::data(spectrum), std::size(spectrum));
}

// Builds the tables of an order for both transforms ahead of the first call.
inline void prepareFft(int order) {
    detail::checkFftOrder("prepareFft", order);
    kavsRealFft(nullptr, order, KAV_FFT_PREPARE);
    kavsCcsFft(nullptr, order, KAV_FFT_PREPARE);
}
// Frees the tables of an order, both transforms' split tables, and the work
// buffer. Never refused.
inline void releaseFft(int order) {
    kavsRealFft(nullptr, order, KAV_FFT_RELEASE);
    kavsCcsFft(nullptr, order, KAV_FFT_RELEASE);
}

// ---- IIR filter objects ---------------------------------------------------

// An IIR filter object (KavIirState) that owns its blocks: built from direct-
// form or biquad taps, filtering real (IirFilter) or complex (ComplexIirFilter)
// samples with real taps, released by kavIirFree in the destructor. Move-only;
// a moved-from filter refuses to filter. The taps are copied: the caller's
// array may change or go as soon as the constructor returns.
template <class Sample>
class BasicIirFilter {
    static_assert(std::is_same_v<Sample, float> || std::is_same_v<Sample, std::complex<float>>,
                  "IIR filters run on float or std::complex<float> samples");
    static constexpr bool isComplex = std::is_same_v<Sample, std::complex<float>>;

public:
    // Direct form of the given order from 2*order + 2 taps: b0..bN, a0..aN.
    static BasicIirFilter directForm(const float* taps, int order) {
        detail::requireNonNull(directFormName, taps, "taps");
        if (order < 0) detail::reject(directFormName, "order " + std::to_string(order) + " is negative");
        if (order > maxDirectOrder)
            detail::reject(directFormName, "order " + std::to_string(order) + " exceeds " +
                                               std::to_string(maxDirectOrder));
        if (!detail::isUsableDivisor(taps[order + 1]))
            detail::reject(directFormName, "a0 (taps[" + std::to_string(order + 1) + "]) is " +
                                               std::to_string(taps[order + 1]) + ": must be non-zero, not NaN");
        return BasicIirFilter(Design::directForm, taps, order);
    }
    template <class C, detail::IfReadableRangeOf<C, float> = 0>
    static BasicIirFilter directForm(const C& taps) {
        std::size_t count = std::size(taps);
        if (count < 2 || count % 2 != 0)
            detail::reject(directFormName, std::to_string(count) +
                                               " taps: a direct form of order N has 2N + 2 (b0..bN, a0..aN)");
        return directForm(std::data(taps), detail::toInt(directFormName, count / 2 - 1, "order"));
    }

    // Cascade of numQuads biquads, 6 taps each: b0, b1, b2, a0, a1, a2.
    static BasicIirFilter biquads(const float* taps, int numQuads) {
        detail::requireNonNull(biquadsName, taps, "taps");
        if (numQuads <= 0)
            detail::reject(biquadsName, "numQuads " + std::to_string(numQuads) + " is not positive");
        if (numQuads > maxSections)
            detail::reject(biquadsName, "numQuads " + std::to_string(numQuads) + " exceeds " +
                                            std::to_string(maxSections));
        for (int k = 0; k < numQuads; ++k)
            for (int position : {6 * k, 6 * k + 3})
                if (!detail::isUsableDivisor(taps[position]))
                    detail::reject(biquadsName, std::string(position % 6 ? "a0" : "b0") + " of section " +
                                                    std::to_string(k) + " is " + std::to_string(taps[position]) +
                                                    ": must be non-zero, not NaN");
        return BasicIirFilter(Design::biquads, taps, numQuads);
    }
    template <class C, detail::IfReadableRangeOf<C, float> = 0>
    static BasicIirFilter biquads(const C& taps) {
        std::size_t count = std::size(taps);
        if (count == 0 || count % 6 != 0)
            detail::reject(biquadsName, std::to_string(count) + " taps: a cascade has 6 per section");
        return biquads(std::data(taps), detail::toInt(biquadsName, count / 6, "numQuads"));
    }

    BasicIirFilter(const BasicIirFilter&) = delete;
    BasicIirFilter& operator=(const BasicIirFilter&) = delete;
    // The record holds no pointer to itself, so it moves as plain data.
    BasicIirFilter(BasicIirFilter&& other) noexcept
        : design_(other.design_),
          size_(other.size_),
          taps_(std::move(other.taps_)),
          state_(other.state_),
          owns_(std::exchange(other.owns_, false)) {}
    BasicIirFilter& operator=(BasicIirFilter&& other) noexcept {
        if (this != &other) {
            release();
            design_ = other.design_;
            size_ = other.size_;
            taps_ = std::move(other.taps_);
            state_ = other.state_;
            owns_ = std::exchange(other.owns_, false);
        }
        return *this;
    }
    ~BasicIirFilter() { release(); }

    // out[i] for in[i], i < n, continuing the signal of the previous call.
    // out may be in, or overlap it (the input is then copied first).
    void process(const Sample* in, Sample* out, std::size_t n) {
        requireUsable();
        detail::requireNonNull(processName(), in, "in");
        detail::requireNonNull(processName(), out, "out");
        int count = detail::toInt(processName(), n, "n");
        detail::DistinctInput<Sample> source(in, n, out, n * sizeof(Sample));
        if constexpr (isComplex)
            kavcsbIir(&state_, detail::asKav(source.get()), detail::asKav(out), count);
        else
            kavsbIir(&state_, source.get(), out, count);
    }
    template <class S = Sample, std::enable_if_t<std::is_same_v<S, std::complex<float>>, int> = 0>
    void process(const KavCplxFloat* in, KavCplxFloat* out, std::size_t n) {
        process(reinterpret_cast<const std::complex<float>*>(in), reinterpret_cast<std::complex<float>*>(out), n);
    }
    template <class C, class D, detail::IfReadableRangeOf<C, Sample> = 0, detail::IfWritableRangeOf<D, Sample> = 0>
    void process(const C& in, D& out) {
        requireUsable();
        detail::requireRoom(processName(), std::size(out), std::size(in), "out");
        if (std::size(in) != 0) process(std::data(in), std::data(out), std::size(in));
    }
    template <class C, detail::IfReadableRangeOf<C, Sample> = 0>
    std::vector<Sample> process(const C& in) {
        std::vector<Sample> out(std::size(in));
        process(in, out);
        return out;
    }

    // Back to a cleared delay line (the filter rebuilt from its taps).
    void reset() {
        requireUsable();
        release();
        initialise();
    }

    // Delay elements: the order, or 2 per biquad.
    int order() const { return design_ == Design::directForm ? size_ : 2 * size_; }
    bool valid() const noexcept { return owns_; }
    // The C record, for the kavsbIir/kavcsbIir calls of C code; not to be freed.
    KavIirState* native() noexcept { return owns_ ? &state_ : nullptr; }

    // The largest filters accepted: blocks whose sizes in bytes fit in 32 bits
    // (larger ones cannot be allocated on 32-bit targets, and above INT_MAX/2
    // sections the record cannot even hold the order).
    static constexpr int maxDirectOrder = (INT_MAX / 4 - 16) / 12;
    static constexpr int maxSections = (INT_MAX / 4 - 4) / 16;

private:
    enum class Design {
        directForm,
        biquads
    };

    BasicIirFilter(Design design, const float* taps, int size)
        : design_(design),
          size_(size),
          taps_(taps, taps + (design == Design::directForm ? 2 * std::size_t(size) + 2 : 6 * std::size_t(size))) {
        initialise();
    }

    void initialise() {
        state_ = KavIirState{};
        if (design_ == Design::directForm) {
            if constexpr (isComplex)
                kavcsIirInit(KAV_IIR_IN_PLACE, taps_.data(), size_, &state_);
            else
                kavsIirInit(KAV_IIR_IN_PLACE, taps_.data(), size_, &state_);
        } else {
            if constexpr (isComplex)
                kavcsIirInitBq(KAV_IIR_IN_PLACE, taps_.data(), size_, &state_);
            else
                kavsIirInitBq(KAV_IIR_IN_PLACE, taps_.data(), size_, &state_);
        }
        owns_ = true;
    }
    void release() noexcept {
        if (owns_) kavIirFree(&state_);
        owns_ = false;
    }
    static const char* processName() { return isComplex ? "ComplexIirFilter::process" : "IirFilter::process"; }
    static constexpr const char* directFormName = isComplex ? "ComplexIirFilter::directForm" : "IirFilter::directForm";
    static constexpr const char* biquadsName = isComplex ? "ComplexIirFilter::biquads" : "IirFilter::biquads";
    void requireUsable() const {
        if (!owns_) detail::reject(processName(), "the filter was moved from");
    }

    Design design_;
    int size_;  // order or numQuads
    std::vector<float> taps_;
    KavIirState state_{};
    bool owns_ = false;
};

using IirFilter = BasicIirFilter<float>;
using ComplexIirFilter = BasicIirFilter<std::complex<float>>;

// ---- FIR filters ----------------------------------------------------------

// A FIR filter that owns its taps and delay line (kavsFirlInit & co. over
// arrays of its own). Single-rate: one output per input. Multi-rate: the
// input up-sampled by upFactor (zeros inserted), filtered, down-sampled by
// downFactor, in one pass; a call of `cycles` cycles reads
// downFactor*cycles inputs and writes upFactor*cycles outputs. The delay
// line starts cleared. Move-only; a moved-from filter refuses to filter.
class FirFilter {
public:
    FirFilter(const float* taps, std::size_t count) : FirFilter(taps, count, 1, 1, 0, 0, false) {}
    template <class C, detail::IfReadableRangeOf<C, float> = 0>
    explicit FirFilter(const C& taps) : FirFilter(std::data(taps), std::size(taps)) {}

    // upFactor, downFactor >= 1; 0 <= upPhase < upFactor, 0 <= downPhase < downFactor.
    static FirFilter multiRate(const float* taps, std::size_t count, int upFactor, int downFactor, int upPhase = 0,
                               int downPhase = 0) {
        return FirFilter(taps, count, upFactor, downFactor, upPhase, downPhase, true);
    }
    template <class C, detail::IfReadableRangeOf<C, float> = 0>
    static FirFilter multiRate(const C& taps, int upFactor, int downFactor, int upPhase = 0, int downPhase = 0) {
        return multiRate(std::data(taps), std::size(taps), upFactor, downFactor, upPhase, downPhase);
    }

    FirFilter(const FirFilter&) = delete;
    FirFilter& operator=(const FirFilter&) = delete;
    // The records point into the vectors' heap blocks, which a move keeps.
    FirFilter(FirFilter&& other) noexcept
        : taps_(std::move(other.taps_)),
          delay_(std::move(other.delay_)),
          tapState_(std::exchange(other.tapState_, KavFirTapState{})),
          dlyState_(std::exchange(other.dlyState_, KavFirDlyState{})) {}
    FirFilter& operator=(FirFilter&& other) noexcept {
        if (this != &other) {
            taps_ = std::move(other.taps_);
            delay_ = std::move(other.delay_);
            tapState_ = std::exchange(other.tapState_, KavFirTapState{});
            dlyState_ = std::exchange(other.dlyState_, KavFirDlyState{});
        }
        return *this;
    }

    // Reads inputLength(cycles) floats from src and writes outputLength(cycles)
    // to dst (cycles = samples for a single-rate filter). dst may be src, or
    // overlap it (the input is then copied first).
    void process(const float* src, float* dst, std::size_t cycles) {
        requireUsable();
        detail::requireNonNull("FirFilter::process", src, "src");
        detail::requireNonNull("FirFilter::process", dst, "dst");
        int len = detail::positiveLength("FirFilter::process", cycles, "cycles");
        detail::toInt("FirFilter::process", inputLength(cycles), "inputs");
        detail::toInt("FirFilter::process", outputLength(cycles), "outputs");
        detail::DistinctInput<float> source(src, inputLength(cycles), dst, outputLength(cycles) * sizeof(float));
        kavsbFirl(&tapState_, &dlyState_, source.get(), dst, len);
    }
    // src's length must be a multiple of downFactor; dst must hold the outputs.
    template <class C, class D, detail::IfReadableRangeOf<C, float> = 0, detail::IfWritableRangeOf<D, float> = 0>
    void process(const C& src, D& dst) {
        std::size_t cycles = cyclesOf(std::size(src));
        detail::requireRoom("FirFilter::process", std::size(dst), outputLength(cycles), "dst");
        if (cycles != 0) process(std::data(src), std::data(dst), cycles);
    }
    template <class C, detail::IfReadableRangeOf<C, float> = 0>
    std::vector<float> process(const C& src) {
        std::vector<float> dst(outputLength(cyclesOf(std::size(src))));
        process(src, dst);
        return dst;
    }

    std::size_t inputLength(std::size_t cycles) const { return cycles * std::size_t(tapState_.downFactor); }
    std::size_t outputLength(std::size_t cycles) const { return cycles * std::size_t(tapState_.upFactor); }

    // New tap values, as many as before; the history is kept.
    void setTaps(const float* taps, std::size_t count) {
        requireUsable();
        detail::requireNonNull("FirFilter::setTaps", taps, "taps");
        if (count != taps_.size())
            detail::reject("FirFilter::setTaps", std::to_string(count) + " taps given, the filter has " +
                                                     std::to_string(taps_.size()));
        kavsFirlSetTaps(const_cast<float*>(taps), &tapState_);  // only read (the state's own array is written)
    }
    template <class C, detail::IfReadableRangeOf<C, float> = 0>
    void setTaps(const C& taps) {
        setTaps(std::data(taps), std::size(taps));
    }
    // Silence as the filter's past.
    void clearHistory() {
        requireUsable();
        kavsFirlSetDlyl(&tapState_, nullptr, &dlyState_);
    }
    // historyLength() past input samples, oldest first.
    void setHistory(const float* past, std::size_t count) {
        requireUsable();
        if (count != historyLength())
            detail::reject("FirFilter::setHistory", std::to_string(count) + " samples given, the filter keeps " +
                                                        std::to_string(historyLength()));
        if (count == 0) {  // one tap: no past is kept
            clearHistory();
            return;
        }
        detail::requireNonNull("FirFilter::setHistory", past, "past");
        kavsFirlSetDlyl(&tapState_, const_cast<float*>(past), &dlyState_);  // only read
    }
    template <class C, detail::IfReadableRangeOf<C, float> = 0>
    void setHistory(const C& past) {
        setHistory(std::data(past), std::size(past));
    }

    // Past inputs the next output depends on: taps - 1, or ceil(taps / upFactor) multi-rate.
    std::size_t historyLength() const {
        return tapState_.multiRate ? std::size_t(dlyState_.dlylLen) : taps_.size() - (taps_.empty() ? 0 : 1);
    }
    std::size_t tapCount() const { return taps_.size(); }
    const std::vector<float>& taps() const { return taps_; }
    // The delay line, newest sample first.
    const std::vector<float>& delayLine() const { return delay_; }
    int upFactor() const { return tapState_.upFactor; }
    int downFactor() const { return tapState_.downFactor; }
    bool valid() const noexcept { return !taps_.empty(); }

    // The group delay of a linear-phase filter, (taps - 1) / 2, in samples of
    // the rate the taps run at: the input rate single-rate, the up-sampled
    // rate multi-rate (divide by downFactor for output samples). Throws
    // std::invalid_argument unless the taps are symmetric or antisymmetric
    // (taps[k] = +-taps[T-1-k]), the filters whose delay is the same at
    // every frequency.
    double groupDelay() const {
        requireUsable();
        if (!isLinearPhase(taps_))
            detail::reject("FirFilter::groupDelay",
                           "the taps are neither symmetric nor antisymmetric: no single delay");
        return double(taps_.size() - 1) / 2;
    }
    static bool isLinearPhase(const std::vector<float>& taps) {
        std::size_t n = taps.size();
        bool symmetric = true, antisymmetric = true;
        for (std::size_t k = 0; k < n; ++k) {
            symmetric = symmetric && taps[k] == taps[n - 1 - k];
            antisymmetric = antisymmetric && taps[k] == -taps[n - 1 - k];
        }
        return symmetric || antisymmetric;
    }

private:
    FirFilter(const float* taps, std::size_t count, int upFactor, int downFactor, int upPhase, int downPhase,
              bool multiRate) {
        const char* operation = multiRate ? "FirFilter::multiRate" : "FirFilter";
        detail::requireNonNull(operation, taps, "taps");
        int tapsLen = detail::positiveLength(operation, count, "taps count");
        if (upFactor < 1 || downFactor < 1)
            detail::reject(operation, "factors " + std::to_string(upFactor) + " and " + std::to_string(downFactor) +
                                          " must be at least 1");
        if (upPhase < 0 || upPhase >= upFactor)
            detail::reject(operation, "upPhase " + std::to_string(upPhase) + " is outside 0.." +
                                          std::to_string(upFactor - 1));
        if (downPhase < 0 || downPhase >= downFactor)
            detail::reject(operation, "downPhase " + std::to_string(downPhase) + " is outside 0.." +
                                          std::to_string(downFactor - 1));
        taps_.assign(taps, taps + count);
        delay_.assign(multiRate ? (count + std::size_t(upFactor) - 1) / std::size_t(upFactor) : count, 0.0f);
        kavsFirlInit(taps_.data(), tapsLen, &tapState_);
        if (multiRate) {
            // The multi-rate fields are the caller's to set, before the delay line is attached.
            tapState_.upFactor = upFactor;
            tapState_.downFactor = downFactor;
            tapState_.upPhase = upPhase;
            tapState_.downPhase = downPhase;
            tapState_.multiRate = 1;
        }
        kavsFirlInitDlyl(&tapState_, delay_.data(), &dlyState_);
        kavsFirlSetDlyl(&tapState_, nullptr, &dlyState_);
    }

    std::size_t cyclesOf(std::size_t inputs) const {
        requireUsable();
        std::size_t down = std::size_t(tapState_.downFactor);
        if (inputs % down != 0)
            detail::reject("FirFilter::process", std::to_string(inputs) + " inputs are not a multiple of downFactor " +
                                                     std::to_string(down));
        return inputs / down;
    }
    void requireUsable() const {
        if (!valid()) detail::reject("FirFilter", "the filter was moved from");
    }

    std::vector<float> taps_;
    std::vector<float> delay_;
    KavFirTapState tapState_{};
    KavFirDlyState dlyState_{};
};

// A streaming multi-rate FIR that takes blocks of any length: up-sampling by
// upFactor, filtering, down-sampling by downFactor (FirFilter::multiRate
// with phases 0). Inputs short of a whole cycle of downFactor samples wait
// inside for the next call, so a stream cut into any blocks gives the
// outputs of one call on the whole stream: upFactor outputs for every
// downFactor inputs, output r at up-sampled time r * downFactor.
class Resampler {
public:
    Resampler(const float* taps, std::size_t count, int upFactor, int downFactor)
        : filter_(FirFilter::multiRate(taps, count, upFactor, downFactor)) {
        pending_.reserve(std::size_t(downFactor));
    }
    template <class C, detail::IfReadableRangeOf<C, float> = 0>
    Resampler(const C& taps, int upFactor, int downFactor)
        : Resampler(std::data(taps), std::size(taps), upFactor, downFactor) {}

    // Outputs the next `inputs` samples complete.
    std::size_t outputLength(std::size_t inputs) const {
        return (pending_.size() + inputs) / std::size_t(filter_.downFactor()) * std::size_t(filter_.upFactor());
    }
    // Reads n floats from src, writes outputLength(n) (computed before the
    // call) to dst and returns that count. dst may overlap src.
    std::size_t process(const float* src, std::size_t n, float* dst) {
        if (n == 0) return 0;
        detail::requireNonNull("Resampler::process", src, "src");
        std::size_t total = outputLength(n);
        if (total != 0) detail::requireNonNull("Resampler::process", dst, "dst");
        detail::DistinctInput<float> input(src, n, dst, total * sizeof(float));
        const float* in = input.get();
        std::size_t down = std::size_t(filter_.downFactor()), written = 0;
        if (!pending_.empty()) {
            std::size_t taken = std::min(n, down - pending_.size());
            pending_.insert(pending_.end(), in, in + taken);
            in += taken;
            n -= taken;
            if (pending_.size() < down) return 0;
            filter_.process(pending_.data(), dst, 1);
            written = filter_.outputLength(1);
            pending_.clear();
        }
        std::size_t cycles = n / down;
        if (cycles != 0) {
            filter_.process(in, dst + written, cycles);
            written += filter_.outputLength(cycles);
        }
        pending_.assign(in + cycles * down, in + n);
        return written;
    }
    template <class C, detail::IfReadableRangeOf<C, float> = 0>
    std::vector<float> process(const C& src) {
        std::vector<float> dst(outputLength(std::size(src)));
        dst.resize(process(std::data(src), std::size(src), dst.data()));
        return dst;
    }

    // Silence as the past, no input waiting.
    void reset() {
        filter_.clearHistory();
        pending_.clear();
    }
    // Inputs waiting for the rest of their cycle (0 .. downFactor - 1).
    std::size_t pendingInputs() const { return pending_.size(); }
    int upFactor() const { return filter_.upFactor(); }
    int downFactor() const { return filter_.downFactor(); }
    // A linear-phase filter's group delay in output samples: (taps - 1) / (2 downFactor).
    double groupDelay() const { return filter_.groupDelay() / filter_.downFactor(); }
    const FirFilter& filter() const { return filter_; }

private:
    FirFilter filter_;
    std::vector<float> pending_;
};

// ---- Sample-rate conversion -----------------------------------------------

namespace detail {
inline void checkRate(const char* operation, const void* src, std::size_t srcLen, const void* dst, int factor,
                      int phase) {
    positiveLength(operation, srcLen, "srcLen");
    requireNonNull(operation, src, "src");
    requireNonNull(operation, dst, "dst");
    if (factor <= 0) reject(operation, "factor " + std::to_string(factor) + " is not positive");
    if (phase < 0 || phase >= factor)
        reject(operation, "phase " + std::to_string(phase) + " is outside 0.." + std::to_string(factor - 1));
}
}  // namespace detail

// Zero insertion: dst[phase + i*factor] = src[i], every other one of the
// srcLen*factor outputs +0.0. Returns the count written. dst may be src when
// the array holds the output.
inline std::size_t upSample(const float* src, std::size_t srcLen, float* dst, int factor, int phase = 0) {
    detail::checkRate("upSample", src, srcLen, dst, factor, phase);
    detail::toInt("upSample", srcLen * std::size_t(factor), "srcLen*factor");
    int written = 0;
    kavsUpSample(src, static_cast<int>(srcLen), dst, &written, factor, &phase);
    return std::size_t(written);
}
template <class C, detail::IfReadableRangeOf<C, float> = 0>
std::vector<float> upSample(const C& src, int factor, int phase = 0) {
    if (factor <= 0) detail::reject("upSample", "factor " + std::to_string(factor) + " is not positive");
    std::vector<float> dst(std::size(src) * std::size_t(factor));
    if (std::size(src) != 0) upSample(std::data(src), std::size(src), dst.data(), factor, phase);
    return dst;
}

// Decimation: keeps src[phase], src[phase + factor], ...; phase becomes the
// position of the next sample to keep in the next block. Returns the count
// written, ceil((srcLen - phase) / factor) or 0.
inline std::size_t downSample(const float* src, std::size_t srcLen, float* dst, int factor, int& phase) {
    detail::checkRate("downSample", src, srcLen, dst, factor, phase);
    int written = 0;
    kavsDownSample(src, static_cast<int>(srcLen), dst, &written, factor, &phase);
    return std::size_t(written);
}
template <class C, detail::IfReadableRangeOf<C, float> = 0>
std::vector<float> downSample(const C& src, int factor, int& phase) {
    if (factor <= 0) detail::reject("downSample", "factor " + std::to_string(factor) + " is not positive");
    if (phase < 0 || phase >= factor)
        detail::reject("downSample", "phase " + std::to_string(phase) + " is outside 0.." + std::to_string(factor - 1));
    std::size_t size = std::size(src);
    if (size == 0) return {};
    std::size_t step = std::size_t(factor);
    std::size_t kept = size > std::size_t(phase) ? (size - std::size_t(phase) + step - 1) / step : 0;
    std::vector<float> dst(kept == 0 ? 1 : kept);  // a block that keeps nothing still needs a non-null dst
    dst.resize(downSample(std::data(src), size, dst.data(), factor, phase));
    return dst;
}

}  // namespace kav

#endif  // KAV_HPP
