// The complex FFT engine: bit reversal, the radix-4 kernel, the radix-2 passes
// and the core transform that strings them together.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_passes_seam.h"
#include "fft/kav_fft_sizes.h"
#include "fft/kav_fft_tables.h"
#include "random_floats.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

using Complex = std::complex<double>;

constexpr double floatEpsilon = 5.9604644775390625e-8;  // 2^-24, half an ulp of 1
constexpr int maxOrder = 17;

class FftKernelTest : public ::testing::Test {
protected:
    void TearDown() override {
        kavFftFreeAll();
        kavFftFreeWorkBuffer();
    }
};

uint32_t reverseBits(uint32_t value, int bits) {
    uint32_t reversed = 0;
    for (int b = 0; b < bits; ++b) reversed |= ((value >> b) & 1u) << (bits - 1 - b);
    return reversed;
}

// n complex samples, both parts in [-1, 1).
std::vector<float> randomSamples(int32_t n, uint32_t streamKey) { return randomFloats(2 * (size_t)n, streamKey); }

// X[k] = sum_j x[j]·e^(-+2 pi i jk/N) by a radix-2 FFT in double, with every
// root of unity evaluated directly in long double: its error stays near 1e-16
// times log N, far below single-precision rounding.
std::vector<Complex> referenceDft(const std::vector<Complex>& x, int direction) {
    const size_t n = x.size();
    int order = 0;
    while (((size_t)1 << order) < n) ++order;
    const long double sign = direction > 0 ? -1.0L : 1.0L;
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<Complex> root(n / 2 + 1);
    for (size_t k = 0; k < root.size(); ++k) {
        const long double angle = sign * 2 * pi * (long double)k / (long double)n;
        root[k] = Complex((double)cosl(angle), (double)sinl(angle));
    }
    std::vector<Complex> out(n);
    for (size_t j = 0; j < n; ++j) out[reverseBits((uint32_t)j, order)] = x[j];
    for (size_t half = 1; half < n; half *= 2) {
        const size_t stride = n / (2 * half);
        for (size_t start = 0; start < n; start += 2 * half) {
            for (size_t k = 0; k < half; ++k) {
                const Complex t = root[k * stride] * out[start + k + half];
                out[start + k + half] = out[start + k] - t;
                out[start + k] += t;
            }
        }
    }
    return out;
}

std::vector<Complex> toComplex(const std::vector<float>& interleaved) {
    std::vector<Complex> out(interleaved.size() / 2);
    for (size_t k = 0; k < out.size(); ++k) out[k] = Complex(interleaved[2 * k], interleaved[2 * k + 1]);
    return out;
}

// Bit reversal and core transform of natural-order samples, the way the real
// transforms call them, in a guarded array at the given byte offset from a
// 64-byte boundary. Returns the transformed floats.
std::vector<float> transform(const std::vector<float>& samples, int order, int32_t direction, size_t byteOffset = 0) {
    const int32_t n = 1 << order;
    const int32_t* schedule = kavFftBitRevTable(order);
    const float* twiddles = kavFftTwiddles(order);
    EXPECT_NE(schedule, nullptr);
    EXPECT_NE(twiddles, nullptr);
    GuardedFloats buffer(2 * (size_t)n, byteOffset);
    buffer.fill(samples);
    KavCplxFloat* data = reinterpret_cast<KavCplxFloat*>(buffer.data());
    const bool heldNaN = kavcBitReverse(data, n, schedule);
    const float* blockTwiddles = order > kavFftKernelOrder ? kavFftTwiddles(kavFftKernelOrder) : nullptr;
    kavcFftCore(data, order, direction, twiddles, blockTwiddles, heldNaN);
    EXPECT_TRUE(buffer.guardsIntact()) << "order " << order << " offset " << byteOffset;
    return buffer.values();
}

// Largest error of any bin, in units of eps·rms(reference): single-precision
// FFT errors grow like log N relative to the size of the spectrum.
double scaledError(const std::vector<float>& result, const std::vector<Complex>& reference) {
    double energy = 0, worst = 0;
    for (size_t k = 0; k < reference.size(); ++k) {
        energy += std::norm(reference[k]);
        worst = std::max(worst, std::abs(Complex(result[2 * k], result[2 * k + 1]) - reference[k]));
    }
    const double rms = std::sqrt(energy / (double)reference.size());
    return worst / (floatEpsilon * rms);
}

// Bound on scaledError for order m. Measured worst cases stay below
// 1.0·(m + 1) for uniformly random data; the bound leaves a factor of three.
double errorBound(int order) { return 3.0 * (order + 1); }

TEST_F(FftKernelTest, TinyTransformsGiveTheirExactValues) {
    struct Case {
        int order;
        int32_t direction;
        std::vector<float> input;  // array order, as the core transform receives it
        std::vector<float> expected;
        const char* why;
    };
    const std::vector<Case> cases = {
        {0, 1, {1.5f, -2.25f}, {1.5f, -2.25f}, "N = 1 leaves the sample"},
        {0, -1, {1.5f, -2.25f}, {1.5f, -2.25f}, "N = 1 leaves the sample"},
        {1, 1, {1.5f, -2.0f, 0.25f, 4.0f}, {1.75f, 2.0f, 1.25f, -6.0f}, "N = 2: sum and difference"},
        {1, -1, {1.5f, -2.0f, 0.25f, 4.0f}, {1.75f, 2.0f, 1.25f, -6.0f}, "N = 2: same in both directions"},
        {2, 1, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 1, 0, 1, 0}, "impulse at 0: four ones"},
        {2, 1, {0, 0, 1, 0, 0, 0, 0, 0}, {1, 0, -1, 0, 1, 0, -1, 0}, "array index 1 is natural index 2"},
        {2, 1, {0, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, -1, -1, 0, 0, 1}, "natural index 1 forward: 1, -i, -1, i"},
        {2, -1, {0, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 1, -1, 0, 0, -1}, "natural index 1 inverse: 1, i, -1, -i"},
        {2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {16, 20, -4, 0, -8, -8, 0, -4}, "general data forward"},
        {2, -1, {1, 2, 3, 4, 5, 6, 7, 8}, {16, 20, 0, -4, -8, -8, -4, 0}, "general data inverse"},
    };
    for (const Case& c : cases) {
        GuardedFloats buffer(c.input.size());
        buffer.fill(c.input);
        kavcFftCore(reinterpret_cast<KavCplxFloat*>(buffer.data()), c.order, c.direction,
                    kavFftTwiddles(c.order), nullptr, false);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(buffer.get(i), c.expected[i]) << c.why << ", float " << i;
        EXPECT_TRUE(buffer.guardsIntact()) << c.why;
    }
}

// An impulse at natural index 1 transforms to e^(-+2 pi i k/8); the odd bins
// carry the kernel's constant c8 = 0x3F3504F4 itself, with the signs of the
// eighth roots of unity.
TEST_F(FftKernelTest, EightPointImpulseUsesTheConstantC8Exactly) {
    const uint32_t c8 = 0x3F3504F4u, minusC8 = 0xBF3504F4u;
    for (int32_t direction : {1, -1}) {
        std::vector<float> impulse(16, 0.0f);
        impulse[2] = 1.0f;
        const std::vector<float> out = transform(impulse, 3, direction);
        const uint32_t imSign = direction > 0 ? 0x80000000u : 0u;  // sign of Im X1
        EXPECT_EQ(floatBits(out[2]), c8);
        EXPECT_EQ(floatBits(out[3]), c8 | imSign);
        EXPECT_EQ(floatBits(out[6]), minusC8);
        EXPECT_EQ(floatBits(out[7]), c8 | imSign);
        EXPECT_EQ(floatBits(out[10]), minusC8);
        EXPECT_EQ(floatBits(out[11]), c8 ^ imSign ^ 0x80000000u);
        EXPECT_EQ(floatBits(out[14]), c8);
        EXPECT_EQ(floatBits(out[15]), c8 ^ imSign ^ 0x80000000u);
        const float s = direction > 0 ? -1.0f : 1.0f;
        const std::vector<float> evenBins = {1, 0, 0, s, -1, 0, 0, -s};  // X0, X2, X4, X6
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(out[4 * k], evenBins[2 * k]) << "X" << 2 * k;
            EXPECT_EQ(out[4 * k + 1], evenBins[2 * k + 1]) << "X" << 2 * k;
        }
    }
}

