// Real transforms: orders, flag words, offsets, values and failing table
// allocations from the input. Results are checked against a double DFT for
// small orders, by a round trip for larger ones, and for identical bits at a
// second array offset; a failed check must leave the array untouched, and
// releasing every order through both transforms must leave no block behind.
#include <cmath>
#include <complex>
#include <vector>

#include "fft/kav_fft_sizes.h"
#include "fuzz_support.h"
#include "kav.h"

namespace {

constexpr int largestOrder = 16;    // beyond this an input takes too long
constexpr int largestDftOrder = 7;  // the O(n^2) reference stays cheap
// Float transforms of n points carry errors of a few units of 2^-24 times
// log2 n relative to the peak; 1e-5 leaves room up to order 16 while a wrong
// twiddle or a lost bin gives errors of 1e-2 and more.
constexpr double tolerance = 1e-5;

enum Transform {
    realForward,
    ccsInverse
};

size_t floatsTouched(bool ccs, int order) {
    if (order == 0) return ccs ? 1 : 2;
    return ((size_t)1 << order) + 2;
}

bool oneDirection(int flags) {
    return ((flags & KAV_FFT_FORWARD) != 0) != ((flags & KAV_FFT_INVERSE) != 0);
}

// c * sum over j of x[j] e^(s 2 pi i j k / n) for k = 0..n/2, in CCS layout.
std::vector<double> realDft(const std::vector<float>& x, int sign, double scale) {
    const size_t n = x.size();
    std::vector<double> out(n + 2);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (size_t j = 0; j < n; ++j) sum += (double)x[j] * std::polar(1.0, sign * 2 * M_PI * (double)(j * k % n) / n);
        out[2 * k] = scale * sum.real();
        out[2 * k + 1] = scale * sum.imag();
    }
    if (n == 1) out.resize(2);
    return out;
}

// c * sum over k of X[k] e^(s 2 pi i j k / n), X[n - k] = conj X[k], with the
// imaginary parts of X[0] and X[n/2] ignored.
std::vector<double> ccsDft(const std::vector<float>& ccs, size_t n, int sign, double scale) {
    std::vector<double> out(n);
    auto bin = [&](size_t k) {
        const size_t m = k <= n / 2 ? k : n - k;
        const double im = (m == 0 || 2 * m == n) ? 0.0 : (double)ccs[2 * m + 1];
        return std::complex<double>(ccs[2 * m], k <= n / 2 ? im : -im);
    };
    for (size_t j = 0; j < n; ++j) {
        std::complex<double> sum = 0;
        for (size_t k = 0; k < n; ++k) sum += bin(k) * std::polar(1.0, sign * 2 * M_PI * (double)(j * k % n) / n);
        out[j] = scale * sum.real();
    }
    return out;
}

void callTransform(bool ccs, float* samps, int order, int flags) {
    if (ccs) {
        kavsCcsFft(samps, order, flags);
    } else {
        kavsRealFft(samps, order, flags);
    }
}

