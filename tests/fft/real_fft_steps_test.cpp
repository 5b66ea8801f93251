// The real transforms that skip steps or run them in registers (orders 4
// and 5), or let the kernel's loads do the permutation (orders 6 to 11),
// give the bits of the steps run one after the other through memory: the
// permutation, the complex transform, the bins X[0] and X[n/2] and the
// split step, as kavsRealFft and kavsCcsFft describe them. Random data,
// special values and data near rounding boundaries, in both directions,
// under both x87 precisions, every rounding mode (the same in both units)
// and with FTZ/DAZ.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_sizes.h"
#include "fft/kav_fft_tables.h"
#include "fft/kav_real_fft.h"
#include "fft_cache_helpers.h"
#include "kav.h"
#include "random_floats.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

// The kernel table that runs the 1024-point blocks of a longer transform.
const float* blockTwiddlesOf(int complexOrder) {
    return complexOrder > kavFftKernelOrder ? kavFftCachedTwiddles(kavFftKernelOrder) : nullptr;
}

// kavsRealFft's steps 8 to 12 for an order of at least 2, one after the other.
void realFftBySteps(float* f, int order, int flags) {
    const int32_t half = (int32_t)1 << (order - 1), direction = (flags & KAV_FFT_FORWARD) ? 1 : -1;
    KavCplxFloat* z = reinterpret_cast<KavCplxFloat*>(f);
    const bool heldNaN = kavcBitReverse(z, half, kavFftCachedBitRevTable(order - 1));
    kavcFftCore(z, order - 1, direction, kavFftCachedTwiddles(order - 1), blockTwiddlesOf(order - 1), heldNaN);
    const long double difference = (long double)f[0] - (long double)f[1];
    f[0] = (float)((long double)f[0] + (long double)f[1]);
    f[1] = 0.0f;
    kavsRealFftPost(z, half, direction, kavFftCachedRealTable(order));
    f[2 * half] = (float)difference;
    f[2 * half + 1] = 0.0f;
    if ((flags & KAV_FFT_INVERSE) && !(flags & KAV_FFT_NOSCALE))
        kavsbMpy1((float)(1.0 / (double)(2 * half)), f, 2 * half + 2);
}

// kavsCcsFft's steps 8 to 11 for an order of at least 2.
void ccsFftBySteps(float* f, int order, int flags) {
    const int32_t half = (int32_t)1 << (order - 1), direction = (flags & KAV_FFT_FORWARD) ? 1 : -1;
    KavCplxFloat* z = reinterpret_cast<KavCplxFloat*>(f);
    const long double sum = (long double)f[0] + (long double)f[2 * half];
    const long double difference = (long double)f[0] - (long double)f[2 * half];
    kavsCcsFftPre(z, z, half, direction, kavFftCachedCcsTable(order));
    f[1] = (float)difference;
    f[0] = (float)sum;
    const bool heldNaN = kavcBitReverse(z, half, kavFftCachedBitRevTable(order - 1));
    kavcFftCore(z, order - 1, direction, kavFftCachedTwiddles(order - 1), blockTwiddlesOf(order - 1), heldNaN);
    if ((flags & KAV_FFT_INVERSE) && !(flags & KAV_FFT_NOSCALE))
        kavsbMpy1((float)(1.0 / (double)(2 * half)), f, 2 * half);
}

