// kavsRealFft and kavsCcsFft: exact small cases, accuracy against a double
// reference for every order up to 20, round trips, alignment, the checks and
// their order, table recovery, calls from several threads, and reports that
// leave no lock of the FFT held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fft/kav_fft_tables.h"
#include "fft_cache_helpers.h"
#include "frame/kav_context.h"
#include "kav.h"
#include "random_floats.h"
#include "raw_heap.h"
#include "recording_handler.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

using Complex = std::complex<double>;
using Transform = void (*)(float*, int, int);

constexpr double floatEpsilon = 5.9604644775390625e-8;  // 2^-24
const double pi = 3.14159265358979323846;

class RealFftTest : public ::testing::Test {
protected:
    void SetUp() override { freeFftCache(); }
    void TearDown() override { freeFftCache(); }
};

size_t lengthOf(int order) { return (size_t)1 << order; }

// Runs a transform on a copy of input placed at a byte offset from 64-byte
// alignment, with guards; returns the whole array afterwards.
std::vector<float> transformed(Transform transform, const std::vector<float>& input, int order, int flags,
                               size_t byteOffset = 0) {
    GuardedFloats buffer(input.size(), byteOffset);
    buffer.fill(input);
    transform(buffer.data(), order, flags);
    EXPECT_TRUE(buffer.guardsIntact()) << "order " << order << " flags " << flags;
    return buffer.values();
}

// In-place radix-2 FFT in double; sign -1 for e^(-2 pi i jk/n). Twiddles are
// evaluated directly for each index, so the reference error (about 1e-16 times
// log n relative to the spectrum) is far below single precision.
void referenceFft(std::vector<Complex>& a, int sign) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    std::vector<Complex> twiddles(n / 2);
    for (size_t k = 0; k < n / 2; ++k) twiddles[k] = std::polar(1.0, sign * 2 * pi * (double)k / (double)n);
    for (size_t length = 2; length <= n; length *= 2) {
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length)
            for (size_t k = 0; k < length / 2; ++k) {
                const Complex t = a[start + k + length / 2] * twiddles[k * stride];
                a[start + k + length / 2] = a[start + k] - t;
                a[start + k] += t;
            }
    }
}

// The n/2 + 1 bins of x in CCS layout (as complex values), unscaled.
std::vector<Complex> referenceRealSpectrum(const std::vector<float>& x, int order, int sign) {
    std::vector<Complex> a(lengthOf(order));
    for (size_t j = 0; j < a.size(); ++j) a[j] = x[j];
    referenceFft(a, sign);
    a.resize(a.size() / 2 + 1);
    return a;
}

// The n real samples of a CCS spectrum (Im X[0], Im X[n/2] taken as 0), unscaled.
std::vector<double> referenceCcsSamples(const std::vector<float>& ccs, int order, int sign) {
    const size_t n = lengthOf(order);
    std::vector<Complex> a(n);
    for (size_t k = 0; k <= n / 2; ++k) {
        const bool realBin = k == 0 || k == n / 2;
        a[k] = Complex(ccs[2 * k], realBin ? 0.0 : ccs[2 * k + 1]);
        if (k > 0 && k < n / 2) a[n - k] = std::conj(a[k]);
    }
    if (n == 1) a[0] = ccs[0];
    referenceFft(a, sign);
    std::vector<double> x(n);
    for (size_t j = 0; j < n; ++j) x[j] = a[j].real();
    return x;
}

double rms(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v * v;
    return std::sqrt(sum / (double)values.size());
}

// Single-precision FFT error grows like log n relative to the RMS of the
// values (about an ulp per stage; the worst bin measured here reaches about
// one 2^-24 per stage). Three per stage, plus three for the split step and
// scaling, leaves room for other data while a misplaced twiddle or a wrong
// sign is off by the order of the RMS itself.
double errorBound(int order, double scale) { return 3.0 * (order + 1) * floatEpsilon * scale; }

struct ExactCase {
    const char* why;
    Transform transform;
    int order;
    int flags;
    std::vector<float> input;
    std::vector<float> expected;
};