void releaseEverything() {
    for (int order = 0; order <= largestOrder; ++order) {
        kavsRealFft(nullptr, order, KAV_FFT_RELEASE);
        kavsCcsFft(nullptr, order, KAV_FFT_RELEASE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installRecordingErrors();
    installExactHeap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool ccs = input.ConsumeBool();
    const uint8_t orderChoice = input.ConsumeIntegral<uint8_t>();
    // Mostly valid small orders; sometimes anything, to exercise the order check.
    const int order =
        orderChoice < 240 ? orderChoice % (largestOrder + 1) : (int)(int8_t)input.ConsumeIntegral<uint8_t>();
    const uint8_t flagChoice = input.ConsumeIntegral<uint8_t>();
    const int flags = flagChoice < 200 ? (flagChoice & 31) : input.ConsumeIntegral<int>();
    const bool nullSamps = input.ConsumeIntegralInRange<int>(0, 31) == 0;
    const size_t offset = input.ConsumeIntegralInRange<size_t>(0, 3), otherOffset = (offset + 1) % 4;
    const bool moderate = input.ConsumeBool();
    const uint8_t failure = input.ConsumeIntegral<uint8_t>();

    const bool orderValid = order >= 0 && order <= largestOrder;
    if (order > largestOrder && order <= kavFftMaxOrder) return 0;  // valid, but too large to fuzz
    const size_t count = orderValid ? floatsTouched(ccs, order) : 4;
    std::vector<float> values(count);
    for (float& v : values) v = moderate ? drawModerateFloat(input, 100.0f) : floatOf(drawFloatBits(input));

    ExactFloats first(count, offset), second(count, otherOffset);
    for (size_t i = 0; i < count; ++i) {
        first.setBits(i, bitsOf(values[i]));
        second.setBits(i, bitsOf(values[i]));
    }

    // Failing table allocations: one request (the cache is flushed and the
    // request tried again), or every request from one on (a report).
    if (failure < 16) exactHeapFailOnly(exactHeapRequests() + failure % 4);
    if (failure >= 16 && failure < 24) exactHeapFailFrom(exactHeapRequests() + failure % 4);
    clearReports();
    callTransform(ccs, nullSamps ? nullptr : first.data(), order, flags);
    exactHeapFailOnly(-1);
    exactHeapFailFrom(-1);
    const size_t reports = reportCount();

    const bool release = (flags & KAV_FFT_RELEASE) != 0;
    const bool prepare = (flags & KAV_FFT_PREPARE) != 0;
    if (release) KAV_FUZZ_CHECK(reports == 0, reports);
    if (!release && (order < 0 || order > kavFftMaxOrder)) KAV_FUZZ_CHECK(reports == 1, reports);
    const bool transformed = reports == 0 && !release && !prepare && orderValid;
    if (!transformed) {
        // A report, a release or a preparation: the array is as it was.
        for (size_t i = 0; i < count; ++i) KAV_FUZZ_CHECK(first.bits(i) == bitsOf(values[i]), i);
        if (reports == 0 && !release && !prepare) KAV_FUZZ_CHECK(false, order);  // invalid order unreported
        if (reports == 1 && lastReportStatus() == kavStsBadArg && orderValid && !prepare)
            KAV_FUZZ_CHECK(nullSamps || !oneDirection(flags), flags);
        releaseEverything();
        KAV_FUZZ_CHECK(exactHeapLive() == 0, exactHeapLive());
        return 0;
    }
    KAV_FUZZ_CHECK(!nullSamps && oneDirection(flags), flags);

    // The same input at another offset gives the same bits.
    clearReports();
    callTransform(ccs, second.data(), order, flags);
    KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
    for (size_t i = 0; i < count; ++i) KAV_FUZZ_CHECK(first.bits(i) == second.bits(i), i);

    if (moderate) {
        const size_t n = (size_t)1 << order;
        const bool forward = (flags & KAV_FFT_FORWARD) != 0;
        const double scale = forward || (flags & KAV_FFT_NOSCALE) ? 1.0 : 1.0 / (double)n;
        const int sign = forward ? -1 : +1;
        if (order <= largestDftOrder) {
            const std::vector<double> want =
                ccs ? ccsDft(values, n, sign, scale)
                    : realDft(std::vector<float>(values.begin(), values.begin() + n), sign, scale);
            const size_t written = ccs ? n : count;
            KAV_FUZZ_CHECK(peakRelativeError(first.data(), want.data(), written) <= tolerance, order);
        }
        if (!ccs && order >= 1) {
            // Back through the CCS transform of the other direction: scaled
            // by 1/n on the inverse side, the round trip gives x, or n x
            // with NOSCALE (ignored by a forward transform).
            const int noScale = flags & KAV_FFT_NOSCALE;
            kavsCcsFft(first.data(), order, (forward ? KAV_FFT_INVERSE : KAV_FFT_FORWARD) | noScale);
            KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
            std::vector<double> want(n);
            for (size_t i = 0; i < n; ++i) want[i] = (double)values[i] * (noScale ? (double)n : 1.0);
            KAV_FUZZ_CHECK(peakRelativeError(first.data(), want.data(), n) <= tolerance, order);
        }
    }
    releaseEverything();
    KAV_FUZZ_CHECK(exactHeapLive() == 0, exactHeapLive());
    return 0;
}
