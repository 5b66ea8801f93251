// The FFT table cache: sine tables, twiddle layouts, bit-reversal schedules,
// split tables, the work buffer and the behaviour on failed allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fft/kav_fft_tables.h"
#include "fft_cache_helpers.h"
#include "frame/kav_context.h"
#include "frame/kav_memory.h"
#include "raw_heap.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

const double pi = 3.14159265358979323846;

// Twiddle and split values are single-precision roundings of x87 sines: within
// one ulp of the exact value (two roundings under 53-bit x87 precision), so a
// few single ulps of 1 is a safe bound that still catches any misplaced value.
constexpr double tableTolerance = 3.0 * 5.9604644775390625e-8;

class FftTablesTest : public ::testing::Test {
protected:
    void SetUp() override { freeFftCache(); }
    void TearDown() override { freeFftCache(); }
};

std::vector<float> sineTable(int order) {
    float* table = kavFftSineTable(order);
    EXPECT_NE(table, nullptr);
    const size_t count = (order < 2 ? 0 : (size_t)1 << (order - 2)) + 1;
    std::vector<float> values(table, table + count);
    kavFree(table);
    return values;
}

double floatUlp(double value) {
    int exponent;
    std::frexp(value, &exponent);
    return std::ldexp(1.0, exponent - 24);
}

TEST_F(FftTablesTest, SineTablesOfOrdersTwoAndThreeUnderBothPrecisions) {
    forEachX87Precision([](uint16_t word) {
        SCOPED_TRACE("x87 control word " + std::to_string(word));
        const std::vector<float> order2 = sineTable(2);
        ASSERT_EQ(order2.size(), 2u);
        EXPECT_EQ(floatBits(order2[0]), floatBits(0.0f));
        EXPECT_EQ(floatBits(order2[1]), floatBits(1.0f));
        const std::vector<float> order3 = sineTable(3);
        ASSERT_EQ(order3.size(), 3u);
        EXPECT_EQ(floatBits(order3[0]), floatBits(0.0f));
        EXPECT_EQ(floatBits(order3[1]), floatBits((float)std::sin(pi / 4)));
        EXPECT_EQ(floatBits(order3[2]), floatBits(1.0f));
        for (int order : {0, 1}) {
            const std::vector<float> single = sineTable(order);
            EXPECT_EQ(floatBits(single[0]), floatBits(0.0f)) << "order " << order;
        }
    });
}

// Both halves of the quarter wave (sines up to N/8, complementary cosines
// above) within an ulp of the true sine, and the same bits on every run.
TEST_F(FftTablesTest, SineTablesAreAccurateAndDeterministicUnderBothPrecisions) {
    forEachX87Precision([](uint16_t word) {
        SCOPED_TRACE("x87 control word " + std::to_string(word));
        for (int order : {5, 12, 16}) {
            const std::vector<float> first = sineTable(order), second = sineTable(order);
            const size_t quarter = first.size() - 1;
            const double n = std::ldexp(1.0, order);
            for (size_t i = 0; i <= quarter; ++i) {
                const double exact = std::sin(2 * pi * (double)i / n);
                ASSERT_LE(std::fabs(first[i] - exact), floatUlp(exact) + 1e-300)
                    << "order " << order << " entry " << i;
                ASSERT_EQ(floatBits(first[i]), floatBits(second[i]));
            }
        }
    });
}

TEST_F(FftTablesTest, BitReversalSchedulesOfOrdersTwoToFive) {
    const std::vector<std::vector<int32_t>> expected = {
        {0, 0}, {0, 4, 0}, {4, 8, 0, 12, 0}, {4, 16, 12, 24, 0, 28, 20, 8, 0}};
    for (int order = 2; order <= 5; ++order) {
        const int32_t* schedule = kavFftBitRevTable(order);
        ASSERT_NE(schedule, nullptr);
        const std::vector<int32_t>& want = expected[order - 2];
        EXPECT_EQ(std::vector<int32_t>(schedule, schedule + want.size()), want) << "order " << order;
        EXPECT_EQ(fftCache().bitReversal[order], schedule);
        EXPECT_EQ(kavFftBitRevTable(order), schedule) << "a second request returns the cached table";
    }
    for (int order : {0, 1}) EXPECT_NE(kavFftBitRevTable(order), nullptr) << "one unused word, still cached";
}

