// Low-level IIR filtering: direct forms of order 0..40 and cascades of up to
// 12 sections, every iirType, taps designed stable (checked against a double
// reference) or taken as raw bits (checked for memory safety only), streams
// cut into blocks from the input, and failing tap-block allocations.
#include <cmath>
#include <complex>
#include <vector>

#include "frame/kav_memory.h"
#include "iir/kav_iir.h"
#include "iir/kav_iir_paths.h"
#include "fuzz_support.h"
#include "kav.h"

namespace {

constexpr int largestOrder = 40;
constexpr int largestSections = 12;
constexpr int largestDesignedOrder = 8;
constexpr size_t largestSignal = 400;
// The rounding of the recurrence reaches the output amplified by the gain of
// 1/A(z), which for N poles clustered at radius r peaks near 1/(1 - r)^N:
// poles of radius 0.5 at most keep it below 256 for a direct form of order
// 8, radius 0.9 below 100 per biquad section. The worst designs met measure
// 3e-4 of the output's peak (direct form, order 8) and 1.1e-3 (eight
// sections); 4e-3 leaves room, while a lost state term or a wrong
// coefficient gives errors of 1e-1 and more. Bit-level faults are caught by
// the comparison of cut and whole streams instead.
constexpr double directPoleRadius = 0.5;
constexpr double sectionPoleRadius = 0.9;
constexpr double tolerance = 4e-3;

struct Design {
    bool cascade;
    int count;  // order, or sections
    std::vector<float> taps;
};

// Polynomial coefficients (leading 1) from roots: conjugate pairs and one
// real root when the degree is odd.
std::vector<double> polynomial(FuzzedDataProvider& input, int degree, double maxRadius) {
    std::vector<std::complex<double>> coefficients{1.0};
    auto multiply = [&](std::complex<double> root) {
        coefficients.push_back(0.0);
        for (size_t i = coefficients.size() - 1; i > 0; --i) coefficients[i] -= root * coefficients[i - 1];
    };
    for (int i = 0; i + 1 < degree; i += 2) {
        const double radius = input.ConsumeFloatingPointInRange<double>(0.0, maxRadius);
        const double angle = input.ConsumeFloatingPointInRange<double>(0.0, M_PI);
        multiply(std::polar(radius, angle));
        multiply(std::polar(radius, -angle));
    }
    if (degree % 2) multiply(input.ConsumeFloatingPointInRange<double>(-maxRadius, maxRadius));
    std::vector<double> real;
    for (const auto& c : coefficients) real.push_back(c.real());
    return real;
}

Design stableDesign(FuzzedDataProvider& input, bool cascade, int count) {
    Design design{cascade, count, {}};
    const int sections = cascade ? count : 1;
    const int degree = cascade ? 2 : count;
    for (int s = 0; s < sections; ++s) {
        const std::vector<double> b = polynomial(input, degree, 1.2);
        const std::vector<double> a = polynomial(input, degree, cascade ? sectionPoleRadius : directPoleRadius);
        const double gain = input.ConsumeFloatingPointInRange<double>(0.25, 2.0);
        const double a0 = input.ConsumeFloatingPointInRange<double>(0.5, 2.0) * (input.ConsumeBool() ? 1 : -1);
        for (double v : b) design.taps.push_back((float)(gain * v));
        for (double v : a) design.taps.push_back((float)(a0 * v));
    }
    return design;
}

// The filter in double from the taps the library filters with: divided by
// the leading taps in single precision as it normalises them, so that only
// the rounding of the recurrence remains (the response of a direct form with
// clustered poles moves far more under a one-ulp change of its coefficients
// than the recurrence's rounding moves it). A cascade's sections are divided
// by their b0 and a0, the gain G = prod(b0 / a0) formed at higher precision.
std::vector<double> reference(const Design& design, const std::vector<float>& signal) {
    std::vector<double> x(signal.begin(), signal.end());
    const int sections = design.cascade ? design.count : 1;
    const int degree = design.cascade ? 2 : design.count;
    float gain = 1.0f;
    for (int s = 0; s < sections; ++s) {
        const float* t = design.taps.data() + s * (2 * degree + 2);
        const float ra = 1.0f / t[degree + 1];
        const float rb = design.cascade ? 1.0f / t[0] : ra;
        std::vector<double> b(degree + 1), a(degree + 1);
        for (int k = 0; k <= degree; ++k) {
            b[k] = design.cascade && k == 0 ? 1.0 : (double)(float)(t[k] * rb);
            a[k] = k == 0 ? 1.0 : (double)(float)(t[degree + 1 + k] * ra);
        }
        if (design.cascade) gain = (float)((long double)gain * t[0] * ra);
        std::vector<double> y(x.size());
        for (size_t n = 0; n < x.size(); ++n) {
            double sum = 0;
            for (int k = 0; k <= degree && (size_t)k <= n; ++k) sum += b[k] * x[n - k];
            for (int k = 1; k <= degree && (size_t)k <= n; ++k) sum -= a[k] * y[n - k];
            y[n] = sum;
        }
        x = y;
    }
    if (design.cascade) {
        for (double& v : x) v *= gain;
    }
    return x;
}

// Samples the path takes per step: a stream cut at multiples of it gives the
// bits of one long call (the direct forms of order 2 and more round their
// partial sums once per step).
size_t pathStep(const KavIirTapState& tapSt) {
    const KavIirRealPath path = kavIirSelectRealPath(tapSt.form, tapSt.order);
    const bool direct = tapSt.form <= kavIirFormDirectTables && tapSt.order >= 2;
    return !direct ? 1 : path == kavIirPathScalarDirect ? 2 : 4;
}

// Equal bits, except that a NaN may stand for any NaN: the paths fix no NaN
// payload, and which one comes through when two meet depends on operand
// order, which can differ at the edges of a block (seen for the one-section
// cascade kernel).
bool sameBitsOrBothNaN(const ExactFloats& a, const ExactFloats& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        const bool bothNaN = std::isnan(floatOf(a.bits(i))) && std::isnan(floatOf(b.bits(i)));
        if (!bothNaN && a.bits(i) != b.bits(i)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installRecordingErrors();
    installExactHeap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool cascade = input.ConsumeBool();
    const bool designed = input.ConsumeBool();
    const int iirType = input.ConsumeIntegralInRange<int>(-1, 3);
    int count = cascade ? input.ConsumeIntegralInRange<int>(-1, largestSections)
                        : input.ConsumeIntegralInRange<int>(-1, largestOrder);
    if (designed) count = std::max(cascade ? 1 : 0, std::min(count, cascade ? largestSections : largestDesignedOrder));
    const uint8_t failure = input.ConsumeIntegral<uint8_t>();

    const int tapCount = count < 0 ? 0 : cascade ? 6 * count : 2 * count + 2;
    Design design{cascade, count, {}};
    if (designed) {
        design = stableDesign(input, cascade, count);
    } else {
        for (int i = 0; i < tapCount; ++i) design.taps.push_back(floatOf(drawFloatBits(input)));
    }

    ExactFloats taps((size_t)tapCount, input.ConsumeIntegralInRange<size_t>(0, 3));
    for (int i = 0; i < tapCount; ++i) taps.setBits(i, bitsOf(design.taps[i]));
    float* callerPointer = taps.data();
    float* tapsArgument = iirType == 2 ? (float*)&callerPointer : taps.data();

    KavIirTapState tapSt{};
    if (failure < 32) exactHeapFailOnly(exactHeapRequests());
    clearReports();
    if (cascade) {
        kavsIirlInitBq(iirType, tapsArgument, count, &tapSt);
    } else {
        kavsIirlInit(iirType, tapsArgument, count, &tapSt);
    }
    exactHeapFailOnly(-1);
    const bool argumentsValid = iirType >= 0 && iirType <= 2 && (cascade ? count > 0 : count >= 0);
    if (!argumentsValid) FUZZ_CHECK(reportCount() >= 1, reportCount());
    if (reportCount() > 0) {
        // Nothing may stay allocated, and the caller's pointer may not keep
        // a released block.
        FUZZ_CHECK(exactHeapLive() == 0, exactHeapLive());
        FUZZ_CHECK(iirType != 2 || callerPointer == taps.data() || callerPointer == nullptr, 0);
        return 0;
    }
    FUZZ_CHECK(iirType != 2 || exactHeapLive() == 1, exactHeapLive());
    if (iirType == 2) {
        for (int i = 0; i < tapCount; ++i) FUZZ_CHECK(taps.bits(i) == bitsOf(design.taps[i]), i);
    }

    const int order = tapSt.order;
    ExactFloats dlyl((size_t)order, input.ConsumeIntegralInRange<size_t>(0, 3));
    KavIirDlyState dlySt{};
    kavsIirlInitDlyl(&tapSt, order ? dlyl.data() : nullptr, &dlySt);
    FUZZ_CHECK(reportCount() == 0, reportCount());

    const size_t length = input.ConsumeIntegralInRange<size_t>(0, largestSignal);
    std::vector<float> signal(length);
    for (float& v : signal) v = designed ? drawModerateFloat(input, 10.0f) : floatOf(drawFloatBits(input));
    ExactFloats in(length, 1), out(length, 2);
    for (size_t i = 0; i < length; ++i) in.setBits(i, bitsOf(signal[i]));
    const size_t step = pathStep(tapSt);
    for (size_t done = 0; done < length;) {
        size_t block = step * input.ConsumeIntegralInRange<size_t>(0, 20);
        if (input.remaining_bytes() == 0) block = length - done;  // the rest in one call
        block = std::min(block, length - done);
        kavsbIirl(&tapSt, &dlySt, in.data() + done, out.data() + done, (int)block);
        FUZZ_CHECK(reportCount() == 0, reportCount());
        done += block;
    }
    // One long call on a second delay line of the same tap state.
    ExactFloats wholeDlyl((size_t)order, 0), wholeOut(length, 0);
    KavIirDlyState wholeDlySt{};
    kavsIirlInitDlyl(&tapSt, order ? wholeDlyl.data() : nullptr, &wholeDlySt);
    if (length) kavsbIirl(&tapSt, &wholeDlySt, in.data(), wholeOut.data(), (int)length);
    FUZZ_CHECK(reportCount() == 0, reportCount());
    FUZZ_CHECK(sameBitsOrBothNaN(wholeOut, out), step);
    FUZZ_CHECK(sameBitsOrBothNaN(wholeDlyl, dlyl), step);

    // A negative count is refused and writes nothing.
    const std::vector<uint32_t> outBefore = out.allBits();
    kavsbIirl(&tapSt, &dlySt, in.data(), out.data(), -1);
    FUZZ_CHECK(reportCount() == 1 && out.allBits() == outBefore, reportCount());

    if (designed) {
        const std::vector<double> want = reference(design, signal);
        FUZZ_CHECK(peakRelativeError(out.data(), want.data(), length) <= tolerance, order);
    }
    if (iirType == 2) kavFree(callerPointer);
    FUZZ_CHECK(exactHeapLive() == 0, exactHeapLive());
    return 0;
}