TEST_F(RealFftTest, ExactSmallCases) {
    const float nan = floatFromBits(0x7FC01234u);
    // One case per entry, wrapped by hand: clang-format would put every field on a line of its own.
    // clang-format off
    const std::vector<ExactCase> cases = {
        {"order 0 real: [x0, anything] -> [x0, 0]", kavsRealFft, 0, KAV_FFT_FORWARD, {3.5f, nan}, {3.5f, 0.0f}},
        {"order 0 real inverse: no scaling", kavsRealFft, 0, KAV_FFT_INVERSE, {3.5f, 7.0f}, {3.5f, 0.0f}},
        {"order 0 ccs: unchanged", kavsCcsFft, 0, KAV_FFT_INVERSE, {3.5f, nan, 9.0f}, {3.5f, nan, 9.0f}},
        {"order 1 real forward", kavsRealFft, 1, KAV_FFT_FORWARD, {3.0f, 1.5f, nan, nan}, {4.5f, 0.0f, 1.5f, 0.0f}},
        {"order 1 real inverse: times 1/2",
         kavsRealFft, 1, KAV_FFT_INVERSE, {3.0f, 1.5f, nan, nan}, {2.25f, 0.0f, 0.75f, 0.0f}},
        {"order 1 ccs forward: floats 2, 3 kept",
         kavsCcsFft, 1, KAV_FFT_FORWARD, {3.0f, nan, 1.5f, 9.0f}, {4.5f, 1.5f, 1.5f, 9.0f}},
        {"order 1 ccs inverse: times 1/2",
         kavsCcsFft, 1, KAV_FFT_INVERSE, {3.0f, nan, 1.5f, 9.0f}, {2.25f, 0.75f, 1.5f, 9.0f}},
        {"order 2 impulse: every bin 1, middle bin's imaginary part -0.0",
         kavsRealFft, 2, KAV_FFT_FORWARD, {1, 0, 0, 0, nan, nan}, {1, 0, 1, -0.0f, 1, 0}},
        {"order 2 shifted impulse: bins 1, -i, -1",
         kavsRealFft, 2, KAV_FFT_FORWARD, {0, 1, 0, 0, nan, nan}, {1, 0, 0, -1, -1, 0}},
        {"order 2 shifted impulse inverse: bins 1, +i, -1 over 4",
         kavsRealFft, 2, KAV_FFT_INVERSE, {0, 1, 0, 0, nan, nan}, {0.25f, 0, 0, 0.25f, -0.25f, 0}},
        {"order 2 ccs inverse of bins 1, -i, -1: the shifted impulse",
         kavsCcsFft, 2, KAV_FFT_INVERSE, {1, 0, 0, -1, -1, 0}, {0, 1, 0, 0, -1, 0}},
    };
    // clang-format on
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<float> out = transformed(c.transform, c.input, c.order, c.flags);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(floatBits(out[i]), floatBits(c.expected[i])) << "float " << i << ": " << out[i];
    }
}

// Whatever Im X[0] and Im X[n/2] hold, the samples are the same bits.
TEST_F(RealFftTest, CcsIgnoresTheImaginaryPartsOfTheRealBins) {
    for (int order : {1, 2, 3, 4, 7, 12}) {
        const size_t n = lengthOf(order);
        std::vector<float> spectrum = randomFloats(n + 2, 11 + order);
        spectrum[1] = 0.0f;
        spectrum[n + 1] = 0.0f;
        std::vector<float> noisy = spectrum;
        noisy[1] = floatFromBits(0x7FC00001u);
        noisy[n + 1] = -1234.5f;
        for (int flags : {KAV_FFT_FORWARD, KAV_FFT_INVERSE}) {
            std::vector<float> clean = transformed(kavsCcsFft, spectrum, order, flags);
            std::vector<float> dirty = transformed(kavsCcsFft, noisy, order, flags);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(floatBits(clean[i]), floatBits(dirty[i])) << "order " << order << " sample " << i;
        }
    }
}