// Every order, both directions, against the reference; then the forward result
// transformed back must give N times the input. Orders 11 to 17 cover one to
// four passes inside a chunk, two and more chunks with the supplement twiddles,
// and the passes above the chunks.
TEST_F(FftKernelTest, EveryOrderMatchesTheReferenceAndRoundTripsToNTimesTheInput) {
    for (int order = 0; order <= maxOrder; ++order) {
        const int32_t n = 1 << order;
        const std::vector<float> x = randomSamples(n, 1000u + (uint32_t)order);
        const std::vector<Complex> input = toComplex(x);
        std::vector<float> forward;
        for (int32_t direction : {1, -1}) {
            const std::vector<float> out = transform(x, order, direction);
            EXPECT_LE(scaledError(out, referenceDft(input, direction)), errorBound(order))
                << "order " << order << " direction " << direction;
            if (direction > 0) forward = out;
        }
        const std::vector<float> back = transform(forward, order, -1);
        std::vector<Complex> scaled(input.size());
        for (size_t j = 0; j < input.size(); ++j) scaled[j] = input[j] * (double)n;
        EXPECT_LE(scaledError(back, scaled), 2 * errorBound(order)) << "round trip, order " << order;
    }
}

// Unaligned arrays go through the work buffer (and, when only 4-aligned,
// through the 32-bit exchanges of the bit reversal), which must not change a
// bit. Orders on both sides of the 1024-point kernel limit and of the chunk.
TEST_F(FftKernelTest, UnalignedDataGivesTheAlignedResultBitForBit) {
    for (int order : {3, 4, 5, 10, 11, 14, 15, 16}) {
        const std::vector<float> x = randomSamples(1 << order, 77u + (uint32_t)order);
        for (int32_t direction : {1, -1}) {
            const std::vector<float> aligned = transform(x, order, direction, 0);
            for (size_t offset : {4u, 8u, 12u}) {
                const std::vector<float> shifted = transform(x, order, direction, offset);
                size_t mismatches = 0;
                for (size_t i = 0; i < aligned.size(); ++i)
                    mismatches += floatBits(aligned[i]) != floatBits(shifted[i]);
                EXPECT_EQ(mismatches, 0u) << "order " << order << " direction " << direction << " offset " << offset;
            }
        }
    }
}

// The permutation moves bit patterns, not values: quiet and signalling NaN
// payloads, negative zeros and denormals all arrive unchanged, and at an
// address that is only 4-byte aligned too. From order 13 on it visits tile
// pairs instead of the schedule (odd and even counts of middle bits, up to
// arrays far beyond L2).
TEST_F(FftKernelTest, BitReversalMatchesDirectIndexReversal) {
    for (int order = 0; order <= 20; ++order) {
        const int32_t n = 1 << order;
        const int32_t* schedule = kavFftBitRevTable(order);
        ASSERT_NE(schedule, nullptr);
        for (size_t offset : {0u, 4u, 8u}) {
            GuardedFloats buffer(2 * (size_t)n, offset);
            for (int32_t j = 0; j < 2 * n; ++j) buffer.set(j, floatFromBits(0x7F800001u + (uint32_t)j * 0x9E37u));
            kavcBitReverse(reinterpret_cast<KavCplxFloat*>(buffer.data()), n, schedule);
            size_t misplaced = 0;
            for (int32_t j = 0; j < n; ++j) {
                const uint32_t from = reverseBits((uint32_t)j, order);
                misplaced += buffer.bits(2 * from) != 0x7F800001u + (uint32_t)(2 * j) * 0x9E37u;
                misplaced += buffer.bits(2 * from + 1) != 0x7F800001u + (uint32_t)(2 * j + 1) * 0x9E37u;
            }
            EXPECT_EQ(misplaced, 0u) << "order " << order << " offset " << offset;
            EXPECT_TRUE(buffer.guardsIntact()) << "order " << order << " offset " << offset;
        }
    }
}

// The permutation also tells whether a float it moved is a NaN: one NaN of
// any payload and sign, at any position (both halves of the array, either
// part of a sample, self-reversed units included) and at any alignment, in
// the schedule order and the tiled order (order 13 up); infinities and the
// largest floats are not NaNs.
TEST_F(FftKernelTest, BitReversalTellsWhetherTheSamplesHoldANaN) {
    const uint32_t nans[] = {0x7F800001u, 0x7FFFFFFFu, 0xFFC00000u, 0xFFC12345u};
    const uint32_t notNaNs[] = {0x7F800000u, 0xFF800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x80000000u, 0x00000001u};
    for (int order : {2, 3, 6, 13, 14, 15}) {
        const int32_t n = 1 << order;
        const int32_t* schedule = kavFftBitRevTable(order);
        ASSERT_NE(schedule, nullptr);
        std::vector<float> x = randomSamples(n, 40u + (uint32_t)order);
        for (size_t i = 0; i < x.size(); i += 3) x[i] = floatFromBits(notNaNs[i % 6]);
        const int32_t step = order <= 6 ? 1 : 2 * n / 61 + 1;  // every float, or 61 spread over the array
        for (size_t offset : {0u, 4u, 8u}) {
            GuardedFloats buffer(2 * (size_t)n, offset);
            buffer.fill(x);
            EXPECT_FALSE(kavcBitReverse(reinterpret_cast<KavCplxFloat*>(buffer.data()), n, schedule))
                << "order " << order << " offset " << offset;
            for (int32_t at = 0; at < 2 * n; at += step) {
                std::vector<float> y = x;
                y[(size_t)at] = floatFromBits(nans[at % 4]);
                buffer.fill(y);
                EXPECT_TRUE(kavcBitReverse(reinterpret_cast<KavCplxFloat*>(buffer.data()), n, schedule))
                    << "order " << order << " offset " << offset << " NaN at float " << at;
            }
            EXPECT_TRUE(buffer.guardsIntact());
        }
    }
}

// The tile pairs of long arrays note a NaN wherever it sits: every float of
// the self-paired tiles (middle 0 and all ones), of two pairs of distinct
// tiles (middles 1 and 3 with their partners) in both halves, at each
// alignment. The permutation is its own inverse, so a second call puts the
// NaN back and the next position starts from the NaN-free array again.
TEST_F(FftKernelTest, TiledBitReversalNotesANaNInEveryTilePosition) {
    const uint32_t nans[] = {0x7F800001u, 0x7FFFFFFFu, 0xFFC00000u, 0xFF800001u, 0x7FC12345u};
    for (int order : {13, 14}) {
        const int32_t n = 1 << order;
        const int unitBits = order - 2, middleBits = unitBits - 4;
        const int32_t* schedule = kavFftBitRevTable(order);
        ASSERT_NE(schedule, nullptr);
        const uint32_t allOnes = (1u << middleBits) - 1;
        const uint32_t middles[] = {0u, allOnes, 1u, reverseBits(1u, middleBits), 3u, reverseBits(3u, middleBits)};
        std::vector<float> x = randomSamples(n, 90u + (uint32_t)order);
        x[5] = floatFromBits(0x7F800000u);  // infinities and the largest floats are not NaNs
        x[(size_t)n + 6] = floatFromBits(0xFF7FFFFFu);
        for (size_t offset : {0u, 4u, 8u}) {
            GuardedFloats buffer(2 * (size_t)n, offset);
            buffer.fill(x);
            KavCplxFloat* data = reinterpret_cast<KavCplxFloat*>(buffer.data());
            EXPECT_FALSE(kavcBitReverse(data, n, schedule)) << "order " << order << " offset " << offset;
            EXPECT_FALSE(kavcBitReverse(data, n, schedule)) << "order " << order << " offset " << offset;
            size_t missed = 0, placed = 0;
            for (uint32_t b : middles) {
                for (uint32_t a = 0; a < 4; ++a) {
                    for (uint32_t c = 0; c < 4; ++c) {
                        const size_t unit = (a << (unitBits - 2)) | (b << 2) | c;
                        for (size_t at = 4 * unit; at < 4 * unit + 4; ++at) {
                            for (size_t inHalf : {at, (size_t)n + at}) {
                                const float kept = buffer.get(inHalf);
                                buffer.set(inHalf, floatFromBits(nans[placed++ % 5]));
                                missed += !kavcBitReverse(data, n, schedule);
                                missed += !kavcBitReverse(data, n, schedule);
                                buffer.set(inHalf, kept);
                            }
                        }
                    }
                }
            }
            EXPECT_EQ(missed, 0u) << "order " << order << " offset " << offset << " of " << 2 * placed << " calls";
            EXPECT_FALSE(kavcBitReverse(data, n, schedule)) << "order " << order << " offset " << offset;
            EXPECT_TRUE(buffer.guardsIntact()) << "order " << order << " offset " << offset;
        }
    }
}

