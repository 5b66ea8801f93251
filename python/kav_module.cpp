// kav._kav: the library's operations on numpy arrays. Every argument the
// library would refuse raises ValueError, or TypeError for an array of the
// wrong type, dtype or shape, before any C call; so does the C++ layer
// kav.hpp underneath, whose std::invalid_argument becomes ValueError.
// Calls on long arrays run without the GIL; a filter object is used by one
// call at a time (a lock of its own), so threads may share one.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kav.hpp"

namespace py = pybind11;

namespace {

using Complex = std::complex<float>;

// Below this many samples a call is quicker than giving up and taking back
// the GIL (about 0.1 us each way), so short blocks keep it.
constexpr std::size_t gilReleaseSamples = 1024;

// The GIL given up for the lifetime of the guard on long arrays only.
class NoGil {
public:
    // Until the guard is destroyed on a long array, the thread may not touch Python objects, so
    // callers fetch raw data pointers before creating one. A count of 1023 keeps the GIL and 1024
    // gives it up.
    explicit NoGil(std::size_t samples) {
        if (samples >= gilReleaseSamples) release_.emplace();
    }

private:
    std::optional<py::gil_scoped_release> release_;
};

// Marked noreturn so that a caller can end a branch with it: threshold and complexDtype rely on
// this to leave no path without a value.
[[noreturn]] void valueError(const char* operation, const std::string& reason) {
    throw py::value_error(std::string("kav.") + operation + ": " + reason);
}
[[noreturn]] void typeError(const char* operation, const std::string& reason) {
    throw py::type_error(std::string("kav.") + operation + ": " + reason);
}

std::string typeName(py::handle object) { return py::str(py::type::handle_of(object).attr("__name__")); }

std::string shapeText(const py::array& array) {
    std::string text = "(";
    // Builds the text as Python prints a tuple: "(3,)" for one dimension with its trailing comma,
    // "(2, 6)" for two, "()" for a zero-dimensional array.
    for (py::ssize_t d = 0; d < array.ndim(); ++d) text += (d ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

template <class T>
const char* dtypeName() {
    // Whatever is not float is reported as complex64, so the helpers built on this name suit those
    // two sample types only.
    return std::is_same_v<T, float> ? "float32" : "complex64";
}

// A 1-D numpy array of T, else a TypeError naming the argument; hint follows
// the dtype message.
template <class T>
py::array oneDimensional(const char* operation, const char* name, py::handle object, const std::string& hint) {
    // The checks go from the coarsest to the finest, so a list is reported by its type before
    // dtype is looked at, and a float64 matrix is reported by its dtype rather than its shape.
    if (!py::isinstance<py::array>(object))
        typeError(operation, std::string(name) + " must be a numpy array of " + dtypeName<T>() + ", not " +
                                 typeName(object));
    auto array = py::reinterpret_borrow<py::array>(object);
    // The dtype is compared by object identity, which works because numpy keeps one object for
    // each built-in native dtype. A float32 array in the other byte order has a different dtype
    // object and is refused, so the C code gets native floats.
    if (!array.dtype().is(py::dtype::of<T>()))
        typeError(operation, std::string(name) + " has dtype " + std::string(py::str(array.dtype())) + ", " +
                                 dtypeName<T>() + " needed" + hint);
    if (array.ndim() != 1) typeError(operation, std::string(name) + " must be 1-D, its shape is " + shapeText(array));
    return array;
}

// A 1-D signal array of T (float32 or complex64), C-contiguous (a strided
// view is copied); TypeError for anything else.
template <class T>
py::array_t<T> signal(const char* operation, const char* name, py::handle object) {
    // For an argument x of float32 the hint reads " (x.astype(numpy.float32))", a conversion the
    // user can paste. Samples of another dtype are refused rather than converted, unlike
    // coefficients.
    const std::string hint = std::string(" (") + name + ".astype(numpy." + dtypeName<T>() + "))";
    py::array array = oneDimensional<T>(operation, name, object, hint);
    // The common case, a contiguous aligned array, without numpy's conversion call.
    constexpr int ready = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
    // Both flags must be set. The returned object is another reference to the caller's own array,
    // so its data pointer equals that of out when the caller passes out=x; the in-place checks
    // further down depend on that.
    if ((array.flags() & ready) == ready) return py::reinterpret_borrow<py::array_t<T>>(array);
    // Reached by views such as x[::2] or by misaligned data. The dtype already matches, so this
    // copy changes only the layout, and the samples keep their values.
    return py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
}

// An output array given as out=: the dtype and length of the result,
// C-contiguous and writeable.
template <class T>
py::array_t<T> outArray(const char* operation, const char* name, py::handle object, std::size_t length) {
    py::array array = oneDimensional<T>(operation, name, object, "");
    // A strided output is refused instead of being copied as an input would be: the result would
    // land in the copy and the caller's array would stay unchanged.
    if (!(array.flags() & py::array::c_style)) typeError(operation, std::string(name) + " must be contiguous");
    if (!array.writeable()) valueError(operation, std::string(name) + " is read-only");
    // The length must match exactly; a longer array is refused too, so no tail of old values is
    // left behind the result.
    if (std::size_t(array.shape(0)) != length)
        valueError(operation, std::string(name) + " has " + std::to_string(array.shape(0)) + " elements, the result " +
                                  std::to_string(length));
    return py::reinterpret_borrow<py::array_t<T>>(array);
}

template <class T>
py::array_t<T> resultArray(const char* operation, const py::object& out, std::size_t length) {
    // A new array comes with uninitialised contents, so the operation that asked for it must write
    // all of its elements.
    if (out.is_none()) return py::array_t<T>(py::ssize_t(length));
    return outArray<T>(operation, "out", out, length);
}

// A filter's block: x as a signal of T, the result (new, or the caller's
// out=) of the same length, and that length, which the C operations take as
// an int.
template <class T>
struct FilterBlock {
    // Holding both arrays here keeps a reference to each buffer, so the raw pointers taken from
    // them stay valid while the GIL is given up.
    py::array_t<T> in, result;
    std::size_t n;
};

template <class T>
FilterBlock<T> filterBlock(const char* operation, py::handle x, const py::object& out) {
    // x is checked before out, and the result is sized from it. All of this needs the GIL and
    // therefore happens before the filter's lock is taken.
    py::array_t<T> in = signal<T>(operation, "x", x);
    const std::size_t n = std::size_t(in.size());
    py::array_t<T> result = resultArray<T>(operation, out, n);
    if (n > std::size_t(INT32_MAX)) valueError(operation, "more than 2**31 - 1 samples");
    return {std::move(in), std::move(result), n};
}

// Coefficients (taps, sos, b, a): any real array-like, rounded to float32.
py::array_t<float> coefficients(const char* operation, const char* name, py::handle object) {
    // numpy.asarray turns lists, tuples and scalars into arrays, so the shape is not known yet;
    // each caller checks the number of dimensions itself.
    py::array array = py::module_::import("numpy").attr("asarray")(object);
    // The kinds let through are floating point, signed and unsigned integers and booleans. Complex
    // or object arrays are refused here, because the forced cast below would otherwise drop
    // imaginary parts or convert arbitrary objects.
    char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b')
        typeError(operation, std::string(name) + " must be real numbers, its dtype is " +
                                 std::string(py::str(array.dtype())));
    // The values are rounded to float32 here, before the callers test them, so a check for zero
    // sees what the library will see: 1e-50 becomes 0.0 and is refused as a divisor.
    return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
}

std::vector<float> taps1d(const char* operation, const char* name, py::handle object) {
    py::array_t<float> array = coefficients(operation, name, object);
    if (array.ndim() != 1) typeError(operation, std::string(name) + " must be 1-D, its shape is " + shapeText(array));
    if (array.size() == 0) valueError(operation, std::string(name) + " is empty");
    // The copy makes the taps independent of the numpy array, which the caller may change or free
    // afterwards. Being non-empty is guaranteed to the callers, which read a[0] and compute size -
    // 1 without a further test.
    return std::vector<float>(array.data(), array.data() + array.size());
}

// The second comparison is false only for NaN, which is unequal to itself. The first one also
// rejects -0.0, since it compares equal to 0.0.
bool isUsableDivisor(float tap) { return tap != 0.0f && tap == tap; }

// The factor arrives as a long long so that the range test sees the value the user gave. Narrowed
// to int beforehand, 2**32 + 1 would typically turn into 1 and pass.
int checkedFactor(const char* operation, const char* name, long long factor) {
    if (factor < 1 || factor > INT32_MAX)
        valueError(operation, std::string(name) + " = " + std::to_string(factor) + " must be 1 .. 2**31 - 1");
    return int(factor);
}

// ---- Vector operations ----------------------------------------------------

// The elementwise in-place operations: the input copied into the result (a
// new array, or out), then the C function on the result.
template <class Operation>
py::array_t<float> inPlace(const char* operation, py::handle x, const py::object& out, Operation apply) {
    // in keeps the input alive, and it may be the same array as out. The steps must stay in this
    // order: validate x, obtain the result, copy, then apply the C function to the result alone.
    py::array_t<float> in = signal<float>(operation, "x", x);
    std::size_t n = std::size_t(in.size());
    py::array_t<float> result = resultArray<float>(operation, out, n);
    if (n == 0) return result;
    if (n > std::size_t(INT32_MAX)) valueError(operation, "more than 2**31 - 1 elements");
    float* data = result.mutable_data();
    // With out=x the pointers are equal and nothing needs copying. Where out is a shifted view of
    // the same memory the two ranges overlap, which memmove allows and memcpy does not.
    if (data != in.data()) std::memmove(data, in.data(), n * sizeof(float));
    {
        // The inner braces end the guard before the return, so the GIL is held again when the
        // array references are handled.
        NoGil noGil(n);
        apply(data, int(n));
    }
    return result;
}

py::array_t<float> absolute(py::handle x, const py::object& out) {
    return inPlace("abs", x, out, [](float* v, int n) { kavsbAbs1(v, n); });
}

py::array_t<float> threshold(py::handle x, float level, const std::string& mode, const py::object& out) {
    int relation;
    // The mode is settled before x is looked at, so a misspelt mode is reported even when the
    // array is wrong too. The last branch throws, which is why relation is set whenever the call
    // below is reached.
    if (mode == "lt")
        relation = KAV_THRESH_LT;
    else if (mode == "gt")
        relation = KAV_THRESH_GT;
    else
        valueError("threshold", "mode '" + mode + "' is neither 'lt' nor 'gt'");
    return inPlace("threshold", x, out, [&](float* v, int n) { kavsbThresh1(v, n, level, relation); });
}

py::array_t<float> squareRoot(py::handle x, const py::object& out) {
    py::array_t<float> in = signal<float>("sqrt", "x", x);
    // The C function rewrites the vector and then ends the process: an
    // element with its sign bit set is refused here, before anything.
    const float* values = in.data();
    // The sign bit is tested rather than values[i] < 0, which would let -0.0 and a NaN with its
    // sign set through. The first offending index is reported, and out has not been touched at
    // that point.
    for (py::ssize_t i = 0; i < in.size(); ++i)
        if (std::signbit(values[i]))
            valueError("sqrt", "x[" + std::to_string(i) + "] = " + std::string(py::str(py::float_(values[i]))) +
                                   " has its sign bit set (negative, -0.0 or a NaN with the sign)");
    // The checked array is handed on, not the original x. It is already contiguous, so inPlace
    // takes it as it is and a strided input is copied into contiguous form only once.
    return inPlace("sqrt", in, out, [](float* v, int n) { kavsbSqrt1(v, n); });
}

py::array_t<float> scale(py::handle x, float factor, const py::object& out) {
    return inPlace("scale", x, out, [=](float* v, int n) { kavsbMpy1(factor, v, n); });
}

py::array_t<float> logarithm(py::handle x, const py::object& out) {
    py::array_t<float> in = signal<float>("log", "x", x);
    std::size_t n = std::size_t(in.size());
    // The result is obtained first because the overlap decision below needs its address. Unlike
    // inPlace, this operation reads from one pointer and writes to another, so the input need not
    // be copied into the result beforehand.
    py::array_t<float> result = resultArray<float>("log", out, n);
    if (n == 0) return result;
    if (n > std::size_t(INT32_MAX)) valueError("log", "more than 2**31 - 1 elements");
    // dst may be src itself, but not overlap it otherwise.
    kav::detail::DistinctInput<float> source(in.data() == result.data() ? nullptr : in.data(), n, result.data(),
                                             n * sizeof(float));
    // When out is x, nullptr went into the helper above, its get() is null, and the C function
    // reads and writes the result's own buffer. Otherwise it reads through the helper, which
    // therefore has to live until the call is over.
    const float* src = source.get() ? source.get() : result.data();
    float* dst = result.mutable_data();
    {
        NoGil noGil(n);
        kavsbLn2(src, dst, int(n));
    }
    return result;
}

py::tuple cartToPolar(py::handle z, const py::object& out) {
    py::array_t<Complex> in = signal<Complex>("cart_to_polar", "z", z);
    std::size_t n = std::size_t(in.size());
    py::array_t<float> mag, phase;
    if (out.is_none()) {
        mag = py::array_t<float>(py::ssize_t(n));
        phase = py::array_t<float>(py::ssize_t(n));
    } else {
        // A tuple is required: a list of two arrays is refused. The length is checked before the
        // two items are fetched and validated one by one.
        if (!py::isinstance<py::tuple>(out) || py::len(out) != 2)
            typeError("cart_to_polar", "out must be a tuple (mag, phase)");
        mag = outArray<float>("cart_to_polar", "mag", out[py::int_(0)], n);
        phase = outArray<float>("cart_to_polar", "phase", out[py::int_(1)], n);
        // Two outputs sharing memory would overwrite each other, and no copy of the input could
        // help, so this is an error. Sharing memory with z is allowed and handled below. The sizes
        // are in bytes, 4 for each float32.
        if (kav::detail::overlaps(mag.data(), n * 4, phase.data(), n * 4))
            valueError("cart_to_polar", "mag and phase overlap");
    }
    if (n == 0) return py::make_tuple(mag, phase);
    if (n > std::size_t(INT32_MAX)) valueError("cart_to_polar", "more than 2**31 - 1 elements");
    kav::detail::DistinctInput<Complex> source(in.data(), n, mag.data(), n * 4);
    // The guards are chained because there are two outputs: the first keeps the input apart from
    // mag, and the second takes the first one's pointer and keeps it apart from phase. Both must
    // stay alive until the C call returns, since the pointer may belong to either.
    kav::detail::DistinctInput<Complex> distinct(source.get(), n, phase.data(), n * 4);
    float* m = mag.mutable_data();
    float* p = phase.mutable_data();
    {
        NoGil noGil(n);
        kavcbCartToPolar(kav::detail::asKav(distinct.get()), m, p, int(n));
    }
    return py::make_tuple(mag, phase);
}

py::array_t<Complex> polarToCart(py::handle magnitude, py::handle angle, const py::object& out) {
    py::array_t<float> mag = signal<float>("polar_to_cart", "mag", magnitude);
    py::array_t<float> phase = signal<float>("polar_to_cart", "phase", angle);
    // The C function takes a single count for both inputs, so a shorter phase array would be read
    // past its end.
    if (mag.size() != phase.size())
        valueError("polar_to_cart", "mag and phase differ in length (" + std::to_string(mag.size()) + " and " +
                                        std::to_string(phase.size()) + ")");
    std::size_t n = std::size_t(mag.size());
    py::array_t<Complex> result = resultArray<Complex>("polar_to_cart", out, n);
    if (n == 0) return result;
    if (n > std::size_t(INT32_MAX)) valueError("polar_to_cart", "more than 2**31 - 1 elements");
    // Each input is kept apart from the result separately, since either may share memory with out.
    // The result occupies 8 bytes per element, two floats, so it covers twice the range of each
    // input.
    kav::detail::DistinctInput<float> m(mag.data(), n, result.data(), n * 8);
    kav::detail::DistinctInput<float> p(phase.data(), n, result.data(), n * 8);
    Complex* dst = result.mutable_data();
    {
        NoGil noGil(n);
        kavcbPolarToCart(m.get(), p.get(), kav::detail::asKav(dst), int(n));
    }
    return result;
}

// ---- FFT ----------------------------------------------------------------

int fftOrderOf(const char* operation, std::size_t n) {
    // A power of two has a single bit set, so n & (n - 1) is zero: 8 & 7 = 0, but 12 & 11 = 8.
    // Zero would pass this test as well and the loop below would find no order for it, so callers
    // must deal with n = 0 first.
    if ((n & (n - 1)) != 0) valueError(operation, "length " + std::to_string(n) + " is not a power of two");
    // Counts up to the exponent, for example 8 gives order 3 and 1 gives order 0.
    int order = 0;
    while ((std::size_t(1) << order) != n) ++order;
    if (order > kav::maxFftOrder) valueError(operation, "length 2**" + std::to_string(order) + " exceeds 2**31");
    return order;
}

py::array_t<Complex> rfft(py::handle x) {
    py::array_t<float> in = signal<float>("rfft", "x", x);
    std::size_t n = std::size_t(in.size());
    // An empty input must leave before fftOrderOf, which needs n of at least 1.
    if (n == 0) return py::array_t<Complex>(0);
    int order = fftOrderOf("rfft", n);
    // The CCS spectrum, n + 2 floats (2 for n = 1), is the n/2 + 1 bins.
    py::array_t<Complex> spectrum{py::ssize_t(n / 2 + 1)};
    // The transform runs in place in the output array, seen as floats: for n = 8 there are 5 bins,
    // hence 10 floats, of which the samples fill the first 8. The two extra ones are the room the
    // spectrum needs beyond the input.
    float* samps = reinterpret_cast<float*>(spectrum.mutable_data());
    std::memcpy(samps, in.data(), n * sizeof(float));
    {
        NoGil noGil(n);
        kavsRealFft(samps, order, KAV_FFT_FORWARD);
    }
    return spectrum;
}

py::array irfft(py::handle spectrumObject, std::optional<long long> length) {
    py::array_t<Complex> in = signal<Complex>("irfft", "X", spectrumObject);
    std::size_t bins = std::size_t(in.size());
    // The arithmetic is signed so that an empty spectrum gives -2 instead of wrapping around. Five
    // bins give the default length 8, and a single bin gives 0, so a signal of length 1 has to be
    // requested with n = 1.
    long long requested = length ? *length : 2 * (static_cast<long long>(bins) - 1);
    // A negative length is an error only if the user asked for it. The -2 computed for an empty
    // spectrum becomes 0 and returns an empty array.
    if (requested < 0) {
        if (length) valueError("irfft", "n = " + std::to_string(requested) + " is negative");
        requested = 0;
    }
    std::size_t n = std::size_t(requested);
    if (n == 0) return py::array_t<float>(0);
    int order = fftOrderOf("irfft", n);
    // As numpy: the bins beyond n/2 are dropped, missing ones are zeros.
    std::size_t floats = n == 1 ? 2 : n + 2;
    py::array_t<float> work{py::ssize_t(floats)};
    float* samps = work.mutable_data();
    // With 3 bins and n = 8 there are 10 floats of room, so 3 bins (6 floats) are copied and the
    // remaining 4 floats are cleared. With 9 bins only the first 5 are copied. The input itself is
    // left unchanged, as the transform works in this buffer.
    std::size_t used = std::min(bins, floats / 2);
    std::memcpy(samps, in.data(), used * sizeof(Complex));
    std::memset(samps + 2 * used, 0, (floats - 2 * used) * sizeof(float));
    {
        NoGil noGil(n);
        kavsCcsFft(samps, order, KAV_FFT_INVERSE);
    }
    // The slice cuts off the extra floats, such as the last 2 of 10 for n = 8. It is a view that
    // keeps the whole work buffer alive, which avoids another copy.
    return work.attr("__getitem__")(py::slice(0, py::ssize_t(n), 1)).cast<py::array>();
}

void prepareFft(long long n) {
    // Tested on the signed value, before the conversion to size_t could turn a negative n into a
    // huge length. Zero is refused too, because fftOrderOf cannot handle it.
    if (n < 1) valueError("prepare_fft", "n = " + std::to_string(n) + " is not positive");
    int order = fftOrderOf("prepare_fft", std::size_t(n));
    // The GIL is given up unconditionally here, whatever the length. The error checks come before
    // it because they raise Python exceptions.
    py::gil_scoped_release release;
    kav::prepareFft(order);
}

void releaseFft(long long n) {
    // The same order as in prepareFft: the signed test, the power-of-two test, and only then the
    // GIL is given up for the library call.
    if (n < 1) valueError("release_fft", "n = " + std::to_string(n) + " is not positive");
    int order = fftOrderOf("release_fft", std::size_t(n));
    py::gil_scoped_release release;
    kav::releaseFft(order);
}

// ---- Sample-rate conversion -----------------------------------------------

py::array_t<float> upsample(py::handle x, long long factorValue, long long phase) {
    py::array_t<float> in = signal<float>("upsample", "x", x);
    int factor = checkedFactor("upsample", "factor", factorValue);
    // The phase is compared as a long long, before it is narrowed to int. Since factor is at least
    // 1, phase 0 is accepted for each factor.
    if (phase < 0 || phase >= factor)
        valueError("upsample", "phase " + std::to_string(phase) + " is outside 0.." + std::to_string(factor - 1));
    std::size_t n = std::size_t(in.size());
    if (n == 0) return py::array_t<float>(0);
    // The product is limited, not just n, because the C function counts the samples it writes in
    // an int as well.
    if (n * std::size_t(factor) > std::size_t(INT32_MAX))
        valueError("upsample", "len(x) * factor exceeds 2**31 - 1");
    py::array_t<float> out{py::ssize_t(n * std::size_t(factor))};
    float* dst = out.mutable_data();
    // The C function takes both through pointers. The output length is already known as n *
    // factor: with n = 2, factor = 3 and phase = 1 there are 6 outputs, the inputs standing at 1
    // and 4.
    int written = 0, phaseValue = int(phase);
    {
        NoGil noGil(n * std::size_t(factor));
        kavsUpSample(in.data(), int(n), dst, &written, factor, &phaseValue);
    }
    return out;
}

py::tuple downsample(py::handle x, long long factorValue, long long phase) {
    py::array_t<float> in = signal<float>("downsample", "x", x);
    int factor = checkedFactor("downsample", "factor", factorValue);
    if (phase < 0 || phase >= factor)
        valueError("downsample", "phase " + std::to_string(phase) + " is outside 0.." + std::to_string(factor - 1));
    std::size_t n = std::size_t(in.size());
    if (n == 0) return py::make_tuple(py::array_t<float>(0), phase);
    if (n > std::size_t(INT32_MAX)) valueError("downsample", "more than 2**31 - 1 elements");
    // Rounds (n - phase) / factor up: n = 10, factor = 4 and phase = 1 keep (9 + 3) / 4 = 3
    // samples, at 1, 5 and 9. The comparison comes first because the unsigned difference would
    // wrap around for a block shorter than the phase.
    std::size_t kept =
        n > std::size_t(phase) ? (n - std::size_t(phase) + std::size_t(factor) - 1) / std::size_t(factor) : 0;
    py::array_t<float> out{py::ssize_t(kept)};
    float scratch = 0.0f;  // a block that keeps nothing still needs a destination
    float* dst = kept ? out.mutable_data() : &scratch;
    int written = 0, phaseValue = int(phase);
    {
        NoGil noGil(n);
        kavsDownSample(in.data(), int(n), dst, &written, factor, &phaseValue);
    }
    // phaseValue is returned after the C function had its chance to update it. In a stream with n
    // = 10, factor = 4 and phase = 1 the next sample wanted is number 13, which is position 3 of
    // the next block. An empty block returns its phase unchanged.
    return py::make_tuple(out, phaseValue);
}

// ---- Filters ----------------------------------------------------------------

// A filter object's lock. Taken after the GIL is given up and released before
// it is taken back, so a thread waiting here never holds the GIL against the
// thread that filters.
template <class Body>
void exclusive(std::mutex& lock, std::size_t samples, Body body) {
    // The order of these two declarations matters: locals are destroyed in reverse, so the lock is
    // released before the GIL is taken back, also when body throws. Below 1024 samples the GIL is
    // kept while waiting, which still ends, because a long call holding the lock does not need the
    // GIL to finish. A body run with a larger count must not use Python.
    NoGil noGil(samples);
    std::lock_guard<std::mutex> guard(lock);
    body();
}

// Wraps either a real or a complex filter behind one Python type. The factories validate and fill
// in one of the two pointers, and process, reset and dtype choose by testing complex_. The state
// carries over between calls, so process and reset run under the object's lock, with the arrays
// prepared beforehand.
class PyIirFilter {
public:
    static PyIirFilter fromSos(py::handle sosObject, const py::object& dtype) {
        const char* operation = "IirFilter.from_sos";
        bool isComplex = complexDtype(operation, dtype);
        py::array_t<float> sos = coefficients(operation, "sos", sosObject);
        // The second dimension must be exactly 6, so that row k starts at taps[6 * k] in the
        // contiguous array, with b0 at offset 0 and a0 at offset 3.
        if (sos.ndim() != 2 || sos.shape(1) != 6)
            typeError(operation, "sos must have shape (n_sections, 6), not " + shapeText(sos));
        py::ssize_t sections = sos.shape(0);
        if (sections == 0) valueError(operation, "sos has no sections");
        if (sections > kav::IirFilter::maxSections)
            valueError(operation, std::to_string(sections) + " sections exceed " +
                                      std::to_string(kav::IirFilter::maxSections));
        const float* taps = sos.data();
        for (py::ssize_t k = 0; k < sections; ++k) {
            if (!isUsableDivisor(taps[6 * k + 3]))
                valueError(operation, "a0 of section " + std::to_string(k) + " is " +
                                          std::string(py::str(py::float_(taps[6 * k + 3]))) +
                                          ": must be non-zero, not NaN");
            // b0 is tested here although it is a numerator tap; fromBa makes no such demand on
            // b[0]. A section such as 0, 1, 0, 1, 0, 0 is therefore refused in this form.
            if (!isUsableDivisor(taps[6 * k]))
                valueError(operation, "b0 of section " + std::to_string(k) + " is " +
                                          std::string(py::str(py::float_(taps[6 * k]))) +
                                          ": the library needs a non-zero leading numerator tap in every section "
                                          "(move the section's zero at the origin into a delay of the input)");
        }
        PyIirFilter filter(isComplex);
        if (isComplex)
            filter.complex_ =
                std::make_unique<kav::ComplexIirFilter>(kav::ComplexIirFilter::biquads(taps, int(sections)));
        else
            filter.real_ = std::make_unique<kav::IirFilter>(kav::IirFilter::biquads(taps, int(sections)));
        // Two delay elements per section, so 3 sections report order 6, even if some sections have
        // zero second-order taps.
        filter.order_ = 2 * int(sections);
        return filter;
    }

    static PyIirFilter fromBa(py::handle bObject, py::handle aObject, const py::object& dtype) {
        const char* operation = "IirFilter.from_ba";
        bool isComplex = complexDtype(operation, dtype);
        std::vector<float> b = taps1d(operation, "b", bObject);
        std::vector<float> a = taps1d(operation, "a", aObject);
        if (!isUsableDivisor(a[0]))
            valueError(operation, "a[0] is " + std::string(py::str(py::float_(a[0]))) + ": must be non-zero, not NaN");
        // Both vectors hold at least one tap, so size - 1 cannot wrap around. A single tap in each
        // gives order 0, a plain gain.
        std::size_t size = std::max(b.size(), a.size());
        if (size - 1 > std::size_t(kav::IirFilter::maxDirectOrder))
            valueError(operation, "order " + std::to_string(size - 1) + " exceeds " +
                                      std::to_string(kav::IirFilter::maxDirectOrder));
        // b0..bN then a0..aN, the shorter one padded with zeros.
        std::vector<float> taps(2 * size, 0.0f);
        // For b = [1] and a = [1, -0.5] the size is 2, the array becomes 1, 0, 1, -0.5 and the
        // order is 1. The denominator starts at index size, not directly after the taps of b that
        // were given.
        std::copy(b.begin(), b.end(), taps.begin());
        std::copy(a.begin(), a.end(), taps.begin() + std::ptrdiff_t(size));
        PyIirFilter filter(isComplex);
        int order = int(size - 1);
        if (isComplex)
            filter.complex_ =
                std::make_unique<kav::ComplexIirFilter>(kav::ComplexIirFilter::directForm(taps.data(), order));
        else
            filter.real_ = std::make_unique<kav::IirFilter>(kav::IirFilter::directForm(taps.data(), order));
        filter.order_ = order;
        return filter;
    }

    py::array process(py::handle x, const py::object& out) {
        // Exactly one pointer is set, and testing complex_ is enough to know which. It also fixes
        // the dtype demanded of x and out, so complex samples for a real filter raise TypeError.
        if (complex_) return run<Complex>(*complex_, x, out);
        return run<float>(*real_, x, out);
    }

    void reset() {
        // The threshold itself is passed as the count, so the GIL is given up although no samples
        // are processed. Other Python threads can go on while this one waits for a long process
        // call to end.
        exclusive(*lock_, gilReleaseSamples, [&] {
            if (complex_)
                complex_->reset();
            else
                real_->reset();
        });
    }

    int order() const { return order_; }
    py::dtype dtype() const { return complex_ ? py::dtype::of<Complex>() : py::dtype::of<float>(); }

private:
    // Private, because an object made this way has neither filter yet and process would
    // dereference a null pointer. The factories return it only after setting one.
    explicit PyIirFilter(bool) {}

    static bool complexDtype(const char* operation, const py::object& dtype) {
        // Accepts what numpy accepts as a dtype, such as numpy.float32 or the string "complex64".
        // The identity tests below then admit only the two native sample types.
        py::dtype chosen = py::dtype::from_args(dtype);
        if (chosen.is(py::dtype::of<float>())) return false;
        if (chosen.is(py::dtype::of<Complex>())) return true;
        typeError(operation, "dtype " + std::string(py::str(chosen)) + " is neither float32 nor complex64");
    }

    template <class T, class Filter>
    py::array run(Filter& filter, py::handle x, const py::object& out) {
        FilterBlock<T> block = filterBlock<T>("IirFilter.process", x, out);
        const std::size_t n = block.n;
        // An empty block returns without taking the lock, and the filter's state does not change.
        if (n == 0) return std::move(block.result);
        const T* src = block.in.data();
        T* dst = block.result.mutable_data();
        // The body uses raw pointers and a count only, since it may run without the GIL. block
        // outlives the call and so keeps both buffers alive.
        exclusive(*lock_, n, [&] { filter.process(src, dst, n); });
        return std::move(block.result);
    }

    std::unique_ptr<kav::IirFilter> real_;
    std::unique_ptr<kav::ComplexIirFilter> complex_;
    // Held through a pointer because a std::mutex cannot be moved, while the factories return the
    // filter by value.
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
    int order_ = 0;
};

// The low-level IIR operations (kavsIirlInit or kavsIirlInitBq with the
// caller's array normalised in place, kavsIirlInitDlyl, kavsbIirl): scalar
// x87 paths, and a delay line the caller may read and write.
class PyIirLowLevel {
public:
    static PyIirLowLevel fromSos(py::handle sosObject) {
        const char* operation = "IirLowLevel.from_sos";
        py::array_t<float> sos = coefficients(operation, "sos", sosObject);
        if (sos.ndim() != 2 || sos.shape(1) != 6)
            typeError(operation, "sos must have shape (n_sections, 6), not " + shapeText(sos));
        py::ssize_t sections = sos.shape(0);
        if (sections == 0) valueError(operation, "sos has no sections");
        // Keeps 6 * sections, the number of taps, within an int.
        if (sections > INT32_MAX / 6) valueError(operation, std::to_string(sections) + " sections are too many");
        const float* taps = sos.data();
        for (py::ssize_t k = 0; k < sections; ++k)
            for (int position : {0, 3})
                if (!isUsableDivisor(taps[6 * k + position]))
                    valueError(operation, std::string(position ? "a0" : "b0") + " of section " + std::to_string(k) +
                                              " is " + std::string(py::str(py::float_(taps[6 * k + position]))) +
                                              ": must be non-zero, not NaN");
        // The taps are copied into the object before the initialiser runs, because it normalises
        // them in place. Working on the coefficient array directly could change the caller's own
        // float32 array, which may have come through uncopied.
        PyIirLowLevel filter(std::vector<float>(taps, taps + 6 * sections));
        kavsIirlInitBq(KAV_IIR_IN_PLACE, filter.taps_.data(), int(sections), &filter.tapState_);
        // Must follow the initialiser, since attach sizes the delay line from tapState_.order.
        filter.attach();
        return filter;
    }

    static PyIirLowLevel fromBa(py::handle bObject, py::handle aObject) {
        const char* operation = "IirLowLevel.from_ba";
        std::vector<float> b = taps1d(operation, "b", bObject);
        std::vector<float> a = taps1d(operation, "a", aObject);
        if (!isUsableDivisor(a[0]))
            valueError(operation, "a[0] is " + std::string(py::str(py::float_(a[0]))) + ": must be non-zero, not NaN");
        std::size_t size = std::max(b.size(), a.size());
        // Twice the size, the length of the combined array of b and a, must fit an int.
        if (size > std::size_t(INT32_MAX / 2))
            valueError(operation, "order " + std::to_string(size - 1) + " is too large");
        std::vector<float> taps(2 * size, 0.0f);
        std::copy(b.begin(), b.end(), taps.begin());
        std::copy(a.begin(), a.end(), taps.begin() + std::ptrdiff_t(size));
        PyIirLowLevel filter(std::move(taps));
        // The order is one less than the padded length of each half: b with 3 taps and a with 2
        // give size 3, 6 taps in all and order 2.
        kavsIirlInit(KAV_IIR_IN_PLACE, filter.taps_.data(), int(size - 1), &filter.tapState_);
        filter.attach();
        return filter;
    }

    py::array_t<float> process(py::handle x, const py::object& out) {
        FilterBlock<float> block = filterBlock<float>("IirLowLevel.process", x, out);
        const std::size_t n = block.n;
        if (n == 0) return std::move(block.result);
        const float* src = block.in.data();
        float* dst = block.result.mutable_data();
        exclusive(*lock_, n, [&] {
            // Built inside the locked body, so a copy it has to make is also made without the GIL
            // on long blocks. This is what lets out be x although the C function wants separate
            // buffers.
            kav::detail::DistinctInput<float> source(src, n, dst, n * sizeof(float));  // no overlap allowed
            kavsbIirl(&tapState_, &dlyState_, source.get(), dst, int(n));
        });
        return block.result;
    }
    void reset() {
        // attach refills the line with zeros and initialises the delay record again; the
        // normalised taps are left alone. The lock keeps this from happening in the middle of a
        // process call.
        exclusive(*lock_, 0, [&] { attach(); });
    }
    py::array_t<float> line() {
        // The array is allocated before the lock is taken; only the copying happens under it.
        // Python gets a snapshot, so changing its elements does not change the filter: a new line
        // has to be assigned.
        py::array_t<float> copy{py::ssize_t(line_.size())};
        exclusive(*lock_, 0, [&] { std::copy(line_.begin(), line_.end(), copy.mutable_data()); });
        return copy;
    }
    void setLine(py::handle values) {
        py::array_t<float> given = coefficients("IirLowLevel.line", "line", values);
        if (given.ndim() != 1 || std::size_t(given.size()) != line_.size())
            valueError("IirLowLevel.line", "the line has " + std::to_string(line_.size()) + " elements, " +
                                               shapeText(given) + " given");
        const float* data = given.data();
        // Writes into the existing elements rather than replacing the vector, because the delay
        // record was initialised with the address of this buffer.
        exclusive(*lock_, 0, [&] { std::copy(data, data + line_.size(), line_.begin()); });
    }
    int order() const { return tapState_.order; }
    bool cascade() const { return tapState_.form == KAV_IIR_FORM_CASCADE; }

private:
    explicit PyIirLowLevel(std::vector<float> taps) : taps_(std::move(taps)) {}
    void attach() {
        // At a given order the vector keeps its size, so a later call from reset refills the same
        // buffer. A filter of order 0 has an empty line, and the initialiser then gets nullptr.
        line_.assign(std::size_t(tapState_.order), 0.0f);
        kavsIirlInitDlyl(&tapState_, line_.empty() ? nullptr : line_.data(), &dlyState_);
    }

    std::vector<float> taps_;  // normalised in place by the initialiser, read by every call
    // The records are set up with the addresses of this buffer and of taps_. Moving the object, as
    // the factories' return by value may do, keeps a vector's heap buffer where it is; an array
    // stored inside the object would change address. Neither vector may be resized without
    // initialising again.
    std::vector<float> line_;
    KavIirTapState tapState_{};
    KavIirDlyState dlyState_{};
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
};

// Runs a streaming FIR filter over numpy blocks and lets its taps and past be replaced between
// them. Each operation first validates and converts its arguments with the GIL held, then changes
// the filter under the object's lock. Failed validation therefore leaves taps and history as they
// were.
class PyFirFilter {
public:
    explicit PyFirFilter(py::handle tapsObject) : filter_(makeFilter(tapsObject)) {}

    py::array_t<float> process(py::handle x, const py::object& out) {
        FilterBlock<float> block = filterBlock<float>("FirFilter.process", x, out);
        const std::size_t n = block.n;
        if (n == 0) return std::move(block.result);
        const float* src = block.in.data();
        float* dst = block.result.mutable_data();
        exclusive(*lock_, n, [&] { filter_.process(src, dst, n); });
        return block.result;
    }
    void reset() {
        exclusive(*lock_, 0, [&] { filter_.clearHistory(); });
    }
    void setTaps(py::handle tapsObject) {
        std::vector<float> taps = taps1d("FirFilter.set_taps", "taps", tapsObject);
        // The count is fixed at construction because the history that is kept belongs to it: a
        // filter with 5 taps remembers 4 inputs, and another count would need a different past.
        if (taps.size() != filter_.tapCount())
            valueError("FirFilter.set_taps", std::to_string(taps.size()) + " taps given, the filter has " +
                                                 std::to_string(filter_.tapCount()));
        exclusive(*lock_, 0, [&] { filter_.setTaps(taps); });
    }
    void setHistory(py::handle pastObject) {
        py::array_t<float> past = signal<float>("FirFilter.set_history", "past", pastObject);
        // The past must have exactly the length the filter keeps, so a filter with a single tap
        // takes an empty array. It is treated as samples and must be float32 already, whereas taps
        // are converted.
        if (std::size_t(past.size()) != filter_.historyLength())
            valueError("FirFilter.set_history", std::to_string(past.size()) + " samples given, the filter keeps " +
                                                    std::to_string(filter_.historyLength()));
        const float* data = past.data();
        exclusive(*lock_, 0, [&] { filter_.setHistory(data, std::size_t(past.size())); });
    }
    py::object groupDelay() const {
        // The delay is a single number only for linear-phase taps, so Python gets None in the
        // other cases rather than a figure that would hold for no frequency in particular.
        if (!kav::FirFilter::isLinearPhase(filter_.taps())) return py::none();
        return py::float_(filter_.groupDelay());
    }
    py::array_t<float> taps() const {
        // Given no owner for the pointer, this constructor copies the data, so the array stays
        // valid after the filter is gone and writing to it does not change the taps.
        return py::array_t<float>(py::ssize_t(filter_.tapCount()), filter_.taps().data());
    }

private:
    static kav::FirFilter makeFilter(py::handle tapsObject) {
        std::vector<float> taps = taps1d("FirFilter", "taps", tapsObject);
        // Checked before the filter is constructed, since the initialiser list of the constructor
        // leaves no later place for it.
        if (taps.size() > std::size_t(INT32_MAX)) valueError("FirFilter", "more than 2**31 - 1 taps");
        return kav::FirFilter(taps);
    }

    kav::FirFilter filter_;
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
};

// Converts the sample rate of a stream by up / down, block by block. Inputs that do not complete a
// group of down stay inside the resampler, so the number of outputs varies from call to call;
// process allocates for the largest number and cuts the array afterwards. Processing and reset
// share the object's lock.
class PyResampler {
public:
    PyResampler(py::handle tapsObject, long long up, long long down)
        : resampler_(makeResampler(tapsObject, up, down)) {}

    py::array_t<float> process(py::handle x) {
        py::array_t<float> in = signal<float>("Resampler.process", "x", x);
        std::size_t n = std::size_t(in.size());
        if (n == 0) return py::array_t<float>(0);
        std::size_t cycles = (resampler_.pendingInputs() + n) / std::size_t(resampler_.downFactor());
        if (cycles * std::size_t(resampler_.downFactor()) > std::size_t(INT32_MAX) ||
            cycles * std::size_t(resampler_.upFactor()) > std::size_t(INT32_MAX))
            valueError("Resampler.process", "the block's inputs or outputs exceed 2**31 - 1");
        // Room for the most outputs the block can complete (the inputs waiting
        // are read under the lock), returned cut to what was written.
        std::size_t down = std::size_t(resampler_.downFactor()), up = std::size_t(resampler_.upFactor());
        // At most down - 1 inputs can be waiting, so n new ones complete at most n / down groups,
        // rounded up. With down = 4, up = 3 and n = 5 there is room for 2 groups, 6 outputs: all
        // are filled if 3 inputs were waiting, and only 3 if none were.
        py::array_t<float> result{py::ssize_t((n + down - 1) / down * up)};
        const float* src = in.data();
        float* dst = result.mutable_data();
        std::size_t written = 0;
        // The number written is known only once the lock is held and the waiting inputs are final,
        // which is why the array is cut afterwards instead of being sized exactly.
        exclusive(*lock_, n, [&] { written = resampler_.process(src, n, dst); });
        if (written == std::size_t(result.size())) return result;
        // A view of the leading part, possibly empty when the block completed no group. It keeps
        // the larger buffer alive for as long as the caller holds it.
        return result.attr("__getitem__")(py::slice(0, py::ssize_t(written), 1)).cast<py::array_t<float>>();
    }
    void reset() {
        exclusive(*lock_, 0, [&] { resampler_.reset(); });
    }
    py::object groupDelay() const {
        if (!kav::FirFilter::isLinearPhase(resampler_.filter().taps())) return py::none();
        return py::float_(resampler_.groupDelay());
    }
    std::size_t pending() const { return resampler_.pendingInputs(); }
    int up() const { return resampler_.upFactor(); }
    int down() const { return resampler_.downFactor(); }

private:
    static kav::Resampler makeResampler(py::handle tapsObject, long long up, long long down) {
        std::vector<float> taps = taps1d("Resampler", "taps", tapsObject);
        // Both factors are narrowed to int through the range check, so neither can be zero;
        // process divides by the down factor.
        return kav::Resampler(taps, checkedFactor("Resampler", "up", up), checkedFactor("Resampler", "down", down));
    }

    kav::Resampler resampler_;
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
};

// kav.hpp's messages ("kav::FirFilter::process: ...") in the package's names.
std::string pythonNames(std::string message) {
    if (message.rfind("kav::", 0) == 0) message.replace(0, 5, "kav.");
    // Only a "::" ahead of the first ": " is changed, so the text of the reason stays as it is.
    // "kav::FirFilter::process: bad" first becomes "kav.FirFilter::process: bad" and then
    // "kav.FirFilter.process: bad". Without a ": " every "::" is replaced.
    for (std::size_t at; (at = message.find("::")) != std::string::npos && at < message.find(": ");)
        message.replace(at, 2, ".");
    return message;
}

}  // namespace

PYBIND11_MODULE(_kav, m) {
    m.doc() = "kav: single-precision signal processing on numpy float32 and complex64 arrays.";
    py::register_exception_translator([](std::exception_ptr thrown) {
        // An exception of another type leaves this try block, and pybind11 then offers it to the
        // translators registered earlier. The ValueError and TypeError raised by the helpers above
        // take that route and keep their text, being no std::invalid_argument.
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const std::invalid_argument& e) {
            PyErr_SetString(PyExc_ValueError, pythonNames(e.what()).c_str());
        }
    });
    m.attr("version") = py::str(std::to_string(KAV_VERSION_MAJOR) + "." + std::to_string(KAV_VERSION_MINOR) + "." +
                                std::to_string(KAV_VERSION_PATCH));

    // out is keyword-only here and in the functions below that take it, so a second positional
    // argument cannot be mistaken for an output array. None, the default, asks for a new array.
    m.def("abs", &absolute, py::arg("x"), py::kw_only(), py::arg("out") = py::none(),
          "|x| elementwise (the sign bit cleared, NaN payloads kept): kavsbAbs1.\n\n"
          "x: 1-D float32 array. Returns a new array, or writes into out (a float32\n"
          "array of len(x); out=x works in place) and returns it.");
    m.def("threshold", &threshold, py::arg("x"), py::arg("level"), py::arg("mode") = "lt", py::kw_only(),
          py::arg("out") = py::none(),
          "Elements beyond a level replaced by it: kavsbThresh1.\n\n"
          "mode 'lt': x[i] = x[i] if x[i] > level else level (raised to the level);\n"
          "mode 'gt': x[i] = x[i] if x[i] < level else level (lowered to it).\n"
          "Equal elements and NaNs become the level. out as for abs.");
    m.def("sqrt", &squareRoot, py::arg("x"), py::kw_only(), py::arg("out") = py::none(),
          "Square root elementwise: kavsbSqrt1 (a few ulp; exact for special values).\n\n"
          "ValueError for an element with its sign bit set (negative, -0.0, a NaN\n"
          "with the sign), before anything is written. out as for abs.");
    m.def("scale", &scale, py::arg("x"), py::arg("factor"), py::kw_only(), py::arg("out") = py::none(),
          "x * factor elementwise, one float32 multiplication each: kavsbMpy1. out as for abs.");
    m.def("log", &logarithm, py::arg("x"), py::kw_only(), py::arg("out") = py::none(),
          "Natural logarithm elementwise: kavsbLn2 (within 5 ulp; see kav.h for\n"
          "zeros, negatives and NaNs). out as for abs.");
    m.def("cart_to_polar", &cartToPolar, py::arg("z"), py::kw_only(), py::arg("out") = py::none(),
          "(abs(z), angle(z)) of a 1-D complex64 array as two float32 arrays:\n"
          "kavcbCartToPolar. out: a tuple (mag, phase) of float32 arrays of len(z).");
    m.def("polar_to_cart", &polarToCart, py::arg("mag"), py::arg("phase"), py::kw_only(), py::arg("out") = py::none(),
          "mag * exp(1j * phase) as a complex64 array: kavcbPolarToCart. out: a\n"
          "complex64 array of len(mag).");

    m.def("rfft", &rfft, py::arg("x"),
          "The spectrum of a real signal, as numpy.fft.rfft: kavsRealFft forward.\n\n"
          "x: 1-D float32 array whose length n is a power of two (1 .. 2**30).\n"
          "Returns n/2 + 1 complex64 bins X[k] = sum_j x[j] exp(-2 pi i jk/n),\n"
          "unscaled (the CCS layout of the C function, read as complex numbers).\n"
          "An empty x gives an empty result.");
    m.def("irfft", &irfft, py::arg("X"), py::arg("n") = py::none(),
          "The real signal of a spectrum, as numpy.fft.irfft: kavsCcsFft inverse.\n\n"
          "X: 1-D complex64 array of bins; n: output length, a power of two\n"
          "(default 2 * (len(X) - 1)). Bins beyond n/2 are ignored, missing ones\n"
          "are zeros; the imaginary parts of X[0] and X[n/2] are ignored. Scaled\n"
          "by 1/n, so irfft(rfft(x)) gives x back. Returns n float32 samples.");
    m.def("prepare_fft", &prepareFft, py::arg("n"),
          "Builds the cached tables of length n (a power of two) ahead of the first\n"
          "transform: KAV_FFT_PREPARE.");
    m.def("release_fft", &releaseFft, py::arg("n"),
          "Frees the cached tables of length n and the shared work buffer:\n"
          "KAV_FFT_RELEASE. The next transform builds them again.");

    m.def("upsample", &upsample, py::arg("x"), py::arg("factor"), py::arg("phase") = 0,
          "Zero insertion: kavsUpSample. Returns len(x) * factor float32 samples,\n"
          "y[phase + i * factor] = x[i] and +0.0 elsewhere (0 <= phase < factor).");
    // The returned phase is meant to be passed back as phase with the following block; this
    // function keeps no state of its own between calls.
    m.def("downsample", &downsample, py::arg("x"), py::arg("factor"), py::arg("phase") = 0,
          "Decimation: kavsDownSample. Returns (y, next_phase): y = x[phase::factor]\n"
          "and the phase that continues the stream in the next block.");

    // No constructor is registered, so Python code can create the object only through the two
    // static factories, which guarantee that a filter is present.
    py::class_<PyIirFilter>(m, "IirFilter",
                            "An IIR filter that keeps its state across process() calls (kavsIirInitBq\n"
                            "and kavsIirInit with kavsbIir, or kavcsIirInitBq and kavcsIirInit with\n"
                            "kavcsbIir for complex64). Make one with IirFilter.from_sos or\n"
                            "IirFilter.from_ba. The taps are rounded to float32 and divided by each\n"
                            "leading tap in float32; results agree with scipy's double-precision\n"
                            "filters to single-precision rounding. Objects may be shared between\n"
                            "threads (one call runs at a time).")
        .def_static("from_sos", &PyIirFilter::fromSos, py::arg("sos"), py::arg("dtype") = py::dtype::of<float>(),
                    "A cascade of second-order sections: sos has shape (n_sections, 6), rows\n"
                    "b0, b1, b2, a0, a1, a2, as scipy.signal.sosfilt takes. dtype: numpy.float32\n"
                    "or numpy.complex64 (complex samples, real taps). ValueError for a section\n"
                    "whose b0 or a0 is zero or NaN.")
        .def_static("from_ba", &PyIirFilter::fromBa, py::arg("b"), py::arg("a"),
                    py::arg("dtype") = py::dtype::of<float>(),
                    "The direct form b[0] + b[1] z^-1 + ... over a[0] + a[1] z^-1 + ..., as\n"
                    "scipy.signal.lfilter takes (the shorter array padded with zeros).\n"
                    "ValueError for a[0] zero or NaN.")
        .def("process", &PyIirFilter::process, py::arg("x"), py::kw_only(), py::arg("out") = py::none(),
             "Filters x (1-D, the filter's dtype), continuing from the previous call.\n"
             "Returns a new array, or writes into out (may be x) and returns it.")
        .def("reset", &PyIirFilter::reset, "Back to the state of a filter that has seen only zeros.")
        .def_property_readonly("order", &PyIirFilter::order, "Delay elements: the order, or 2 per section.")
        .def_property_readonly("dtype", &PyIirFilter::dtype, "float32 or complex64: the samples it filters.");

    // The property line copies in both directions, and assigning to it needs exactly as many
    // values as the line has elements.
    py::class_<PyIirLowLevel>(m, "_IirLowLevel",
                              "The low-level IIR records (kavsIirlInit, kavsIirlInitBq, kavsIirlInitDlyl,\n"
                              "kavsbIirl); kav.IirLowLevel is the class to use.")
        .def_static("from_sos", &PyIirLowLevel::fromSos, py::arg("sos"))
        .def_static("from_ba", &PyIirLowLevel::fromBa, py::arg("b"), py::arg("a"))
        .def("process", &PyIirLowLevel::process, py::arg("x"), py::kw_only(), py::arg("out") = py::none())
        .def("reset", &PyIirLowLevel::reset)
        .def_property("line", &PyIirLowLevel::line, &PyIirLowLevel::setLine)
        .def_property_readonly("order", &PyIirLowLevel::order)
        .def_property_readonly("cascade", &PyIirLowLevel::cascade);

    py::class_<PyFirFilter>(m, "FirFilter",
                            "A single-rate FIR filter, y[n] = sum_k taps[k] x[n-k], keeping its\n"
                            "history across process() calls (kavsFirlInit, kavsFirlInitDlyl,\n"
                            "kavsFirlSetDlyl, kavsbFirl), as scipy.signal.lfilter(taps, 1, x).")
        .def(py::init<py::handle>(), py::arg("taps"), "taps: 1-D real array-like, at least one tap (float32).")
        .def("process", &PyFirFilter::process, py::arg("x"), py::kw_only(), py::arg("out") = py::none(),
             "Filters x (1-D float32), continuing from the previous call. Returns a new\n"
             "array, or writes into out (may be x) and returns it.")
        .def("reset", &PyFirFilter::reset, "Silence as the filter's past.")
        .def("set_taps", &PyFirFilter::setTaps, py::arg("taps"),
             "New tap values, as many as before; the history is kept (kavsFirlSetTaps).")
        .def("set_history", &PyFirFilter::setHistory, py::arg("past"),
             "The past: len(taps) - 1 float32 input samples, oldest first (kavsFirlSetDlyl).")
        .def_property_readonly("taps", &PyFirFilter::taps, "A copy of the taps (float32).")
        .def_property_readonly("group_delay", &PyFirFilter::groupDelay,
                               "(len(taps) - 1) / 2 samples for linear-phase (symmetric or antisymmetric)\n"
                               "taps, None for others.");

    // Unlike the filters, process takes no out: the length of its result depends on the inputs
    // already waiting as well as on the block.
    py::class_<PyResampler>(m, "Resampler",
                            "A streaming multi-rate FIR: up-sampling by `up` (zeros inserted),\n"
                            "filtering with taps, down-sampling by `down` (kavsbFirl multi-rate). Takes\n"
                            "blocks of any length: inputs short of a whole group of `down` wait for\n"
                            "the next call, so any cut of a stream gives the same outputs. With a\n"
                            "fresh filter, the outputs are the first ones of\n"
                            "scipy.signal.upfirdn(taps, x, up, down): up outputs per down inputs.")
        .def(py::init<py::handle, long long, long long>(), py::arg("taps"), py::arg("up"), py::arg("down"))
        .def("process", &PyResampler::process, py::arg("x"),
             "Feeds x (1-D float32, any length) and returns the outputs it completes.")
        .def("reset", &PyResampler::reset, "Silence as the past; waiting inputs dropped.")
        .def_property_readonly("pending", &PyResampler::pending, "Inputs waiting for the rest of their group.")
        .def_property_readonly("up", &PyResampler::up)
        .def_property_readonly("down", &PyResampler::down)
        .def_property_readonly("group_delay", &PyResampler::groupDelay,
                               "(len(taps) - 1) / (2 down) output samples for linear-phase taps, None\n"
                               "for others.");
}