// Every order 0..20 in both directions of both operations, against the double
// reference; then forward followed by the CCS inverse returns the input. Run
// under both x87 precisions up to order 12 (the split step of order 3 and the
// kernel's x87 paths depend on it), under the default one above.
void checkAccuracy(int order) {
    SCOPED_TRACE("order " + std::to_string(order));
    const size_t n = lengthOf(order);
    const std::vector<float> x = randomFloats(n, 100 + order);
    std::vector<float> input = x;
    input.resize(n + 2, floatFromBits(0x7FC0BEEFu));

    for (int flags : {KAV_FFT_FORWARD, KAV_FFT_INVERSE}) {
        const bool inverse = flags == KAV_FFT_INVERSE;
        const std::vector<float> out = transformed(kavsRealFft, input, order, flags);
        const std::vector<Complex> want = referenceRealSpectrum(x, order, inverse ? 1 : -1);
        const double scale = inverse ? 1.0 / (double)n : 1.0;
        std::vector<double> magnitudes;
        for (const Complex& bin : want) magnitudes.push_back(std::abs(bin) * scale);
        const double bound = errorBound(order, rms(magnitudes) + 1e-30);
        double worst = 0;
        for (size_t k = 0; k <= n / 2; ++k) {
            worst = std::max(worst, std::abs(Complex(out[2 * k], out[2 * k + 1]) - want[k] * scale));
        }
        EXPECT_LE(worst, bound) << (inverse ? "inverse" : "forward") << " real transform";
        EXPECT_EQ(floatBits(out[1]), 0u);
        if (n > 1) {
            EXPECT_EQ(floatBits(out[n + 1]), 0u);
        }
    }

    // CCS transforms of a random Hermitian spectrum (n + 2 floats).
    std::vector<float> spectrum = randomFloats(n + 2, 300 + order);
    for (int flags : {KAV_FFT_FORWARD, KAV_FFT_INVERSE}) {
        const bool inverse = flags == KAV_FFT_INVERSE;
        const std::vector<float> out = transformed(kavsCcsFft, spectrum, order, flags);
        std::vector<double> want = referenceCcsSamples(spectrum, order, inverse ? 1 : -1);
        for (double& v : want) v *= inverse ? 1.0 / (double)n : 1.0;
        const double bound = errorBound(order, rms(want) + 1e-30);
        double worst = 0;
        for (size_t j = 0; j < n; ++j) worst = std::max(worst, std::fabs(out[j] - want[j]));
        EXPECT_LE(worst, bound) << (inverse ? "inverse" : "forward") << " ccs transform";
        if (n > 1) {
            EXPECT_EQ(floatBits(out[n]), floatBits(spectrum[n])) << "float n is kept";
            EXPECT_EQ(floatBits(out[n + 1]), floatBits(spectrum[n + 1])) << "float n + 1 is kept";
        }
    }

    // Round trip.
    std::vector<float> trip = transformed(kavsRealFft, input, order, KAV_FFT_FORWARD);
    trip = transformed(kavsCcsFft, trip, order, KAV_FFT_INVERSE);
    std::vector<double> original(x.begin(), x.end());
    const double bound = errorBound(order, rms(original));
    double worst = 0;
    for (size_t j = 0; j < n; ++j) worst = std::max(worst, std::fabs((double)trip[j] - x[j]));
    EXPECT_LE(worst, bound) << "forward then inverse";
}

TEST_F(RealFftTest, EveryOrderMatchesTheReferenceAndRoundTrips) {
    for (int order = 0; order <= 20; ++order) {
        if (order <= 12) {
            forEachX87Precision([&](uint16_t word) {
                SCOPED_TRACE("x87 control word " + std::to_string(word));
                freeFftCache();  // tables built under this precision
                checkAccuracy(order);
            });
        } else {
            checkAccuracy(order);
        }
    }
}

// The same x87 precision gives the same bits on every call.
TEST_F(RealFftTest, ResultsAreDeterministicUnderEachPrecision) {
    forEachX87Precision([](uint16_t word) {
        SCOPED_TRACE("x87 control word " + std::to_string(word));
        for (int order : {3, 8, 15}) {
            std::vector<float> input = randomFloats(lengthOf(order) + 2, 7);
            const std::vector<float> first = transformed(kavsRealFft, input, order, KAV_FFT_FORWARD);
            freeFftCache();
            const std::vector<float> second = transformed(kavsRealFft, input, order, KAV_FFT_FORWARD);
            for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(floatBits(first[i]), floatBits(second[i])) << i;
        }
    });
}