// Longer schedules against the definition: pairs (4i, 4 rev(i)) for i < rev(i)
// in increasing i, a zero, the self-reversed 4i in decreasing i, a zero.
TEST_F(FftTablesTest, BitReversalSchedulesFollowTheDefinition) {
    for (int order = 6; order <= 16; ++order) {
        const int bits = order - 2;
        const int32_t b = 1 << bits;
        std::vector<int32_t> pairs, selves;
        for (int32_t i = 1; i < b; ++i) {
            int32_t rev = 0;
            for (int bit = 0; bit < bits; ++bit) rev |= ((i >> bit) & 1) << (bits - 1 - bit);
            if (i < rev) {
                pairs.push_back(4 * i);
                pairs.push_back(4 * rev);
            } else if (i == rev) {
                selves.insert(selves.begin(), 4 * i);
            }
        }
        std::vector<int32_t> want = pairs;
        want.push_back(0);
        want.insert(want.end(), selves.begin(), selves.end());
        want.push_back(0);
        ASSERT_EQ(want.size(), (size_t)b + 1);
        const int32_t* schedule = kavFftBitRevTable(order);
        ASSERT_NE(schedule, nullptr);
        EXPECT_EQ(std::vector<int32_t>(schedule, schedule + b + 1), want) << "order " << order;
    }
}

// L = 16 in the order-4 table: w^k in vectors 0, 1 and w^3k in vectors 4, 5,
// each value an entry of S (S[i] = sin(2 pi i/16)) or its negation; the last
// two lanes of w^3k come from the reflections for 3h > q and 3h > L/2.
TEST_F(FftTablesTest, FirstRecordOfTheOrderFourKernelTable) {
    const std::vector<float> s = sineTable(4);
    const float* table = kavFftTwiddles(4);
    ASSERT_NE(table, nullptr);
    const std::vector<std::vector<float>> expected = {
        {s[4], s[3], s[2], s[1]},      // cos(pi k/8)
        {-s[0], -s[1], -s[2], -s[3]},  // -sin(pi k/8)
        {s[4], s[2], s[0], -s[2]},     // cos(pi k/4)
        {-s[0], -s[2], -s[4], -s[2]},  // -sin(pi k/4)
        {s[4], s[1], -s[2], -s[3]},    // cos(3 pi k/8)
        {-s[0], -s[3], -s[2], s[1]},   // -sin(3 pi k/8)
    };
    for (int vector = 0; vector < 6; ++vector)
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(floatBits(table[4 * vector + lane]), floatBits(expected[vector][lane]))
                << "vector " << vector << " lane " << lane;
    EXPECT_EQ(floatBits(table[4]), floatBits(-0.0f)) << "-sin 0 is the negated entry S[0]";
}

// Every section of the kernel layouts of orders 4..10 against cos and sin in
// double: sections of L = 16 or 32, times 4 up to N, each L/16 records of six
// vectors (w^k, w^2k, w^3k as real and imaginary parts) for four k at once.
TEST_F(FftTablesTest, KernelTablesOfOrdersFourToTenMatchTheirTwiddles) {
    for (int order = 4; order <= 10; ++order) {
        const float* table = kavFftTwiddles(order);
        ASSERT_NE(table, nullptr);
        const int n = 1 << order;
        int vectorOffset = 0;
        const std::vector<int> evenStarts = {0, 6, 30, 126}, oddStarts = {0, 12, 60};
        const std::vector<int>& starts = (order & 1) ? oddStarts : evenStarts;
        int section = 0;
        for (int length = (order & 1) ? 32 : 16; length <= n; length *= 4, ++section) {
            EXPECT_EQ(vectorOffset, starts[section]) << "order " << order << " L " << length;
            for (int g = 0; g < length / 16; ++g) {
                const float* record = table + 4 * (vectorOffset + 6 * g);
                for (int lane = 0; lane < 4; ++lane) {
                    const int k = 4 * g + lane;
                    for (int power = 1; power <= 3; ++power) {
                        const double angle = 2 * pi * power * k / length;
                        EXPECT_NEAR(record[4 * (2 * power - 2) + lane], std::cos(angle), tableTolerance)
                            << "order " << order << " L " << length << " k " << k << " power " << power;
                        EXPECT_NEAR(record[4 * (2 * power - 1) + lane], -std::sin(angle), tableTolerance)
                            << "order " << order << " L " << length << " k " << k << " power " << power;
                    }
                }
            }
            vectorOffset += 6 * (length / 16);
        }
        EXPECT_LE(4 * vectorOffset, (n / 4 + 1) * 8) << "the sections fit the table's capacity";
    }
}