// The radix-2 step of the passes written out plainly in long double: the same
// operations in the same grouping, each result rounded once to float. The
// twiddle of k (or of k - h/2, turned by -i or +i) is read as the passes read
// it, from the supplement inside a chunk of a longer transform. The turn
// exchanges the parts of the product and folds its sign change into the sum
// or difference, as the passes do, so that even the sign of a NaN result
// matches (a negation would flip it).
void referencePasses(float* y, int32_t total, int32_t blockLength, const float* twiddles, int32_t n,
                     int32_t direction) {
    const bool supplement = n > 16384 && blockLength < 16384;
    const float* table = supplement ? twiddles + n / 2 : twiddles;
    const int32_t period = supplement ? 16384 : n;
    for (int32_t h = blockLength; 2 * h <= total; h *= 2) {
        for (int32_t start = 0; start < total; start += 2 * h) {
            for (int32_t k = 0; k < h; ++k) {
                const int32_t index = (k < h / 2 ? k : k - h / 2) * (period / (2 * h));
                const long double wRe = table[2 * index], wIm = table[2 * index + 1];
                float* a = y + 2 * (start + k);
                float* b = a + 2 * h;
                const long double bRe = b[0], bIm = b[1];
                const long double pRe = direction > 0 ? bRe * wRe - bIm * wIm : bRe * wRe + bIm * wIm;
                const long double pIm = direction > 0 ? bRe * wIm + bIm * wRe : bIm * wRe - bRe * wIm;
                const long double aRe = a[0], aIm = a[1];
                if (k < h / 2) {  // t = p
                    a[0] = (float)(aRe + pRe);
                    a[1] = (float)(aIm + pIm);
                    b[0] = (float)(aRe - pRe);
                    b[1] = (float)(aIm - pIm);
                } else if (direction > 0) {  // t = -i·p = (pIm, -pRe)
                    a[0] = (float)(aRe + pIm);
                    a[1] = (float)(aIm - pRe);
                    b[0] = (float)(aRe - pIm);
                    b[1] = (float)(aIm + pRe);
                } else {  // t = +i·p = (-pIm, pRe)
                    a[0] = (float)(aRe - pIm);
                    a[1] = (float)(aIm + pRe);
                    b[0] = (float)(aRe + pIm);
                    b[1] = (float)(aIm - pRe);
                }
            }
        }
    }
}

// Random samples with the values whose handling depends on the exact order of
// operations: in every 1024-sample block, samples 256..319 are zeros of
// random sign, so they meet only zeros in every pass and their results are
// signed zeros; elsewhere one float in 97 is an infinity, a NaN with its own
// payload (unless withNaNs is false), a subnormal or a value near overflow.
std::vector<float> samplesWithSpecialValues(int32_t n, uint32_t streamKey, bool withNaNs = true) {
    std::vector<float> x = randomSamples(n, streamKey);
    std::mt19937 generator(streamKey + 1);
    const uint32_t specials[] = {0x7F800000u, 0xFF800000u, 0x00012345u, 0x80000001u, 0x7F7FFFFFu,
                                 0xFF7FFFF0u, 0x7FC01234u, 0xFFC05678u, 0x7F800ABCu};
    const size_t count = withNaNs ? sizeof specials / sizeof specials[0] : 6;  // the NaNs come last
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t inBlock = (i / 2) % 1024;
        if (inBlock >= 256 && inBlock < 320)
            x[i] = (generator() & 1) ? -0.0f : 0.0f;
        else if (generator() % 97 == 0)
            x[i] = floatFromBits(specials[generator() % count]);
    }
    return x;
}

// Each kavcFftPasses call of an order-m core transform, as it makes them
// above its 1024-point blocks: every chunk of up to 16384 samples, then the
// passes above the chunks. call(region, total, blockLength).
template <class Call>
void forEachPassesCall(float* y, int32_t n, Call call) {
    const int32_t chunk = n < 16384 ? n : 16384;
    for (int32_t start = 0; start < n; start += chunk) call(y + 2 * start, chunk, 1024);
    if (n > chunk) call(y, n, chunk);
}

// The passes are hand-placed x87 code; they must give exactly the bits of the
// plain formulas under either precision setting, in a single pass (order 11),
// in the chunk passes that read the supplement and in the pass above the
// chunks (order 15), also at an address that is only 4-byte aligned, for
// signed zeros, infinities, NaNs and subnormals as well as ordinary values.
TEST_F(FftKernelTest, PassesGiveTheBitsOfTheirFormulas) {
    forEachX87Precision([](uint16_t word) {
        for (int order : {11, 15}) {
            const int32_t n = 1 << order;
            const float* twiddles = kavFftTwiddles(order);
            ASSERT_NE(twiddles, nullptr);
            const std::vector<float> x = samplesWithSpecialValues(n, 31u + (uint32_t)order);
            for (int32_t direction : {1, -1}) {
                for (size_t offset : {0u, 4u}) {
                    std::vector<float> expected = x;
                    GuardedFloats buffer(2 * (size_t)n, offset);
                    buffer.fill(x);
                    forEachPassesCall(buffer.data(), n, [&](float* y, int32_t total, int32_t blockLength) {
                        kavcFftPasses(reinterpret_cast<KavCplxFloat*>(y), total, blockLength, twiddles, order,
                                      direction, KavPassesMode{KavPassesUnit::x87, false, false});
                    });
                    forEachPassesCall(expected.data(), n, [&](float* y, int32_t total, int32_t blockLength) {
                        referencePasses(y, total, blockLength, twiddles, n, direction);
                    });
                    size_t differences = 0;
                    for (size_t i = 0; i < expected.size(); ++i)
                        differences += buffer.bits(i) != floatBits(expected[i]);
                    EXPECT_EQ(differences, 0u) << "order " << order << " direction " << direction << " offset "
                                               << offset << " control word " << std::hex << word;
                    EXPECT_TRUE(buffer.guardsIntact());
                }
            }
        }
    });
}

// The 4-point path and the passes are evaluated in the x87 unit: under either
// precision setting the results stay accurate and repeat bit for bit. The
// vector kernel holds nothing in x87 registers, so its results do not depend
// on the setting at all.
TEST_F(FftKernelTest, X87PathsAreAccurateAndDeterministicUnderBothPrecisions) {
    std::vector<std::vector<float>> kernelResults[2];
    forEachX87Precision([&](uint16_t word) {
        for (int order : {2, 3, 6, 9, 10, 11, 15}) {
            const std::vector<float> x = randomSamples(1 << order, 5u + (uint32_t)order);
            for (int32_t direction : {1, -1}) {
                const std::vector<float> first = transform(x, order, direction);
                const std::vector<float> second = transform(x, order, direction);
                size_t differences = 0;
                for (size_t i = 0; i < first.size(); ++i) differences += floatBits(first[i]) != floatBits(second[i]);
                EXPECT_EQ(differences, 0u) << "order " << order << " control word " << std::hex << word;
                EXPECT_LE(scaledError(first, referenceDft(toComplex(x), direction)), errorBound(order))
                    << "order " << order << " control word " << std::hex << word;
                if (order >= 3 && order <= 10) kernelResults[word == x87Double].push_back(first);
            }
        }
    });
    ASSERT_EQ(kernelResults[0].size(), kernelResults[1].size());
    for (size_t r = 0; r < kernelResults[0].size(); ++r) {
        size_t differences = 0;
        for (size_t i = 0; i < kernelResults[0][r].size(); ++i)
            differences += floatBits(kernelResults[0][r][i]) != floatBits(kernelResults[1][r][i]);
        EXPECT_EQ(differences, 0u) << "kernel result " << r;
    }
}