// The inverse without scaling is n times the scaled one: the CCS inverse of the
// forward spectrum gives n·x.
TEST_F(RealFftTest, NoScaleGivesNTimesTheInput) {
    for (int order : {1, 2, 3, 5, 10, 11, 14}) {
        SCOPED_TRACE("order " + std::to_string(order));
        const size_t n = lengthOf(order);
        std::vector<float> input = randomFloats(n + 2, 50 + order);
        std::vector<float> spectrum = transformed(kavsRealFft, input, order, KAV_FFT_FORWARD);
        const std::vector<float> unscaled =
            transformed(kavsCcsFft, spectrum, order, KAV_FFT_INVERSE | KAV_FFT_NOSCALE);
        const std::vector<float> scaled = transformed(kavsCcsFft, spectrum, order, KAV_FFT_INVERSE);
        std::vector<double> original(input.begin(), input.begin() + n);
        const double bound = errorBound(order, (double)n * rms(original));
        for (size_t j = 0; j < n; ++j) {
            ASSERT_NEAR(unscaled[j], (double)n * input[j], bound) << j;
            // Scaling by a power of two is exact: the two inverses differ by n exactly.
            ASSERT_EQ(floatBits(scaled[j]), floatBits(unscaled[j] / (float)n)) << j;
        }
        // The same for the real inverse transform.
        const std::vector<float> realUnscaled =
            transformed(kavsRealFft, input, order, KAV_FFT_INVERSE | KAV_FFT_NOSCALE);
        const std::vector<float> realScaled = transformed(kavsRealFft, input, order, KAV_FFT_INVERSE);
        for (size_t i = 0; i < n + 2; ++i)
            ASSERT_EQ(floatBits(realScaled[i]), floatBits(realUnscaled[i] / (float)n)) << i;
    }
}

// Arrays 4, 8 and 12 bytes off 16-byte alignment give the aligned bits, on
// both sides of the 1024- and 16384-sample limits of the complex kernel.
TEST_F(RealFftTest, MisalignedArraysGiveIdenticalBits) {
    for (int order : {0, 1, 2, 3, 4, 5, 8, 11, 12, 15, 16}) {
        const std::vector<float> input = randomFloats(lengthOf(order) + 2, 900 + order);
        for (Transform transform : {kavsRealFft, kavsCcsFft}) {
            for (int flags : {KAV_FFT_FORWARD, KAV_FFT_INVERSE}) {
                const std::vector<float> aligned = transformed(transform, input, order, flags, 0);
                for (size_t offset : {4u, 8u, 12u}) {
                    const std::vector<float> shifted = transformed(transform, input, order, flags, offset);
                    for (size_t i = 0; i < aligned.size(); ++i)
                        ASSERT_EQ(floatBits(aligned[i]), floatBits(shifted[i]))
                            << "order " << order << " flags " << flags << " offset " << offset << " float " << i;
                }
            }
        }
    }
}

TEST_F(RealFftTest, PrepareBuildsTablesWithoutLookingAtTheArray) {
    RecordingErrors errors;
    kavsRealFft(nullptr, 12, KAV_FFT_PREPARE);
    kavsCcsFft(nullptr, 9, KAV_FFT_PREPARE | KAV_FFT_FORWARD | KAV_FFT_INVERSE);
    kavsRealFft(nullptr, 1, KAV_FFT_PREPARE);  // no tables below order 2, no report either
    EXPECT_TRUE(errors.reports().empty());
    EXPECT_NE(fftCache().passTwiddles[11], nullptr);
    EXPECT_NE(fftCache().kernelTwiddles[10], nullptr);
    EXPECT_NE(fftCache().bitReversal[11], nullptr);
    EXPECT_NE(fftCache().realSplit[12], nullptr);
    EXPECT_NE(fftCache().kernelTwiddles[8], nullptr);
    EXPECT_NE(fftCache().bitReversal[8], nullptr);
    EXPECT_NE(fftCache().ccsSplit[9], nullptr);
    EXPECT_EQ(fftCache().realSplit[9], nullptr);
    EXPECT_GE(fftCache().workCapacity, 16384);
}