// Orders 0..3 have no radix-4 stage reading a table, but a table of capacity
// (N/4 + 1)·8 floats is still allocated and cached.
TEST_F(FftTablesTest, KernelTablesOfOrdersUpToThreeAreAllocatedAndCached) {
    for (int order = 0; order <= 3; ++order) {
        ScopedTableHeap scoped;
        scoped.heap.failOnly(0);  // see the size of the table block as the failed first request
        EXPECT_EQ(kavFftTwiddles(order), nullptr);
        const size_t quarter = order < 2 ? 0 : (size_t)1 << (order - 2);
        EXPECT_EQ(scoped.heap.lastRequestBytes(), (quarter + 1) * 8 * sizeof(float) + kavAlignOverhead);
        scoped.heap.neverFail();
        const float* table = kavFftTwiddles(order);
        ASSERT_NE(table, nullptr) << "order " << order;
        EXPECT_EQ(fftCache().kernelTwiddles[order], table);
        EXPECT_EQ(kavFftTwiddles(order), table);
        EXPECT_EQ(scoped.heap.live(), 1) << "only the table stays; its sine table was freed";
    }
}

TEST_F(FftTablesTest, OrderElevenFillsTwoSlotsAndFreeingEmptiesBoth) {
    const float* table = kavFftTwiddles(11);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(fftCache().kernelTwiddles[10], nullptr);
    EXPECT_EQ(fftCache().passTwiddles[11], table);
    EXPECT_EQ(fftCache().kernelTwiddles[11], nullptr);
    EXPECT_EQ(filledSlots(), 2);
    EXPECT_EQ(kavFftTwiddles(11), table);
    kavFftFreeTwiddles(11);
    EXPECT_EQ(fftCache().kernelTwiddles[10], nullptr);
    EXPECT_EQ(fftCache().passTwiddles[11], nullptr);
    EXPECT_EQ(filledSlots(), 0);
}

// Bytes of the pass table's own block, seen as the request that fails when
// everything before it (the order-10 kernel table) is already cached.
size_t passTableRequestBytes(ScopedRawHeap& heap, int order) {
    EXPECT_NE(kavFftTwiddles(10), nullptr);
    heap.failOnly(heap.requests());
    EXPECT_EQ(kavFftTwiddles(order), nullptr);
    heap.neverFail();
    return heap.lastRequestBytes() - kavAlignOverhead;
}

void expectPairs(const float* pairs, int count, double period, const std::string& what) {
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * pi * i / period;
        ASSERT_NEAR(pairs[2 * i], std::cos(angle), tableTolerance) << what << " pair " << i;
        ASSERT_NEAR(pairs[2 * i + 1], -std::sin(angle), tableTolerance) << what << " pair " << i;
    }
}

// Up to order 21 the pairs follow again in double, two pairs a group:
// cos 2g, cos 2g+1, -sin 2g, -sin 2g+1, each the float converted exactly.
void expectWideCopy(const float* table, int order, size_t pairs) {
    const double* wide = reinterpret_cast<const double*>(table + 2 * pairs);
    ASSERT_EQ(kavFftPassTableWide(table, order), wide);
    EXPECT_EQ((uintptr_t)wide % 16, 0u);
    for (size_t i = 0; i < pairs; ++i) {
        const double* group = wide + 4 * (i / 2);
        ASSERT_EQ(group[i % 2], (double)table[2 * i]) << "pair " << i;
        ASSERT_EQ(std::signbit(group[2 + i % 2]), std::signbit(table[2 * i + 1])) << "pair " << i;
        ASSERT_EQ(group[2 + i % 2], (double)table[2 * i + 1]) << "pair " << i;
    }
}