// The caller's x87 control word and MXCSR for a scope; both restored after.
constexpr uint32_t mxcsrDefault = 0x1F80;  // every exception masked, round to nearest

// The radix-4 kernel written out plainly, one complex sample at a time: the
// same single-precision operations on the same operands in the same grouping
// (the build evaluates float arithmetic in SSE, each result rounded once),
// the twiddles read from the kernel table as the kernel reads them. N = 4 is
// the x87 transform, each result rounded once from long double.
struct Sample {
    float re, im;
};

Sample operator+(Sample a, Sample b) { return {a.re + b.re, a.im + b.im}; }
Sample operator-(Sample a, Sample b) { return {a.re - b.re, a.im - b.im}; }

// x·w forward, x·conj(w) inverse.
Sample timesTwiddle(Sample x, float wRe, float wIm, bool inverse) {
    if (inverse) return {x.re * wRe + x.im * wIm, x.im * wRe - x.re * wIm};
    return {x.re * wRe - x.im * wIm, x.re * wIm + x.im * wRe};
}

// y0 = (x0 + x1) + (x2 + x3), y2 = (x0 + x1) - (x2 + x3), y1 and y3 =
// (x0 - x1) -/+ i(x2 - x3) (upper sign forward), written to x[0], x[q], x[2q], x[3q].
void butterfly4(Sample* x, int32_t q, bool inverse) {
    const Sample sum01 = x[0] + x[q], diff01 = x[0] - x[q];
    const Sample sum23 = x[2 * q] + x[3 * q], diff23 = x[2 * q] - x[3 * q];
    const Sample minusI = {diff01.re + diff23.im, diff01.im - diff23.re};
    const Sample plusI = {diff01.re - diff23.im, diff01.im + diff23.re};
    x[0] = sum01 + sum23;
    x[2 * q] = sum01 - sum23;
    x[q] = inverse ? plusI : minusI;
    x[3 * q] = inverse ? minusI : plusI;
}

void fourPointInX87(Sample* y, bool inverse) {
    const long double sum01Re = (long double)y[0].re + y[1].re, sum01Im = (long double)y[0].im + y[1].im;
    const long double diff01Re = (long double)y[0].re - y[1].re, diff01Im = (long double)y[0].im - y[1].im;
    const long double sum23Re = (long double)y[2].re + y[3].re, sum23Im = (long double)y[2].im + y[3].im;
    const long double diff23Re = (long double)y[2].re - y[3].re, diff23Im = (long double)y[2].im - y[3].im;
    Sample& minusI = y[inverse ? 3 : 1];
    Sample& plusI = y[inverse ? 1 : 3];
    y[0] = {(float)(sum01Re + sum23Re), (float)(sum01Im + sum23Im)};
    y[2] = {(float)(sum01Re - sum23Re), (float)(sum01Im - sum23Im)};
    minusI = {(float)(diff01Re + diff23Im), (float)(diff01Im - diff23Re)};
    plusI = {(float)(diff01Re - diff23Im), (float)(diff01Im + diff23Re)};
}

// Bit-reversed x to natural-order X. Odd orders start with 8-point groups
// (X[k] = a[k] + v^k·b[k], X[k + 4] = a[k] - v^k·b[k] with a, b the 4-point
// transforms of the halves and v = e^(-2 pi i/8)), even orders with the
// 4-point transforms of every four samples. Then radix-4 steps of length
// L = 16 (even) or 32 (odd), times 4 up to N: X[k + jq], q = L/4, from the
// quarters multiplied by w^2k (j = 1), w^k (j = 2) and w^3k (j = 3) out of
// record k/4 of the step's table section (w^k, w^2k, w^3k as re and im
// vectors of four k each).
void kernelFormulas(std::vector<Sample>& x, int order, const float* twiddles, bool inverse) {
    const int32_t n = (int32_t)1 << order;
    if (n == 4) return fourPointInX87(x.data(), inverse);
    int32_t length = 16;
    if (order % 2 == 1) {
        const float c8 = 0x1.6a09e8p-1f;  // bits 0x3F3504F4
        const float vRe[4] = {1.0f, c8, 0.0f, -c8}, vIm[4] = {0.0f, -c8, -1.0f, -c8};
        for (int32_t b = 0; b < n; b += 8) {
            butterfly4(&x[b], 1, inverse);
            butterfly4(&x[b + 4], 1, inverse);
            for (int k = 0; k < 4; ++k) {
                const Sample a = x[b + k], product = timesTwiddle(x[b + k + 4], vRe[k], vIm[k], inverse);
                x[b + k] = a + product;
                x[b + k + 4] = a - product;
            }
        }
        length = 32;
    } else {
        for (int32_t b = 0; b < n; b += 4) butterfly4(&x[b], 1, inverse);
    }
    for (const float* section = twiddles; length <= n; section += 24 * (length / 16), length *= 4) {
        const int32_t q = length / 4;
        for (int32_t b = 0; b < n; b += length) {
            for (int32_t k = 0; k < q; ++k) {
                const float* w = section + 24 * (k / 4) + k % 4;  // lane k % 4 of the six vectors
                Sample* y = &x[b + k];
                y[q] = timesTwiddle(y[q], w[8], w[12], inverse);
                y[2 * q] = timesTwiddle(y[2 * q], w[0], w[4], inverse);
                y[3 * q] = timesTwiddle(y[3 * q], w[16], w[20], inverse);
                butterfly4(y, q, inverse);
            }
        }
    }
}

// One kernel entry point on input (bit-reversed, or natural with
// naturalInput) in a guarded array at a byte offset; the result bits in
// interleaved order, read back from the paired layout (re 2i, re 2i+1, im 2i,
// im 2i+1 for each two samples) with pairedOutput.
struct KernelEntry {
    const char* what;
    bool naturalInput, pairedOutput;
    size_t offset;
};

std::vector<uint32_t> kernelBits(const KernelEntry& entry, const std::vector<float>& input, int order,
                                 const float* twiddles, bool inverse) {
    alignas(32) static KavCplxFloat scratch[1024];
    const int32_t n = 1 << order;
    GuardedFloats buffer(2 * (size_t)n, entry.offset);
    buffer.fill(input);
    KavCplxFloat* data = reinterpret_cast<KavCplxFloat*>(buffer.data());
    KavCplxFloat* scratchIfUnaligned = entry.offset % 16 != 0 ? scratch : nullptr;
    if (entry.naturalInput)
        (inverse ? kavcFftKernelNaturalInv : kavcFftKernelNaturalFwd)(data, n, twiddles, scratch);
    else
        (inverse ? kavcFftKernelInv : kavcFftKernelFwd)(data, n, twiddles, scratchIfUnaligned, entry.pairedOutput);
    EXPECT_TRUE(buffer.guardsIntact()) << entry.what << " order " << order;
    std::vector<uint32_t> bits(2 * (size_t)n);
    for (size_t j = 0; j < (size_t)n; ++j) {
        const size_t re = entry.pairedOutput ? 4 * (j / 2) + j % 2 : 2 * j;
        bits[2 * j] = buffer.bits(re);
        bits[2 * j + 1] = buffer.bits(entry.pairedOutput ? re + 2 : re + 1);
    }
    return bits;
}