// Inputs of n + 2 floats: random values; random values with special ones
// mixed in; values of widely different magnitudes, whose sums round; and
// values whose sums land on halfway cases (integers times a power of two).
// The specials come in two families that never meet in one input: an input
// NaN and a NaN that arithmetic makes (inf - inf) differ in sign, and which
// of two NaNs an SSE add passes on depends on the operand order the compiler
// picks for a commutative operation, the same arithmetic or not.
std::vector<std::vector<float>> inputsOf(size_t n) {
    std::vector<std::vector<float>> inputs;
    for (uint32_t key = 0; key < 8; ++key) inputs.push_back(randomFloats(n + 2, 500 + key));
    const float infinite = 1.0f / 0.0f;
    const std::vector<float> families[] = {
        {0.0f, -0.0f, infinite, -infinite, floatFromBits(0x00000001u), floatFromBits(0x807FFFFFu), 3.4028235e38f,
         -3.4028235e38f, 1.1754944e-38f},
        {0.0f, -0.0f, floatFromBits(0x7FC00000u), floatFromBits(0x00000001u), floatFromBits(0x807FFFFFu)}};
    std::mt19937 pick(77);
    for (int round = 0; round < 24; ++round) {
        const std::vector<float>& specials = families[round % 2];
        std::vector<float> v = randomFloats(n + 2, 600 + round);
        for (int i = 0; i < 3; ++i) v[pick() % (n + 2)] = specials[pick() % specials.size()];
        inputs.push_back(v);
    }
    for (int round = 0; round < 16; ++round) {
        std::vector<float> v = randomFloats(n + 2, 700 + round);
        for (float& x : v) x = std::ldexp(x, (int)(pick() % 60) - 30);
        inputs.push_back(v);
        std::vector<float> w(n + 2);
        for (float& x : w) x = std::ldexp((float)((int)(pick() % (1 << 24)) - (1 << 23)), (int)(pick() % 8) - 4);
        inputs.push_back(w);
    }
    return inputs;
}

// Rounding modes in the x87 control word (bits 10-11) and MXCSR (13-14).
constexpr uint16_t x87RoundingShift = 10;
constexpr uint32_t mxcsrRoundingShift = 13;
constexpr uint32_t mxcsrMasked = 0x1F80;  // every exception masked
constexpr uint32_t flushAndDenormalsZero = 0x8040;

class RealFftStepsTest : public ::testing::Test {
protected:
    void SetUp() override { freeFftCache(); }
    void TearDown() override { freeFftCache(); }
};

TEST_F(RealFftStepsTest, TransformsGiveTheBitsOfTheirSteps) {
    struct Operation {
        const char* name;
        void (*transform)(float*, int, int);
        void (*bySteps)(float*, int, int);
    };
    const Operation operations[] = {{"kavsRealFft", kavsRealFft, realFftBySteps},
                                    {"kavsCcsFft", kavsCcsFft, ccsFftBySteps}};
    const int flagSets[] = {KAV_FFT_FORWARD, KAV_FFT_INVERSE, KAV_FFT_INVERSE | KAV_FFT_NOSCALE};
    // Orders 3 to 12: the kernel at 4 points, the transforms in registers,
    // the kernel from natural order up to its longest transform, and the
    // first one past it (the permutation and the radix-2 passes again).
    for (int order = kavFftInRegistersMinOrder - 1; order <= kavFftKernelOrder + 2; ++order) {
        const size_t n = (size_t)1 << order;
        const std::vector<std::vector<float>> inputs = inputsOf(n);
        for (uint16_t precision : {x87Extended, x87Double})
            for (uint32_t rounding = 0; rounding < 4; ++rounding)
                for (uint32_t flush : {0u, flushAndDenormalsZero}) {
                    const uint16_t x87Word = (uint16_t)((precision & ~(3u << x87RoundingShift)) |
                                                        (rounding << x87RoundingShift));
                    ScopedFpSettings settings(x87Word, mxcsrMasked | (rounding << mxcsrRoundingShift) | flush);
                    kavsRealFft(nullptr, order, KAV_FFT_PREPARE);
                    kavsCcsFft(nullptr, order, KAV_FFT_PREPARE);
                    for (const Operation& operation : operations)
                        for (int flags : flagSets)
                            for (size_t i = 0; i < inputs.size(); ++i) {
                                GuardedFloats whole(n + 2, 4), steps(n + 2, 0);
                                whole.fill(inputs[i]);
                                steps.fill(inputs[i]);
                                operation.transform(whole.data(), order, flags);
                                operation.bySteps(steps.data(), order, flags);
                                ASSERT_TRUE(whole.guardsIntact());
                                for (size_t j = 0; j < n + 2; ++j)
                                    ASSERT_EQ(floatBits(whole.get(j)), floatBits(steps.get(j)))
                                        << operation.name << " order " << order << " flags " << flags
                                        << " input " << i << " float " << j << " x87 " << x87Word << " MXCSR "
                                        << _mm_getcsr();
                            }
                    freeFftCache();  // the tables of the next settings are built under them
                }
    }
}

}  // namespace