TEST_F(FftTablesTest, PassTableOfOrderFifteenCarriesTheSixteenKSupplement) {
    ScopedTableHeap scoped;
    EXPECT_EQ(passTableRequestBytes(scoped.heap, 15), (8192u + 4096u) * 2 * (sizeof(float) + sizeof(double)));
    const float* table = kavFftTwiddles(15);
    ASSERT_NE(table, nullptr);
    expectPairs(table, 8192, 32768.0, "main");
    expectPairs(table + 2 * 8192, 4096, 16384.0, "supplement");
    // The supplement copies the entries of the order-15 sine table at even index.
    const std::vector<float> s = sineTable(15);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(floatBits(table[2 * (8192 + i)]), floatBits(s[2 * (4096 - i)])) << i;
        ASSERT_EQ(floatBits(table[2 * (8192 + i) + 1]), floatBits(-s[2 * i])) << i;
    }
    expectWideCopy(table, 15, 8192 + 4096);
}

TEST_F(FftTablesTest, PassTableOfOrderFourteenHasNoSupplement) {
    ScopedTableHeap scoped;
    EXPECT_EQ(passTableRequestBytes(scoped.heap, 14), 4096u * 2 * (sizeof(float) + sizeof(double)));
    const float* table = kavFftTwiddles(14);
    ASSERT_NE(table, nullptr);
    expectPairs(table, 4096, 16384.0, "main");
    EXPECT_EQ(floatBits(table[1]), floatBits(-0.0f));
    expectWideCopy(table, 14, 4096);
}

// Above order 21 the table has no double copy: its block holds the pairs alone.
TEST_F(FftTablesTest, PassTablesAboveOrderTwentyOneHaveNoDoubleCopy) {
    ScopedTableHeap scoped;
    EXPECT_EQ(passTableRequestBytes(scoped.heap, 21), ((1u << 19) + 4096u) * 2 * (sizeof(float) + sizeof(double)));
    EXPECT_EQ(passTableRequestBytes(scoped.heap, 22), ((1u << 20) + 4096u) * 2 * sizeof(float));
    const float table[4] = {};
    EXPECT_EQ(kavFftPassTableWide(table, 22), nullptr);
}