// Every entry point of the kernel (bit-reversed input in place and, 4-byte
// aligned, through the scratch block; the paired output the SSE2 passes take;
// natural-order input, aligned and not) against the formulas, bit for bit,
// at every kernel order, in both directions and under every rounding
// direction. The inputs: random samples with signed zeros, subnormals,
// infinities and values near overflow (whose sums overflow and meet
// inf - inf: default NaNs), and random samples with one NaN payload (no other
// NaN arises to meet it, so the payload reaching each result does not depend
// on operand order); at N = 4, 256 random inputs more.
TEST_F(FftKernelTest, RadixFourKernelGivesTheBitsOfItsFormulas) {
    const KernelEntry entries[] = {{"bit-reversed", false, false, 0},
                                   {"bit-reversed", false, false, 4},
                                   {"paired", false, true, 0},
                                   {"natural", true, false, 0},
                                   {"natural", true, false, 4}};
    for (uint32_t rounding = 0; rounding < 4; ++rounding) {
        ScopedFpSettings settings((uint16_t)(x87Extended | rounding << 10), mxcsrDefault | rounding << 13);
        for (int order = 2; order <= 10; ++order) {
            const int32_t n = 1 << order;
            const float* twiddles = kavFftTwiddles(order);
            ASSERT_NE(twiddles, nullptr);
            std::vector<float> withNaN = randomSamples(n, 71u + (uint32_t)order);
            withNaN[(size_t)(n + 3) % (2 * (size_t)n)] = floatFromBits(0x7FC0BEEFu);
            std::vector<std::vector<float>> inputs = {samplesWithSpecialValues(n, 61u + (uint32_t)order, false),
                                                      withNaN};
            // A single input of N = 4 rarely shows a rounding fault: more of them.
            for (uint32_t key = 0; order == 2 && key < 256; ++key) inputs.push_back(randomSamples(n, 900u + key));
            for (const std::vector<float>& natural : inputs) {
                std::vector<float> reversed(natural.size());
                std::vector<Sample> samples(n);
                for (int32_t j = 0; j < n; ++j) {
                    const uint32_t r = reverseBits((uint32_t)j, order);
                    reversed[2 * r] = natural[2 * (size_t)j];
                    reversed[2 * r + 1] = natural[2 * (size_t)j + 1];
                    samples[r] = {natural[2 * (size_t)j], natural[2 * (size_t)j + 1]};
                }
                for (bool inverse : {false, true}) {
                    std::vector<Sample> expected = samples;
                    kernelFormulas(expected, order, twiddles, inverse);
                    for (const KernelEntry& entry : entries) {
                        if ((entry.pairedOutput && n < 64) || (entry.naturalInput && order < kavFftNaturalMinOrder))
                            continue;
                        const std::vector<uint32_t> bits =
                            kernelBits(entry, entry.naturalInput ? natural : reversed, order, twiddles, inverse);
                        size_t differences = 0;
                        for (size_t j = 0; j < expected.size(); ++j) {
                            differences += bits[2 * j] != floatBits(expected[j].re);
                            differences += bits[2 * j + 1] != floatBits(expected[j].im);
                        }
                        EXPECT_EQ(differences, 0u) << entry.what << " offset " << entry.offset << " order " << order
                                                   << (inverse ? " inverse" : " forward") << " rounding " << rounding;
                    }
                }
            }
        }
    }
}

// Runs every kavcFftPasses call of an order-m transform on x at a byte
// offset on the unit kavFftPassesUnit gives (as the seam may force it), and
// returns the result bits, the unit of each call and the butterflies the
// checked passes recomputed. Each call is told whether x holds a NaN, as a
// transform of x would tell it.
struct PassesRun {
    std::vector<uint32_t> bits;
    std::vector<KavPassesUnit> units;
    int64_t recomputed = 0;
};

PassesRun runPasses(const std::vector<float>& x, int order, int32_t direction, size_t offset,
                    const float* twiddles) {
    const int32_t n = 1 << order;
    GuardedFloats buffer(x.size(), offset);
    buffer.fill(x);
    PassesRun run;
    const bool heldNaN = std::any_of(x.begin(), x.end(), [](float v) { return std::isnan(v); });
    forEachPassesCall(buffer.data(), n, [&](float* y, int32_t total, int32_t blockLength) {
        const KavPassesMode mode{kavFftPassesUnit(heldNaN), false, false};
        run.recomputed +=
            kavcFftPasses(reinterpret_cast<KavCplxFloat*>(y), total, blockLength, twiddles, order, direction, mode);
        run.units.push_back(mode.unit);
    });
    EXPECT_TRUE(buffer.guardsIntact());
    for (size_t i = 0; i < x.size(); ++i) run.bits.push_back(buffer.bits(i));
    return run;
}

// The same, on the unit forced through the seam.
PassesRun runPassesOn(KavPassesUnit unit, const std::vector<float>& x, int order, int32_t direction, size_t offset,
                      const float* twiddles) {
    kavFftPassesForce(unit);
    PassesRun run = runPasses(x, order, direction, offset, twiddles);
    kavFftPassesChooseFreely();
    return run;
}

size_t countDifferences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    size_t differences = 0;
    for (size_t i = 0; i < a.size(); ++i) differences += a[i] != b[i];
    return differences;
}

// At 53-bit x87 precision the SSE2 passes give the x87 passes' bits, in every
// pass configuration (one pass at order 11, the four passes of one chunk at
// order 14, chunks reading the supplement and the passes above them at orders
// 15 and 16), in both directions, at an address that is only 4-byte aligned,
// under each rounding direction (the same in both units), for random data and
// for signed zeros, subnormals, infinities and values near overflow (whose
// sums overflow; both then meet inf - inf and inf * 0 and make default NaNs).
// Compared call by call, each implementation forced through the seam.
TEST_F(FftKernelTest, Sse2PassesGiveTheX87PassesBitsAt53BitPrecision) {
    for (uint32_t rounding = 0; rounding < 4; ++rounding) {
        ScopedFpSettings settings((uint16_t)(x87Double | rounding << 10), mxcsrDefault | rounding << 13);
        for (int order : {11, 14, 15, 16}) {
            const float* twiddles = kavFftTwiddles(order);
            ASSERT_NE(twiddles, nullptr);
            const int32_t n = 1 << order;
            const std::vector<float> inputs[] = {randomSamples(n, 600u + (uint32_t)order),
                                                 samplesWithSpecialValues(n, 700u + (uint32_t)order, false)};
            for (const std::vector<float>& x : inputs) {
                for (int32_t direction : {1, -1}) {
                    for (size_t offset : {0u, 4u}) {
                        const PassesRun x87 = runPassesOn(KavPassesUnit::x87, x, order, direction, offset, twiddles);
                        const PassesRun sse2 =
                            runPassesOn(KavPassesUnit::sse2Exact, x, order, direction, offset, twiddles);
                        EXPECT_EQ(countDifferences(x87.bits, sse2.bits), 0u)
                            << "rounding " << rounding << " order " << order << " direction " << direction
                            << " offset " << offset << (&x == &inputs[0] ? " random" : " special values");
                    }
                }
            }
        }
    }
}

// The choice, made afresh for each call here, by the caller's settings (read,
// never changed) and the data: an SSE2 unit only where it gives the x87 bits.
// Each case's result must also be the forced x87 passes' bits, so a wrong
// choice shows twice.
TEST_F(FftKernelTest, PassesChooseTheirUnitByTheSettingsAndTheData) {
    const int order = 11;
    const float* twiddles = kavFftTwiddles(order);
    ASSERT_NE(twiddles, nullptr);
    const std::vector<float> finite = randomSamples(1 << order, 800u);
    std::vector<float> withNaN = finite;
    withNaN[2 * 1500 + 1] = floatFromBits(0x7FC00001u);
    struct Case {
        uint16_t x87Word;
        uint32_t mxcsr;
        bool nan;
        KavPassesUnit expected;
        const char* why;
    };
    const KavPassesUnit x87 = KavPassesUnit::x87, exact = KavPassesUnit::sse2Exact;
    const KavPassesUnit checked = KavPassesUnit::sse2Checked;
    const Case cases[] = {
        {0x027F, mxcsrDefault, false, exact, "53 bits, everything else default"},
        {0x0A7F, mxcsrDefault | 2u << 13, false, exact, "53 bits, both units round up"},
        {0x037F, mxcsrDefault, false, checked, "64 bits, everything else default"},
        {0x077F, mxcsrDefault | 1u << 13, false, checked, "64 bits, both units round down"},
        {0x0F7F, mxcsrDefault | 3u << 13, false, checked, "64 bits, both units round toward zero"},
        {0x007F, mxcsrDefault, false, x87, "24-bit precision"},
        {0x067F, mxcsrDefault, false, x87, "x87 rounds down, SSE to nearest"},
        {0x037F, mxcsrDefault | 2u << 13, false, x87, "64 bits, x87 to nearest, SSE up"},
        {0x027F, mxcsrDefault | 3u << 13, false, x87, "x87 to nearest, SSE toward zero"},
        {0x027F, mxcsrDefault | 0x8000u, false, x87, "flush-to-zero"},
        {0x037F, mxcsrDefault | 0x0040u, false, x87, "64 bits, denormals-are-zero"},
        {0x027B, mxcsrDefault, false, x87, "x87 divide-by-zero unmasked"},
        {0x037F, mxcsrDefault & ~0x0200u, false, x87, "64 bits, SSE divide-by-zero unmasked"},
        {0x027F, mxcsrDefault, true, x87, "53 bits, a NaN in the region"},
        {0x037F, mxcsrDefault, true, x87, "64 bits, a NaN in the region"},
    };
    for (const Case& c : cases) {
        const std::vector<float>& x = c.nan ? withNaN : finite;
        PassesRun chosen, forced;
        {
            // No divisions in the passes: the unmasked cases cannot trap.
            ScopedFpSettings settings(c.x87Word, c.mxcsr);
            chosen = runPasses(x, order, 1, 0, twiddles);
            forced = runPassesOn(KavPassesUnit::x87, x, order, 1, 0, twiddles);
            EXPECT_EQ(readX87ControlWord(), c.x87Word) << c.why;
            EXPECT_EQ(_mm_getcsr() & ~0x3Fu, c.mxcsr) << c.why;  // the status flags aside
        }
        ASSERT_EQ(chosen.units.size(), 1u);
        EXPECT_EQ(chosen.units[0], c.expected) << c.why;
        EXPECT_EQ(countDifferences(chosen.bits, forced.bits), 0u) << c.why;
    }
}