TEST_F(RealFftTest, ReleaseFreesTheTablesOfItsOrderAndIsNeverRejected) {
    RecordingErrors errors;
    kavsRealFft(nullptr, 12, KAV_FFT_PREPARE);
    kavsCcsFft(nullptr, 12, KAV_FFT_PREPARE);
    kavsCcsFft(nullptr, 6, KAV_FFT_PREPARE);
    ASSERT_EQ(filledSlots(), 8);

    // Order 40, a null array and contradictory flags: only the work buffer goes.
    kavsRealFft(nullptr, 40, KAV_FFT_RELEASE | KAV_FFT_FORWARD | KAV_FFT_INVERSE);
    EXPECT_TRUE(errors.reports().empty());
    EXPECT_EQ(fftCache().workBuffer, nullptr);
    EXPECT_EQ(fftCache().workCapacity, 0);
    EXPECT_EQ(filledSlots(), 8);

    kavsCcsFft(nullptr, -3, KAV_FFT_RELEASE);
    EXPECT_EQ(filledSlots(), 8);

    // kavsRealFft's release keeps the CCS split table of the same order.
    kavsRealFft(nullptr, 12, KAV_FFT_RELEASE);
    EXPECT_EQ(fftCache().realSplit[12], nullptr);
    EXPECT_EQ(fftCache().passTwiddles[11], nullptr);
    EXPECT_EQ(fftCache().kernelTwiddles[10], nullptr) << "above complex order 10 the kernel table goes too";
    EXPECT_EQ(fftCache().bitReversal[11], nullptr);
    EXPECT_NE(fftCache().ccsSplit[12], nullptr);
    kavsCcsFft(nullptr, 6, KAV_FFT_RELEASE);
    EXPECT_EQ(fftCache().ccsSplit[6], nullptr);
    EXPECT_EQ(fftCache().kernelTwiddles[5], nullptr);
    EXPECT_EQ(fftCache().bitReversal[5], nullptr);
    EXPECT_EQ(filledSlots(), 1);
    EXPECT_TRUE(errors.reports().empty());

    // A transform after a release rebuilds what it needs.
    const std::vector<float> input = randomFloats(64 + 2, 5);
    const std::vector<float> before = transformed(kavsRealFft, input, 6, KAV_FFT_FORWARD);
    kavsRealFft(nullptr, 6, KAV_FFT_RELEASE);
    const std::vector<float> after = transformed(kavsRealFft, input, 6, KAV_FFT_FORWARD);
    for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(floatBits(before[i]), floatBits(after[i])) << i;
}

struct CheckCase {
    const char* why;
    int order;
    bool nullArray;
    int flags;
    const char* message;  // null: no report
    bool tablesBuilt;
};

// Every check, in order, for both operations: the first failure is the only
// report, nothing of samps is touched, and the checks after the table set-up
// leave the order's tables built.
TEST_F(RealFftTest, ChecksReportInTheirOrder) {
    const std::vector<CheckCase> cases = {
        {"negative order before anything else", -1, true, 3, "order<0", false},
        {"order above 31", 32, true, 3, "order>31", false},
        {"null array after the tables", 6, true, 3, "samps==0", true},
        {"both directions", 6, false, 3, "(flags & 1) && (flags & 2)", true},
        {"both directions with noscale", 7, false, 3 | KAV_FFT_NOSCALE, "(flags & 1) && (flags & 2)", true},
        {"no direction", 6, false, KAV_FFT_NOSCALE, "(flags & 1)==0 && (flags & 2)==0", true},
        {"no direction, order 0", 0, false, 0, "(flags & 1)==0 && (flags & 2)==0", false},
        {"null array, order 1", 1, true, 1, "samps==0", false},
        {"prepare skips the later checks", 6, true, KAV_FFT_PREPARE, nullptr, true},
        {"bits above the five flags are ignored", 6, false, 1 | 0x100, nullptr, true},
    };
    const std::vector<std::pair<Transform, std::string>> operations = {{kavsRealFft, "kavsRealFft"},
                                                                       {kavsCcsFft, "kavsCcsFft"}};
    for (const auto& operation : operations) {
        for (const CheckCase& c : cases) {
            SCOPED_TRACE(operation.second + ": " + c.why);
            freeFftCache();
            const std::vector<float> input = randomFloats(lengthOf(c.order > 0 && c.order < 20 ? c.order : 0) + 2, 3);
            GuardedFloats buffer(input.size());
            buffer.fill(input);
            std::vector<Report> reports;
            {
                RecordingErrors errors;
                operation.first(c.nullArray ? nullptr : buffer.data(), c.order, c.flags);
                reports = errors.reports();
            }
            if (c.message) {
                EXPECT_EQ(reports, (std::vector<Report>{{kavStsBadArg, operation.second, c.message}}));
                for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(buffer.bits(i), floatBits(input[i])) << i;
            } else {
                EXPECT_TRUE(reports.empty());
            }
            EXPECT_TRUE(buffer.guardsIntact());
            EXPECT_EQ(filledSlots() > 0, c.tablesBuilt);
        }
    }
}