// Interleaved (A, B) pairs from k = 0 for orders 2 and 3.
TEST_F(FftTablesTest, SplitTablesOfOrdersTwoAndThree) {
    const float halfRoot = (float)std::sin(pi / 4);
    const float* real2 = kavFftRealTable(2);
    const float* real3 = kavFftRealTable(3);
    const float* ccs2 = kavFftCcsTable(2);
    const float* ccs3 = kavFftCcsTable(3);
    ASSERT_TRUE(real2 && real3 && ccs2 && ccs3);
    EXPECT_EQ(std::vector<float>(real2, real2 + 2), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(floatBits(real3[0]), floatBits(0.5f));
    EXPECT_EQ(floatBits(real3[1]), floatBits(0.5f));
    EXPECT_EQ(floatBits(real3[2]), floatBits(0.5f * halfRoot));
    EXPECT_EQ(floatBits(real3[3]), floatBits((float)(0.5L - 0.5L * (long double)halfRoot)));
    const std::vector<uint32_t> ccsBits = {floatBits(1.0f), floatBits(-0.0f), floatBits(halfRoot),
                                           floatBits(-halfRoot)};
    EXPECT_EQ(floatBits(ccs2[0]), ccsBits[0]);
    EXPECT_EQ(floatBits(ccs2[1]), ccsBits[1]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(floatBits(ccs3[i]), ccsBits[i]) << i;
    EXPECT_NE(kavFftRealTable(0), nullptr);
    EXPECT_NE(kavFftCcsTable(1), nullptr);
}

// From order 4: n/16 records of four A then four B, for k = 4g+1 .. 4g+4.
// A is an exact copy (or half) of S[n/4 - k]; B is 1/2 - S[k]/2 or -S[k].
TEST_F(FftTablesTest, SplitTablesInRecordLayout) {
    for (int order : {4, 5, 9}) {
        const std::vector<float> s = sineTable(order);
        const float* real = kavFftRealTable(order);
        const float* ccs = kavFftCcsTable(order);
        ASSERT_TRUE(real && ccs);
        const int count = 1 << (order - 2);
        const double n = std::ldexp(1.0, order);
        for (int g = 0; g < count; g += 4) {
            for (int lane = 0; lane < 4; ++lane) {
                const int k = g + 1 + lane;
                const double theta = 2 * pi * k / n;
                SCOPED_TRACE("order " + std::to_string(order) + " k " + std::to_string(k));
                EXPECT_EQ(floatBits(real[2 * g + lane]), floatBits(0.5f * s[count - k]));
                EXPECT_NEAR(real[2 * g + 4 + lane], 0.5 - 0.5 * std::sin(theta), tableTolerance);
                EXPECT_EQ(floatBits(ccs[2 * g + lane]), floatBits(s[count - k]));
                EXPECT_EQ(floatBits(ccs[2 * g + 4 + lane]), floatBits(-s[k]));
                EXPECT_NEAR(ccs[2 * g + lane], std::cos(theta), tableTolerance);
            }
        }
    }
}

// The work buffer: one chunk, 32-byte aligned, allocated once and reused;
// a failed allocation leaves nothing behind.
TEST_F(FftTablesTest, WorkBufferIsAllocatedOnceAndFailsClean) {
    ScopedTableHeap scoped;
    EXPECT_FALSE(kavFftHasWorkBuffer());
    scoped.heap.failOnly(scoped.heap.requests());
    EXPECT_FALSE(kavFftReserveWorkBuffer());
    EXPECT_FALSE(kavFftHasWorkBuffer());
    EXPECT_EQ(scoped.heap.live(), 0);
    ASSERT_TRUE(kavFftReserveWorkBuffer());
    KavCplxFloat* buffer = fftCache().workBuffer;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ((uintptr_t)buffer % 32, 0u);
    EXPECT_EQ(fftCache().workCapacity, kavFftWorkBufferSamples);
    EXPECT_EQ(scoped.heap.lastRequestBytes(), kavFftWorkBufferSamples * sizeof(KavCplxFloat) + kavAlignOverhead);
    const long requests = scoped.heap.requests();
    EXPECT_TRUE(kavFftReserveWorkBuffer());
    EXPECT_EQ(fftCache().workBuffer, buffer);
    EXPECT_EQ(scoped.heap.requests(), requests) << "reused";
    kavFftFreeWorkBuffer();
    EXPECT_FALSE(kavFftHasWorkBuffer());
    EXPECT_EQ(fftCache().workCapacity, 0);
    EXPECT_EQ(scoped.heap.live(), 0);
}

// Each builder, with every one of its allocations failing in turn: null, no
// slot filled and nothing left allocated. The order-11 and -15 twiddles
// first obtain the complete order-10 kernel table; once that is built it
// stays cached as a table of its own, so a later failure leaves just it.
TEST_F(FftTablesTest, FailedAllocationsAtEveryPointCacheNothing) {
    struct Builder {
        const char* name;
        std::function<const void*()> build;
    };
    const std::vector<Builder> builders = {
        {"twiddles 4", [] { return (const void*)kavFftTwiddles(4); }},
        {"twiddles 10", [] { return (const void*)kavFftTwiddles(10); }},
        {"twiddles 11", [] { return (const void*)kavFftTwiddles(11); }},
        {"twiddles 15", [] { return (const void*)kavFftTwiddles(15); }},
        {"bit reversal 7", [] { return (const void*)kavFftBitRevTable(7); }},
        {"real split 2", [] { return (const void*)kavFftRealTable(2); }},
        {"real split 8", [] { return (const void*)kavFftRealTable(8); }},
        {"ccs split 8", [] { return (const void*)kavFftCcsTable(8); }},
    };
    for (const Builder& builder : builders) {
        SCOPED_TRACE(builder.name);
        long needed;
        {
            ScopedTableHeap scoped;
            ASSERT_NE(builder.build(), nullptr);
            needed = scoped.heap.requests();
            EXPECT_EQ(scoped.heap.live(), filledSlots()) << "one block per filled slot, sine tables freed";
        }
        for (long failing = 0; failing < needed; ++failing) {
            SCOPED_TRACE("failing request " + std::to_string(failing));
            ScopedTableHeap scoped;
            scoped.heap.failOnly(failing);
            EXPECT_EQ(builder.build(), nullptr);
            const bool kernelTableDone = fftCache().kernelTwiddles[10] != nullptr;
            EXPECT_EQ(filledSlots(), kernelTableDone ? 1 : 0);
            EXPECT_EQ(scoped.heap.live(), kernelTableDone ? 1 : 0);
            scoped.heap.neverFail();
            EXPECT_NE(builder.build(), nullptr) << "a later request builds the table";
        }
    }
}

// Orders outside 0..31 are refused by the builders and ignored by the frees.
TEST_F(FftTablesTest, OrdersOutsideTheCacheAreRefused) {
    for (int order : {-1, 32, 40}) {
        EXPECT_EQ(kavFftSineTable(order), nullptr);
        EXPECT_EQ(kavFftTwiddles(order), nullptr);
        EXPECT_EQ(kavFftBitRevTable(order), nullptr);
        EXPECT_EQ(kavFftRealTable(order), nullptr);
        EXPECT_EQ(kavFftCcsTable(order), nullptr);
        kavFftFreeTwiddles(order);
        kavFftFreeBitRevTable(order);
        kavFftFreeRealTable(order);
        kavFftFreeCcsTable(order);
    }
    EXPECT_EQ(filledSlots(), 0);
}

// The pass table of order 31 (2^29 pairs, 4 GiB) is refused like any failed
// allocation; on a 32-bit target its size cannot even be represented, and the
// heap is never asked for it.
TEST_F(FftTablesTest, TablesTooLargeForTheHeapYieldNull) {
    ScopedTableHeap scoped;
    ASSERT_NE(kavFftTwiddles(10), nullptr);
    const long before = scoped.heap.requests();
    scoped.heap.failFrom(before);
    EXPECT_EQ(kavFftTwiddles(31), nullptr);
    EXPECT_EQ(fftCache().passTwiddles[31], nullptr);
    EXPECT_EQ(filledSlots(), 1) << "only the order-10 kernel table";
    EXPECT_EQ(scoped.heap.live(), 1);
    if (sizeof(size_t) == 4) {
        EXPECT_EQ(scoped.heap.requests(), before);
    }
}

TEST_F(FftTablesTest, FreeAllEmptiesEveryTableButKeepsTheWorkBuffer) {
    ASSERT_NE(kavFftTwiddles(3), nullptr);
    ASSERT_NE(kavFftTwiddles(12), nullptr);
    ASSERT_NE(kavFftBitRevTable(12), nullptr);
    ASSERT_NE(kavFftRealTable(13), nullptr);
    ASSERT_NE(kavFftCcsTable(5), nullptr);
    ASSERT_TRUE(kavFftReserveWorkBuffer());
    KavCplxFloat* work = fftCache().workBuffer;
    EXPECT_EQ(filledSlots(), 6);
    kavFftFreeBitRevTable(12);
    kavFftFreeRealTable(13);
    kavFftFreeCcsTable(5);
    EXPECT_EQ(filledSlots(), 3);
    kavFftFreeAll();
    EXPECT_EQ(filledSlots(), 0);
    EXPECT_EQ(fftCache().workBuffer, work);
    EXPECT_EQ(fftCache().workCapacity, kavFftWorkBufferSamples);
}

}  // namespace