// NaNs with payloads entering the passes meet one another, and there the two
// units keep different operands: run as SSE2 they change bits. So a region
// holding a NaN runs the x87 passes, and its results are the x87 bits.
TEST_F(FftKernelTest, NaNsEnteringThePassesKeepTheX87Passes) {
    ScopedFpSettings settings(x87Double, mxcsrDefault);
    const int order = 15;
    const float* twiddles = kavFftTwiddles(order);
    ASSERT_NE(twiddles, nullptr);
    const std::vector<float> x = samplesWithSpecialValues(1 << order, 900u);
    for (int32_t direction : {1, -1}) {
        const PassesRun x87 = runPassesOn(KavPassesUnit::x87, x, order, direction, 0, twiddles);
        const PassesRun sse2 = runPassesOn(KavPassesUnit::sse2Exact, x, order, direction, 0, twiddles);
        const PassesRun chosen = runPasses(x, order, direction, 0, twiddles);
        EXPECT_GT(countDifferences(x87.bits, sse2.bits), 0u) << "direction " << direction;
        EXPECT_EQ(countDifferences(x87.bits, chosen.bits), 0u) << "direction " << direction;
        for (KavPassesUnit unit : chosen.units) EXPECT_EQ(unit, KavPassesUnit::x87);
    }
}

// Each butterfly of k < h/2 in the first pass of every kavcFftPasses call of
// an order-m transform on x whose twiddle w has two nonzero parts:
// set(a, b, wRe, wIm) with a and b its samples at k and k + h, w read as the
// pass reads it (from the supplement inside a chunk of a longer transform).
template <class Set>
void forEachFirstPassButterfly(std::vector<float>& x, int order, Set set) {
    const int32_t n = 1 << order;
    const float* twiddles = kavFftTwiddles(order);
    forEachPassesCall(x.data(), n, [&](float* y, int32_t total, int32_t blockLength) {
        const int32_t h = blockLength;
        const bool supplement = n > 16384 && blockLength < 16384;
        const float* table = supplement ? twiddles + n / 2 : twiddles;
        const int32_t period = supplement ? 16384 : n;
        for (int32_t start = 0; start < total; start += 2 * h) {
            for (int32_t k = 0; k < h / 2; ++k) {
                const int32_t index = k * (period / (2 * h));
                const double wRe = table[2 * index], wIm = table[2 * index + 1];
                if (wRe != 0 && wIm != 0) set(y + 2 * (start + k), y + 2 * (start + k + h), wRe, wIm);
            }
        }
    });
}

// Floats whose pass results lie near single-precision rounding boundaries,
// on the side that double arithmetic cannot tell. In the first pass of every
// kavcFftPasses call of an order-m transform, each butterfly of k < h/2
// whose twiddle w has two nonzero parts gets b with t = b·w close to F, a
// boundary near s (a float for a directed rounding, a midpoint between two
// floats to nearest; s a power of two in 2^-20 .. 2^20), and a small a that
// makes up the rest: the real part of a' = a + t is F + tau to within 2^-72 s,
// tau = +-2^-60 s. The real part of t spans about 72 bits. x87 at 64 bits
// rounds it to within 2^-63 s and keeps a' on the side of tau; double rounds
// it to within 2^-52 s and lands on F (to nearest) or, in a directed
// rounding, as often as not on the other side, as far as an ulp of double
// away. Elsewhere the samples are random.
std::vector<float> samplesNearRoundingBoundaries(int order, int32_t direction, bool nearest, uint32_t streamKey) {
    std::vector<float> x = randomSamples(1 << order, streamKey);
    std::mt19937 generator(streamKey + 1);
    std::uniform_real_distribution<float> significand(1.0f, 2.0f);
    forEachFirstPassButterfly(x, order, [&](float* a, float* b, double wRe, double wIm) {
        const double scale = std::ldexp(1.0, (int)(generator() % 41) - 20);
        const double boundary = (double)(float)(scale * significand(generator)) + (nearest ? scale * 0x1p-24 : 0);
        const double tau = ((generator() & 1) ? 1 : -1) * scale * 0x1p-60;
        // tRe = bRe·wRe -+ bIm·wIm (forward, inverse): bIm takes up most of
        // what bRe·wRe misses of F, a the rest. Every double below is exact.
        b[0] = (float)(boundary / wRe);
        const double miss = (double)b[0] * wRe - boundary;
        b[1] = (float)(direction > 0 ? miss / wIm : -miss / wIm);
        const double product = (double)b[1] * wIm;
        const double rest = direction > 0 ? product - miss : -product - miss;  // F - tRe
        a[0] = (float)(rest + tau);
    });
    return x;
}

// Floats whose pass results cancel heavily: in the first pass of every
// kavcFftPasses call, each butterfly of k < h/2 whose twiddle has two
// nonzero parts gets b and a such that the real part of a' = t + a (t = b·w)
// is only 2^-28 .. 2^-40 of |t|: a is the float nearest -bRe·wRe, and the
// much smaller bIm·wIm cancels their sum, 2^-24 of t, down to that size.
// Then t needs far more than 53 bits, and what double misses of it, up to
// 2^-53 |t|, is from a quarter of the float spacing at a' to a thousand
// times that, so that a' rounds to another float in double than at 64 bits
// about as often as not. The low words of such doubles tell nothing; only
// the test of cancellation keeps them from being taken as they are. A wrong
// float shows in the result where that pass is the last one (order 11);
// later passes add it to much larger values, where it mostly vanishes. Every
// other sample is zero, so these data also meet halves of zeros.
std::vector<float> samplesCancellingHeavily(int order, int32_t direction, uint32_t streamKey) {
    std::vector<float> x(2 * ((size_t)1 << order), 0.0f);
    std::mt19937 generator(streamKey);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    forEachFirstPassButterfly(x, order, [&](float* a, float* b, double wRe, double wIm) {
        b[0] = (float)std::ldexp(unit(generator), (int)(generator() % 21) - 10);
        const double product = b[0] * wRe;  // exact, as is the sum below
        a[0] = (float)-product;
        const double rest = a[0] + product;
        const double target = std::ldexp(product * unit(generator), -28 - (int)(generator() % 13));
        // tRe = bRe·wRe -+ bIm·wIm: bIm·wIm takes rest to the target.
        b[1] = (float)((direction > 0 ? rest - target : target - rest) / wIm);
    });
    return x;
}