// The first table allocation fails: the other two tables are still requested,
// the whole cache is flushed once (a table of another order goes too), and the
// retry succeeds with the same result as an undisturbed call.
TEST_F(RealFftTest, FailedTableAllocationFlushesTheCacheOnceAndRetries) {
    const std::vector<float> input = randomFloats(64 + 2, 21);
    const std::vector<float> want = transformed(kavsRealFft, input, 6, KAV_FFT_FORWARD);
    freeFftCache();
    ScopedTableHeap scoped;
    ASSERT_NE(kavFftCcsTable(9), nullptr);  // an unrelated table, to see the flush
    const long first = scoped.heap.requests();
    scoped.heap.failOnly(first);  // the block of the order-5 twiddles
    RecordingErrors errors;
    const std::vector<float> got = transformed(kavsRealFft, input, 6, KAV_FFT_FORWARD);
    EXPECT_TRUE(errors.reports().empty());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(floatBits(got[i]), floatBits(want[i])) << i;
    EXPECT_EQ(fftCache().ccsSplit[9], nullptr) << "the flush emptied every order";
    // Failed twiddles (1), split table and schedule (2 + 1), the retry of all
    // three (2 + 2 + 1) and the work buffer (1).
    EXPECT_EQ(scoped.heap.requests() - first, 10);
    EXPECT_EQ(scoped.heap.live(), 4) << "three tables and the work buffer";
}

TEST_F(RealFftTest, TablesThatCannotBeAllocatedEndInNoMemory) {
    for (Transform transform : {kavsRealFft, kavsCcsFft}) {
        for (int order : {2, 12, 31}) {
            SCOPED_TRACE("order " + std::to_string(order));
            ScopedTableHeap scoped;
            scoped.heap.failFrom(0);
            RecordingErrors errors;
            float samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            transform(samples, order, KAV_FFT_FORWARD);
            const std::string name = transform == kavsRealFft ? "kavsRealFft" : "kavsCcsFft";
            EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsNoMem, name, "No working Twd memory"}}));
            EXPECT_EQ(samples[0], 1.0f);
            EXPECT_EQ(scoped.heap.live(), 0);
            EXPECT_EQ(filledSlots(), 0);
        }
    }
}

// The tables exist but the work buffer cannot be allocated: reported at
// once, without flushing the cache.
TEST_F(RealFftTest, MissingWorkBufferIsReportedWithoutAFlush) {
    ScopedTableHeap scoped;
    ASSERT_NE(kavFftTwiddles(7), nullptr);
    ASSERT_NE(kavFftBitRevTable(7), nullptr);
    ASSERT_NE(kavFftRealTable(8), nullptr);
    ASSERT_NE(kavFftRealTable(3), nullptr);
    scoped.heap.failFrom(scoped.heap.requests());
    RecordingErrors errors;
    kavsRealFft(nullptr, 8, KAV_FFT_PREPARE);
    EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsNoMem, "kavsRealFft", "No working Twd memory"}}));
    EXPECT_EQ(filledSlots(), 4);
    EXPECT_EQ(fftCache().workBuffer, nullptr);
}