// At 64-bit x87 precision the checked SSE2 passes give the x87 passes' bits,
// in every pass configuration (one pass at order 11, the four passes of one
// chunk at order 14, chunks reading the supplement and the passes above them
// at orders 15 to 17), in both directions, at an address that is only 4-byte
// aligned, under each rounding direction, for random data, for signed zeros,
// subnormals, infinities and values near overflow, and for data whose
// results lie near rounding boundaries, where the recomputed butterflies must
// run, or cancel heavily, where the quick test must leave them to the bound.
// A bound too small must make the data near boundaries differ: to nearest, a
// double result that tells the wrong side lands on the midpoint itself, which
// only a zero bound (the claim that the double result is the x87 one)
// accepts; in a directed rounding it lies up to an ulp of double away, which
// a sixteenth of the bound accepts.
TEST_F(FftKernelTest, CheckedSse2PassesGiveTheX87PassesBitsAt64BitPrecision) {
    for (uint32_t rounding = 0; rounding < 4; ++rounding) {
        ScopedFpSettings settings((uint16_t)(x87Extended | rounding << 10), mxcsrDefault | rounding << 13);
        const KavPassesUnit checked = KavPassesUnit::sse2Checked;
        for (int order : {11, 14, 15, 16, 17}) {
            const float* twiddles = kavFftTwiddles(order);
            ASSERT_NE(twiddles, nullptr);
            const int32_t n = 1 << order;
            for (int32_t direction : {1, -1}) {
                const std::vector<float> inputs[] = {
                    randomSamples(n, 1000u + (uint32_t)order),
                    samplesWithSpecialValues(n, 1100u + (uint32_t)order, false),
                    samplesNearRoundingBoundaries(order, direction, rounding == 0, 1200u + (uint32_t)order),
                    samplesCancellingHeavily(order, direction, 1300u + (uint32_t)order)};
                const char* names[] = {"random", "special values", "near boundaries", "cancelling"};
                for (size_t input = 0; input < 4; ++input) {
                    const std::vector<float>& x = inputs[input];
                    for (size_t offset : {0u, 4u}) {
                        if (offset == 4u && order > 15) continue;  // the layouts of both sizes are covered below
                        const std::string what = std::string(names[input]) + ", rounding " + std::to_string(rounding) +
                                                 ", order " + std::to_string(order) + ", direction " +
                                                 std::to_string(direction) + ", offset " + std::to_string(offset);
                        const PassesRun x87 = runPassesOn(KavPassesUnit::x87, x, order, direction, offset, twiddles);
                        const PassesRun sse2 = runPassesOn(checked, x, order, direction, offset, twiddles);
                        EXPECT_EQ(countDifferences(x87.bits, sse2.bits), 0u) << what;
                        if (input == 3) {
                            EXPECT_GT(sse2.recomputed, n / 32) << what;
                        }
                        if (input == 2) {
                            EXPECT_GT(sse2.recomputed, n / 16) << what;
                            kavFftPassesScaleBound(rounding == 0 ? 0.0 : 1.0 / 16);
                            const PassesRun weakened = runPassesOn(checked, x, order, direction, offset, twiddles);
                            kavFftPassesScaleBound(1.0);
                            EXPECT_GT(countDifferences(x87.bits, weakened.bits), 0u) << what;
                        }
                    }
                }
            }
        }
    }
}

// How often the checked passes fall back to the x87 unit in whole transforms
// at 64-bit precision, to nearest (recorded as test properties): random
// data, impulses, sinusoids and zero-padded blocks of orders 11 to 17, run as
// kavcFftCore runs them (bit reversal, kernel blocks, then the passes) and
// compared with the x87 passes' bits. Most of the butterflies recomputed are
// those of twiddle 1 or -i, whose sums of two floats can be a midpoint
// between floats exactly: the test cannot tell those exact results from
// inexact ones.
TEST_F(FftKernelTest, CheckedPassesRecomputeFewButterflies) {
    ScopedFpSettings settings(x87Extended, mxcsrDefault);
    enum class Data {
        random,
        impulse,
        sinusoid,
        zeroPadded,
    };
    const char* names[] = {"random", "impulse", "sinusoid", "zeroPadded"};
    int64_t recomputed[4] = {}, butterflies[4] = {};
    alignas(32) KavCplxFloat scratch[kavFftKernelLength];
    for (int order = 11; order <= 17; ++order) {
        const int32_t n = 1 << order;
        const float* twiddles = kavFftTwiddles(order);
        const float* blockTwiddles = kavFftTwiddles(kavFftKernelOrder);
        const int32_t* schedule = kavFftBitRevTable(order);
        ASSERT_TRUE(twiddles && blockTwiddles && schedule);
        for (Data data : {Data::random, Data::impulse, Data::sinusoid, Data::zeroPadded}) {
            std::vector<float> x = randomSamples(n, 1300u + (uint32_t)order);
            if (data == Data::impulse) {
                std::fill(x.begin(), x.end(), 0.0f);
                x[2 * (n / 3)] = 1.0f;
            } else if (data == Data::sinusoid) {
                for (int32_t j = 0; j < n; ++j) {
                    const double angle = 2 * 3.141592653589793 * 37.25 * j / n;
                    x[2 * j] = (float)std::cos(angle);
                    x[2 * j + 1] = (float)std::sin(angle);
                }
            } else if (data == Data::zeroPadded) {
                std::fill(x.begin() + x.size() / 4, x.end(), 0.0f);
            }
            for (int32_t direction : {1, -1}) {
                std::vector<float> y = x;
                KavCplxFloat* z = reinterpret_cast<KavCplxFloat*>(y.data());
                kavcBitReverse(z, n, schedule);
                // The kernel runs without a scratch block only on 16-byte
                // aligned data, which a vector's storage need not be (8-byte
                // aligned on 32-bit Windows).
                for (int32_t block = 0; block < n; block += kavFftKernelLength) {
                    if (direction > 0)
                        kavcFftKernelFwd(z + block, kavFftKernelLength, blockTwiddles, scratch, false);
                    else
                        kavcFftKernelInv(z + block, kavFftKernelLength, blockTwiddles, scratch, false);
                }
                const PassesRun x87 = runPassesOn(KavPassesUnit::x87, y, order, direction, 0, twiddles);
                const PassesRun checked =
                    runPassesOn(KavPassesUnit::sse2Checked, y, order, direction, 0, twiddles);
                EXPECT_EQ(countDifferences(x87.bits, checked.bits), 0u)
                    << names[(int)data] << " order " << order << " direction " << direction;
                recomputed[(int)data] += checked.recomputed;
                butterflies[(int)data] += (int64_t)(n / 2) * (order - kavFftKernelOrder);
            }
        }
    }
    for (int data = 0; data < 4; ++data) {
        const double share = (double)recomputed[data] / (double)butterflies[data];
        RecordProperty(std::string(names[data]) + "Recomputed", std::to_string(recomputed[data]) + " of " +
                                                                    std::to_string(butterflies[data]));
        std::printf("%-10s recomputed %lld of %lld butterflies (%.3g)\n", names[data], (long long)recomputed[data],
                    (long long)butterflies[data], share);
        EXPECT_LT(share, 1.0 / 256) << names[data];
    }
}

// The transform decides once, from its input and the settings. NaN-free
// input runs SSE2 passes at either precision (the kernel blocks leave their
// results paired for them, and chunks pass them on paired to the passes
// above) and gives the x87 bits: random data in every pass configuration, at
// an address that is only 4-byte aligned too (the kernel blocks then run
// through the scratch block), and data whose infinities and values near
// overflow make default NaNs in the kernel blocks and in the passes. One NaN
// payload in the input keeps every pass in the x87 unit.
TEST_F(FftKernelTest, TransformChoosesThePassesByItsInput) {
    enum class Data {
        random,
        overflowing,
        withNaN,
    };
    struct Case {
        int order;
        Data data;
        bool sse2;
    };
    const Case cases[] = {
        {11, Data::random, true},
        {12, Data::random, true},
        {13, Data::random, true},
        {14, Data::random, true},
        {15, Data::random, true},
        {16, Data::random, true},
        {16, Data::overflowing, true},
        {16, Data::withNaN, false},
    };
    for (uint16_t word : {x87Double, x87Extended}) {
        ScopedFpSettings settings(word, mxcsrDefault);
        for (const Case& c : cases) {
            const int32_t n = 1 << c.order;
            std::vector<float> x = c.data == Data::random ? randomSamples(n, 950u + (uint32_t)c.order)
                                                          : samplesWithSpecialValues(n, 960u, false);
            if (c.data == Data::withNaN) x[x.size() / 3 + 1] = floatFromBits(0x7FC0ABCDu);
            const bool heldNaN = c.data == Data::withNaN;
            EXPECT_EQ(kavFftPassesOnSse2(kavFftPassesUnit(heldNaN)), c.sse2) << "order " << c.order;
            for (int32_t direction : {1, -1}) {
                for (size_t offset : {0u, 4u}) {
                    kavFftPassesForce(KavPassesUnit::x87);
                    const std::vector<float> x87 = transform(x, c.order, direction, offset);
                    kavFftPassesChooseFreely();
                    const std::vector<float> chosen = transform(x, c.order, direction, offset);
                    size_t differences = 0, nans = 0;
                    for (size_t i = 0; i < x87.size(); ++i) {
                        differences += floatBits(x87[i]) != floatBits(chosen[i]);
                        nans += std::isnan(chosen[i]);
                    }
                    EXPECT_EQ(differences, 0u) << "order " << c.order << " data " << (int)c.data << ", direction "
                                               << direction << ", offset " << offset << ", control word " << std::hex
                                               << word;
                    if (c.data == Data::overflowing) {
                        EXPECT_GT(nans, 0u) << "the data must reach NaNs";
                    }
                }
            }
        }
    }
}

// From natural order the kernel blocks of a transform load their samples
// themselves, and their first step says whether the samples held a NaN: up to
// kavFftNaturalBlocksMaxOrder from the first bins of the blocks' quarters,
// above it (in place) from the first bins of the 16-point groups. A NaN in
// either part of any sample must show there, and NaN-free random samples
// must not.
TEST_F(FftKernelTest, NaturalOrderBlocksNoteANaNInEverySample) {
    const float* blockTwiddles = kavFftTwiddles(kavFftKernelOrder);
    ASSERT_NE(blockTwiddles, nullptr);
    for (int order : {kavFftNaturalBlocksMaxOrder, kavFftNaturalBlocksMaxOrder + 1}) {
        const int32_t n = 1 << order;
        std::vector<KavCplxFloat> scratch(n);
        const std::vector<float> x = randomSamples(n, 993u);
        std::vector<float> y;
        for (int32_t direction : {1, -1}) {
            auto heldNaN = [&](const std::vector<float>& samples) {
                if (order <= kavFftNaturalBlocksMaxOrder) {
                    auto begin = direction > 0 ? kavcFftBlocksNaturalBeginFwd : kavcFftBlocksNaturalBeginInv;
                    return begin(reinterpret_cast<const KavCplxFloat*>(samples.data()), n, blockTwiddles,
                                 scratch.data());
                }
                auto inPlace = direction > 0 ? kavcFftBlocksFirstStageInPlaceFwd : kavcFftBlocksFirstStageInPlaceInv;
                std::copy(samples.begin(), samples.end(), reinterpret_cast<float*>(scratch.data()));
                return inPlace(scratch.data(), n, blockTwiddles);
            };
            EXPECT_FALSE(heldNaN(x)) << "order " << order;
            y = x;
            for (size_t at = 0; at < y.size(); ++at) {
                y[at] = floatFromBits(at % 2 ? 0xFFC00123u : 0x7F800001u);  // quiet and signalling
                EXPECT_TRUE(heldNaN(y)) << "order " << order << ", direction " << direction << ", NaN at float " << at;
                y[at] = x[at];
            }
        }
    }
}

// The whole natural-order core gives the bits of the permutation and the core
// transform: random samples, one NaN payload, and infinities and values near
// overflow that make default NaNs. Where NaN payloads meet, which one a
// single-precision kernel sum keeps is the compiler's choice of operand order,
// not a fixed bit; there the check is that the x87 passes run: the results
// are those of the same transform with the x87 passes forced (two payloads,
// one in each of two blocks, and the many NaNs of the special values). Both
// precisions, 4-, 8- and 16-byte aligned addresses too.
void naturalOrderCoreGivesThePermutedTransformsBits(int order) {
    const int32_t n = 1 << order;
    const float* twiddles = kavFftTwiddles(order);
    const float* blockTwiddles = kavFftTwiddles(kavFftKernelOrder);
    ASSERT_NE(twiddles, nullptr);
    ASSERT_NE(blockTwiddles, nullptr);
    const std::vector<float> random = randomSamples(n, 990u);
    std::vector<float> oneNaN = random, twoNaNs = random;
    oneNaN[2 * 1001 + 1] = floatFromBits(0x7FC0BEEFu);
    twoNaNs[2 * 200] = floatFromBits(0x7FC0AAAAu);   // block 0 (low bits 000)
    twoNaNs[2 * 1501] = floatFromBits(0xFFC05555u);  // another block (low bits 101)
    const struct {
        const char* name;
        std::vector<float> x;
        bool payloadsMeet;
    } inputs[] = {{"random", random, false},
                  {"one NaN", oneNaN, false},
                  {"special values without NaNs", samplesWithSpecialValues(n, 992u, false), false},
                  {"two NaNs", twoNaNs, true},
                  {"special values", samplesWithSpecialValues(n, 991u), true}};
    auto natural = [&](const std::vector<float>& x, int32_t direction, size_t offset) {
        GuardedFloats buffer(2 * (size_t)n, offset);
        buffer.fill(x);
        kavcFftCoreNatural(reinterpret_cast<KavCplxFloat*>(buffer.data()), order, direction, twiddles, blockTwiddles);
        EXPECT_TRUE(buffer.guardsIntact()) << "order " << order << ", offset " << offset;
        return buffer.values();
    };
    for (uint16_t word : {x87Double, x87Extended}) {
        ScopedFpSettings settings(word, mxcsrDefault);
        for (const auto& input : inputs) {
            for (int32_t direction : {1, -1}) {
                for (size_t offset : {0u, 4u, 8u, 16u}) {
                    std::vector<float> expected;
                    if (input.payloadsMeet) {
                        kavFftPassesForce(KavPassesUnit::x87);
                        expected = natural(input.x, direction, offset);
                        kavFftPassesChooseFreely();
                    } else {
                        expected = transform(input.x, order, direction, offset);
                    }
                    const std::vector<float> chosen = natural(input.x, direction, offset);
                    size_t differences = 0;
                    for (size_t i = 0; i < expected.size(); ++i)
                        differences += floatBits(expected[i]) != floatBits(chosen[i]);
                    EXPECT_EQ(differences, 0u) << "order " << order << ", " << input.name << ", direction "
                                               << direction << ", offset " << offset << ", control word " << std::hex
                                               << word;
                }
            }
        }
    }
}

TEST_F(FftKernelTest, NaturalOrderCoreGivesThePermutedTransformsBits) {
    // Through the scratch block, in place within one chunk, and in place
    // with passes above the chunks.
    for (int order : {kavFftNaturalBlocksMaxOrder, kavFftNaturalBlocksMaxOrder + 1, kavFftChunkOrder + 1})
        naturalOrderCoreGivesThePermutedTransformsBits(order);
}

// Whether either unit's invalid-operation flag is set; clears both first
// when asked to.
bool invalidFlagRaised() {
    uint16_t status;
    __asm__ __volatile__("fnstsw %0"
                         : "=m"(status));
    return ((_mm_getcsr() | status) & 1u) != 0;
}
void clearExceptionFlags() {
    __asm__ __volatile__("fnclex");
    _mm_setcsr(_mm_getcsr() & ~0x3Fu);
}

// Numbers in, numbers out: NaN-free input without infinities raises no
// invalid-operation flag, as the x87 passes raise none. The test of the
// checked passes must not read numbers' bits as NaNs in a floating-point
// compare (an OR of several numbers' bits can be a signalling NaN).
TEST_F(FftKernelTest, TransformsOfNumbersRaiseNoInvalidFlag) {
    for (uint16_t word : {x87Double, x87Extended}) {
        ScopedFpSettings settings(word, mxcsrDefault);
        for (int order = 11; order <= 16; ++order) {
            const std::vector<float> x = randomSamples(1 << order, 1000u + (uint32_t)order);
            for (int32_t direction : {1, -1}) {
                clearExceptionFlags();
                transform(x, order, direction);
                EXPECT_FALSE(invalidFlagRaised())
                    << "order " << order << ", direction " << direction << ", control word " << std::hex << word;
            }
        }
    }
    clearExceptionFlags();
}

}  // namespace