// Threads running transforms of different orders at once, with prepares and
// releases among them, give the bits of the same transforms run one by one.
TEST_F(RealFftTest, ConcurrentCallsGiveTheSerialResults) {
    const std::vector<int> orders = {3, 7, 10, 12, 13, 16};
    std::vector<std::vector<float>> inputs, expected;
    for (int order : orders) {
        inputs.push_back(randomFloats(lengthOf(order) + 2, 40 + order));
        std::vector<float> spectrum = transformed(kavsRealFft, inputs.back(), order, KAV_FFT_FORWARD);
        expected.push_back(transformed(kavsCcsFft, spectrum, order, KAV_FFT_INVERSE));
    }
    freeFftCache();
    constexpr int rounds = 20;
    std::vector<int> mismatches(orders.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < orders.size(); ++t) {
        threads.emplace_back([&, t] {
            const int order = orders[t];
            for (int round = 0; round < rounds; ++round) {
                std::vector<float> data = inputs[t];
                kavsRealFft(data.data(), order, KAV_FFT_FORWARD);
                kavsCcsFft(data.data(), order, KAV_FFT_INVERSE);
                for (size_t i = 0; i < lengthOf(order); ++i)
                    mismatches[t] += floatBits(data[i]) != floatBits(expected[t][i]);
                if (round % 5 == 4) kavsRealFft(nullptr, order, KAV_FFT_RELEASE);
                if (round % 7 == 3) kavsCcsFft(nullptr, order + 1, KAV_FFT_PREPARE);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < orders.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "order " << orders[t];
}

TEST(RealFftDeathTest, AFailedCheckEndsTheProcessSilently) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    float samples[4] = {};
    EXPECT_EXIT(kavsRealFft(samples, 2, KAV_FFT_FORWARD | KAV_FFT_INVERSE), ::testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(kavsCcsFft(nullptr, 40, KAV_FFT_FORWARD), ::testing::ExitedWithCode(1), "^$");
}

// Many threads at once, with prepares and releases among them.
constexpr int maxStressOrder = 16;

struct Operation {
    Transform transform;
    int flags;
};

const Operation operations[] = {
    {kavsRealFft, KAV_FFT_FORWARD},
    {kavsRealFft, KAV_FFT_INVERSE},
    {kavsCcsFft, KAV_FFT_FORWARD},
    {kavsCcsFft, KAV_FFT_INVERSE},
};
constexpr int operationCount = sizeof operations / sizeof operations[0];

size_t floatsOf(int order) { return ((size_t)1 << order) + 2; }

// What one worker saw: transforms whose bits differ from the single-thread
// result, and arrays whose guards were written.
struct WorkerTally {
    int transforms = 0;
    int mismatches = 0;
    int guardsHit = 0;
    std::string firstMismatch;  // which transform, and its first differing float
};

// Eight threads transform random orders 0..16 with every operation and
// direction, 16-byte aligned and 4, 8 or 12 bytes off, each on arrays of its
// own, while a ninth prepares and releases random orders (and the work
// buffer): each result has the bits of the same transform run alone, and a
// release never frees a table under a running transform (AddressSanitizer
// sees that in the sanitizer build, ThreadSanitizer any unordered access).
void checkConcurrentTransforms() {
    const uint16_t controlWord = readX87ControlWord();  // tables and passes depend on it
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<std::vector<float>>> expected(maxStressOrder + 1);
    for (int order = 0; order <= maxStressOrder; ++order) {
        inputs.push_back(randomFloats(floatsOf(order), 700 + order));
        for (const Operation& operation : operations)
            expected[order].push_back(transformed(operation.transform, inputs[order], order, operation.flags));
    }
    freeFftCache();

    constexpr int workers = 8, transformsPerWorker = 400;
    std::vector<WorkerTally> tallies(workers);
    std::vector<std::thread> threads;
    // The workers start once the manager has made its first call, so that
    // its calls overlap the transforms however the threads are scheduled
    // (under valgrind, which runs one thread at a time, the workers could
    // otherwise all finish before the manager first runs).
    std::atomic<bool> managerStarted{false};
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            while (!managerStarted.load()) std::this_thread::yield();
            writeX87ControlWord(controlWord);
            std::mt19937 generator(31 + w);
            WorkerTally& tally = tallies[w];
            for (int i = 0; i < transformsPerWorker; ++i) {
                const int order = (int)(generator() % (maxStressOrder + 1));
                const int which = (int)(generator() % operationCount);
                const size_t byteOffset = 4 * (generator() % 4);
                GuardedFloats buffer(floatsOf(order), byteOffset);
                buffer.fill(inputs[order]);
                operations[which].transform(buffer.data(), order, operations[which].flags);
                const std::vector<float>& want = expected[order][which];
                size_t differing = 0;
                while (differing < want.size() && buffer.bits(differing) == floatBits(want[differing])) ++differing;
                const bool same = differing == want.size();
                if (!same && tally.firstMismatch.empty())
                    tally.firstMismatch = "order " + std::to_string(order) + ", operation " + std::to_string(which) +
                                          ", byte offset " + std::to_string(byteOffset) + ", float " +
                                          std::to_string(differing) + " of " + std::to_string(want.size());
                tally.transforms += 1;
                tally.mismatches += !same;
                tally.guardsHit += !buffer.guardsIntact();
            }
        });
    }
    bool workersDone = false;
    std::mutex doneMutex;
    int tableCalls = 0;
    std::thread manager([&] {
        writeX87ControlWord(controlWord);
        std::mt19937 generator(5);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(doneMutex);
                if (workersDone) return;
            }
            const int order = (int)(generator() % (maxStressOrder + 1));
            const Transform transform = generator() % 2 ? kavsRealFft : kavsCcsFft;
            const uint32_t what = generator() % 8;
            if (what < 3)
                transform(nullptr, order, KAV_FFT_PREPARE);
            else if (what < 7)
                transform(nullptr, order, KAV_FFT_RELEASE);
            else
                transform(nullptr, 40, KAV_FFT_RELEASE);  // the work buffer only
            ++tableCalls;
            managerStarted.store(true);
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) thread.join();
    {
        std::lock_guard<std::mutex> lock(doneMutex);
        workersDone = true;
    }
    manager.join();

    for (int w = 0; w < workers; ++w) {
        EXPECT_EQ(tallies[w].transforms, transformsPerWorker);
        EXPECT_EQ(tallies[w].mismatches, 0) << "worker " << w << ", first: " << tallies[w].firstMismatch;
        EXPECT_EQ(tallies[w].guardsHit, 0) << "worker " << w;
    }
    EXPECT_GT(tableCalls, 0);
}

TEST_F(RealFftTest, ConcurrentTransformsWithPrepareAndReleaseGiveTheSingleThreadBits) { checkConcurrentTransforms(); }

// The same once every own reader slot is taken (by threads that have ended):
// the transforms of new threads then announce themselves in the shared slots.
TEST_F(RealFftTest, ConcurrentTransformsOnSharedReaderSlotsGiveTheSingleThreadBits) {
    for (int i = 0; i < kavFftOwnSlotCount; ++i) {
        std::thread([] {
            float samples[6] = {1, 2, 3, 4};
            kavsRealFft(samples, 2, KAV_FFT_FORWARD);
        }).join();
    }
    for (int i = 0; i < kavFftOwnSlotCount; ++i) ASSERT_EQ(kavFftReaderSlots[i].owned.load(), 1u) << "slot " << i;
    checkConcurrentTransforms();
}

void releaseAtExit() { kavsRealFft(nullptr, 5, KAV_FFT_RELEASE); }

// In a death-test child: a watchdog that ends a hung child with status 2, and
// the exit handler.
void armExitHandler() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::_Exit(2);
    }).detach();
    std::atexit(releaseAtExit);
}

// A failed check ends the process through exit(1); an exit handler that
// releases tables then runs to its end, since no lock of the FFT is held
// across a report: after the table set-up (samps null) and from inside it (no
// memory for the tables).
TEST(RealFftDeathTest, ExitHandlerReleasingTablesAfterAFailedCheckLetsTheProcessEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            armExitHandler();
            kavsRealFft(nullptr, 5, KAV_FFT_FORWARD);
        },
        ::testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(
        {
            armExitHandler();
            ScopedRawHeap heap;
            heap.failFrom(0);
            float samples[34] = {};
            kavsCcsFft(samples, 5, KAV_FFT_INVERSE);
        },
        ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
