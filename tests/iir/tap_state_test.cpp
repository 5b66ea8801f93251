// kavsIirlInit and kavsIirlInitBq: checks, normalised layouts, kernel-table
// blocks, and the failures after the checks (zero leading tap, no memory).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "frame/kav_memory.h"
#include "iir/kav_iir.h"
#include "raw_heap.h"
#include "recording_handler.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

// Stands for a leading tap that is not a number. It compares unequal to itself, so arrays that
// hold it are compared below by bit pattern, not with float equality.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Bit patterns tell +0 from -0 and let a NaN match itself, which float comparison does not. Taking
// a pointer and a count lets a test compare one region of a block.
std::vector<uint32_t> bitsOf(const float* values, size_t count) {
    std::vector<uint32_t> bits(count);
    for (size_t i = 0; i < count; ++i) bits[i] = floatBits(values[i]);
    return bits;
}

std::vector<uint32_t> bitsOf(const std::vector<float>& values) { return bitsOf(values.data(), values.size()); }

TEST(IirTapState, DirectFormOfOrderTwoNormalisesInPlace) {
    for (int iirType : {0, 1}) {
        std::vector<float> taps = {2, 4, 6, 2, 8, 10};
        KavIirTapState st{};
        kavsIirlInit(iirType, taps.data(), 2, &st);
        // With a0 = 2 the b taps 2, 4, 6 become 1, 2, 3. The normalised a0 is not stored, so a1 =
        // 8 / 2 moves down to position 3 and a2 = 10 / 2 to position 4, which leaves the last
        // place unwritten.
        EXPECT_EQ(taps, (std::vector<float>{1, 2, 3, 4, 5, 10}));  // position 5 keeps the caller's a2
        EXPECT_EQ(st.order, 2);
        // For iirType 0 and 1 the record points into the caller's own array, so the array has to
        // outlive the record.
        EXPECT_EQ(st.taps, taps.data());
        EXPECT_EQ(st.iirType, iirType);
        // Form 0 is a direct form without kernel tables and form 1 one with them; the cascades
        // below use 2 and 3 in the same way.
        EXPECT_EQ(st.form, 0);
    }
}

TEST(IirTapState, CascadeOfOneSectionPacksGainAndRatios) {
    std::vector<float> taps = {1, 2, 3, 2, 4, 6};
    KavIirTapState st{};
    kavsIirlInitBq(1, taps.data(), 1, &st);
    // The gain is b0 / a0 = 1 / 2. After it come a1 / a0 = 4 / 2, a2 / a0 = 6 / 2, b1 / b0 = 2 / 1
    // and b2 / b0 = 3 / 1: the denominator pair is stored before the numerator pair.
    EXPECT_EQ(taps, (std::vector<float>{0.5f, 2, 3, 2, 3, 6}));  // position 5 keeps the caller's a2
    // Each section adds two to the order, the number by which callers size the delay line.
    EXPECT_EQ(st.order, 2);
    EXPECT_EQ(st.form, 2);
    EXPECT_EQ(st.iirType, 1);
}

// One reciprocal rounded to single, then products rounded to single: with
// a0 = 3 several b'k differ from the correctly rounded quotient bk / 3.
TEST(IirTapState, NormalisationMultipliesByOneRoundedReciprocal) {
    const std::vector<float> caller = {0.01f, 0.11f, 0.16f, 0.22f, 3.0f, 0.02f, 0.23f, 4.4f};
    std::vector<float> taps = caller;
    KavIirTapState st{};
    kavsIirlInit(0, taps.data(), 3, &st);
    const float r = 1.0f / 3.0f;
    // Index 4, the a0 of an order 3 filter, is skipped. The last element is the caller's a3 left
    // unscaled in the place that the shift frees.
    std::vector<float> expected = {caller[0] * r, caller[1] * r, caller[2] * r, caller[3] * r,
                                   caller[5] * r, caller[6] * r, caller[7] * r, caller[7]};
    EXPECT_EQ(bitsOf(taps), bitsOf(expected));
    // A guard on the test data: if products and quotients had the same bits for these taps, the
    // comparison above would also pass for an implementation that divides.
    int differFromQuotient = 0;
    for (int k = 0; k < 4; ++k) differFromQuotient += floatBits(caller[k] * r) != floatBits(caller[k] / 3.0f);
    EXPECT_GT(differFromQuotient, 0) << "data does not tell the two roundings apart";
}

// The gain as each section leaves it: G = (G b0) ra, ra the single 1/a0,
// the two products formed at the caller's x87 precision and rounded to single
// after every section. At 53 bits the x87 products are those of SSE doubles
// (G b0 is exact in either), so the model for 0x027F needs no x87 at all.
float perSectionGain(const std::vector<float>& caller, uint16_t controlWord) {
    float gain = 1.0f;
    for (size_t k = 0; k < caller.size() / 6; ++k) {
        const float b0 = caller[6 * k], ra = 1.0f / caller[6 * k + 3];
        if (controlWord == x87Double)
            gain = (float)(((double)gain * b0) * ra);
        else
            gain = (float)(((long double)gain * b0) * ra);
    }
    return gain;
}

// The fault this replaces: G carried over all sections, rounded once.
float onceRoundedGain(const std::vector<float>& caller) {
    long double gain = 1.0L;
    for (size_t k = 0; k < caller.size() / 6; ++k) gain = (gain * caller[6 * k]) * (1.0f / caller[6 * k + 3]);
    return (float)gain;
}

// Sections with b0 and a0 in [0.25, 4): 2^-2 times 1.0 .. 15.99 from the
// raw bits of a fixed generator, so every target draws the same designs.
std::vector<float> randomCascade(std::mt19937& bits, int numQuads) {
    std::vector<float> caller;
    for (int k = 0; k < numQuads; ++k) {
        for (int i = 0; i < 6; ++i) {
            const float unit = (float)(bits() >> 8) * 0x1p-24f;  // [0, 1) on 24 bits
            caller.push_back(i == 0 || i == 3 ? 0.25f + 3.75f * unit : unit - 0.5f);
        }
    }
    return caller;
}

// Two sections of 3/3: ra = 0x3EAAAAAB and 3 ra = 1 + 2^-25, which rounds
// back to 1.0 after each section (carried over both, G became 1 + 2^-23).
// Every cascade initialiser gives G = 1.0, and so does the first output of
// the impulse. The packed sections follow b' = b rb, a' = a ra.
TEST(IirTapState, CascadeGainIsRoundedAfterEachSection) {
    forEachX87Precision([](uint16_t word) {
        SCOPED_TRACE(word);
        const std::vector<float> threeOverThree = {3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0};
        EXPECT_NE(floatBits(onceRoundedGain(threeOverThree)), 0x3F800000u) << "data does not show the fault";
        const float impulse[2] = {1, 0};
        for (int iirType : {0, 2}) {
            std::vector<float> taps = threeOverThree;
            float* pointer = taps.data();
            KavIirTapState st{};
            kavsIirlInitBq(iirType, iirType == 2 ? (float*)&pointer : taps.data(), 2, &st);
            EXPECT_EQ(floatBits(st.taps[0]), 0x3F800000u) << "iirType " << iirType;
            float line[4] = {};
            KavIirDlyState dly{};
            kavsIirlInitDlyl(&st, line, &dly);
            float out[2] = {9, 9};
            kavsbIirl(&st, &dly, impulse, out, 2);
            EXPECT_EQ(floatBits(out[0]), 0x3F800000u) << "iirType " << iirType;
            if (iirType == 2) kavFree(pointer);
        }
        KavIirState real{}, complex{};
        kavsIirInitBq(0, threeOverThree.data(), 2, &real);
        kavcsIirInitBq(0, threeOverThree.data(), 2, &complex);
        float out[2] = {9, 9};
        kavsbIir(&real, impulse, out, 2);
        EXPECT_EQ(floatBits(out[0]), 0x3F800000u);
        const KavCplxFloat complexImpulse[2] = {{1, 1}, {0, 0}};
        KavCplxFloat complexOut[2] = {{9, 9}, {9, 9}};
        kavcsbIir(&complex, complexImpulse, complexOut, 2);
        EXPECT_EQ(floatBits(complexOut[0].re), 0x3F800000u);
        EXPECT_EQ(floatBits(complexOut[0].im), 0x3F800000u);
        kavIirFree(&real);
        kavIirFree(&complex);

        const std::vector<float> caller = {1.1f, 0.1f, 0.2f, 3.0f, 0.3f, 0.1f, 1.3f, 0.1f, 0.2f,
                                           7.0f, 0.3f, 0.1f, 1.7f, 0.1f, 0.2f, 11.0f, 0.3f, 0.1f};
        std::vector<float> taps = caller;
        KavIirTapState st{};
        kavsIirlInitBq(0, taps.data(), 3, &st);
        EXPECT_EQ(floatBits(taps[0]), floatBits(perSectionGain(caller, word)));
        for (int k = 0; k < 3; ++k) {
            const float* s = caller.data() + 6 * k;
            const float rb = 1.0f / s[0], ra = 1.0f / s[3];
            const std::vector<float> packed = {s[4] * ra, s[5] * ra, s[1] * rb, s[2] * rb};
            EXPECT_EQ(bitsOf(taps.data() + 1 + 4 * k, 4), bitsOf(packed)) << "section " << k;
        }
    });
}

// 4000 random designs of 1 to 4 sections, with and without kernel tables:
// G is the per-section model's bit for bit, and enough of the designs tell
// it apart from the once-rounded gain to show the difference is tested.
TEST(IirTapState, CascadeGainOfRandomDesignsFollowsThePerSectionModel) {
    forEachX87Precision([](uint16_t word) {
        SCOPED_TRACE(word);
        std::mt19937 bits(20);
        int mismatches = 0, showFault = 0;
        for (int design = 0; design < 4000; ++design) {
            const int numQuads = 1 + design % 4;
            const std::vector<float> caller = randomCascade(bits, numQuads);
            const float expected = perSectionGain(caller, word);
            std::vector<float> taps = caller;
            KavIirTapState st{};
            kavsIirlInitBq(0, taps.data(), numQuads, &st);
            std::vector<float> copy = caller;
            float* pointer = copy.data();
            KavIirTapState tables{};
            kavsIirlInitBq(2, (float*)&pointer, numQuads, &tables);
            mismatches += floatBits(taps[0]) != floatBits(expected);
            mismatches += floatBits(tables.taps[0]) != floatBits(expected);
            showFault += floatBits(onceRoundedGain(caller)) != floatBits(expected);
            kavFree(pointer);
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(showFault, 10);
    });
}

// iirType 2: the caller's array stays as it was, the caller's pointer
// variable and the record hold the new 32-byte aligned block, laid out in
// regions at multiples of four floats.
TEST(IirTapState, DirectFormKernelTableBlock) {
    // The orders cover the empty filter, sizes that need padding up to a multiple of four, and 8,
    // where the tap lists need none.
    for (int order : {0, 1, 3, 5, 8}) {
        SCOPED_TRACE(order);
        std::vector<float> caller;
        // The extra 3 goes to a0, at index order + 1. For order 3 that is index 4, with the value
        // 1.25 + 3 = 4.25.
        for (int k = 0; k < 2 * order + 2; ++k) caller.push_back(0.25f * (float)(k + 1) + (k == order + 1 ? 3 : 0));
        const std::vector<float> original = caller;
        float* pointer = caller.data();
        KavIirTapState st{};
        ScopedRawHeap heap;
        // With an offset set on the raw heap, the 32-byte alignment checked below has to come from
        // the library, not from a lucky address.
        heap.setOffset(12);
        // With iirType 2 the taps argument is the address of the caller's pointer variable, cast
        // to float*. The call reads the array through it and then stores the new block's address
        // there.
        kavsIirlInit(2, (float*)&pointer, order, &st);
        EXPECT_EQ(bitsOf(caller), bitsOf(original));
        // This must stop the test on failure: the lines below read far past the caller's array and
        // finally pass the pointer to kavFree.
        ASSERT_NE(pointer, caller.data());
        EXPECT_EQ(st.taps, pointer);
        EXPECT_EQ((uintptr_t)pointer % 32, 0u);
        EXPECT_EQ(st.form, 1);
        EXPECT_EQ(st.iirType, 2);
        EXPECT_EQ(st.order, order);

        // r is the packed taps and q one list of n taps, both rounded up to multiples of four. For
        // order 3, r = 8 and q = 4, so the block has 8 + 24 + 8 = 40 floats, or 160 bytes before
        // the overhead.
        const size_t n = (size_t)order, r = (2 * n + 2 + 3) / 4 * 4, q = (n + 3) / 4 * 4;
        EXPECT_EQ(heap.lastRequestBytes(), 4 * (r + 8 * n + 2 * q) + kavAlignOverhead);
        if (order == 0) {
            EXPECT_EQ(heap.lastRequestBytes(), 16 + kavAlignOverhead);
        }

        // An in-place run on a copy gives the reference values, so the block is checked to hold
        // the same normalised bits as iirType 0 gives.
        std::vector<float> normalised = original;
        KavIirTapState plain{};
        kavsIirlInit(0, normalised.data(), order, &plain);
        // Just 2n + 1 values are compared, b'0 to b'n and a'1 to a'n. The next place holds a
        // leftover in the in-place array and has no defined match in the block.
        EXPECT_EQ(bitsOf(pointer, 2 * n + 1), bitsOf(normalised.data(), 2 * n + 1));
        const KavIirDirectLayout layout = kavIirDirectLayout(n);
        EXPECT_EQ(layout.numerator4, r);
        for (uint64_t offset : {layout.numerator4, layout.denominator4, layout.numeratorList, layout.denominatorList})
            EXPECT_EQ(offset % 4, 0u);
        for (size_t k = 1; k <= n; ++k) {
            // Each tap fills four neighbouring floats, so tap k starts at 4 (k - 1) within its
            // table. As a0 is not stored, a'k is at n + k: for n = 3, a'1 is at index 4.
            for (size_t lane = 0; lane < 4; ++lane) {
                EXPECT_EQ(floatBits(pointer[layout.numerator4 + 4 * (k - 1) + lane]), floatBits(normalised[k]));
                EXPECT_EQ(floatBits(pointer[layout.denominator4 + 4 * (k - 1) + lane]),
                          floatBits(normalised[n + k]));
            }
            EXPECT_EQ(floatBits(pointer[layout.numeratorList + k - 1]), floatBits(normalised[k]));
            EXPECT_EQ(floatBits(pointer[layout.denominatorList + k - 1]), floatBits(normalised[n + k]));
        }
        // The block belongs to the caller, so the test releases it before it expects the heap to
        // have no live blocks.
        kavFree(pointer);
        EXPECT_EQ(heap.live(), 0);
    }
}

TEST(IirTapState, CascadeKernelTableBlock) {
    for (int numQuads : {1, 2, 3, 5}) {
        SCOPED_TRACE(numQuads);
        std::vector<float> caller;
        for (int k = 0; k < numQuads; ++k) {
            // The leading taps and a2 change with k, so rows written for the wrong section do not
            // match.
            const std::vector<float> section = {1.5f + k, 0.3f, -0.7f, 2.0f + k, -0.9f, 0.35f + 0.1f * k};
            caller.insert(caller.end(), section.begin(), section.end());
        }
        const std::vector<float> original = caller;
        float* pointer = caller.data();
        KavIirTapState st{};
        ScopedRawHeap heap;
        kavsIirlInitBq(2, (float*)&pointer, numQuads, &st);
        EXPECT_EQ(bitsOf(caller), bitsOf(original));
        EXPECT_EQ(st.taps, pointer);
        EXPECT_EQ((uintptr_t)pointer % 32, 0u);
        EXPECT_EQ(st.form, 3);
        EXPECT_EQ(st.order, 2 * numQuads);
        // The total is 4M + 4 floats for the padded gain and sections, 4M for the section table
        // and 8M for the doubled one. Two sections take 12 + 8 + 16 = 36 floats.
        EXPECT_EQ(heap.lastRequestBytes(), 4 * (16 * (size_t)numQuads + 4) + kavAlignOverhead);

        std::vector<float> packed = original;
        KavIirTapState plain{};
        kavsIirlInitBq(0, packed.data(), numQuads, &plain);
        // The block and the in-place array are compared over the gain and four ratios per section;
        // the three padding floats after them are not checked.
        EXPECT_EQ(bitsOf(pointer, 4 * numQuads + 1), bitsOf(packed.data(), 4 * numQuads + 1));
        const KavIirCascadeLayout layout = kavIirCascadeLayout(numQuads);
        EXPECT_EQ(layout.sectionTable, 4 * (size_t)numQuads + 4);
        EXPECT_EQ(layout.doubledSectionTable, 8 * (size_t)numQuads + 4);
        for (int k = 0; k < numQuads; ++k) {
            const float a1 = packed[1 + 4 * k], a2 = packed[2 + 4 * k], b1 = packed[3 + 4 * k], b2 = packed[4 + 4 * k];
            // The differences are taken between ratios already rounded to single, not between the
            // caller's raw taps; the bit comparison depends on that order.
            const std::vector<float> row = {a1, a2 - b2, a2, a1 - b1};
            EXPECT_EQ(bitsOf(pointer + layout.sectionTable + 4 * k, 4), bitsOf(row));
            // Each entry of the row appears twice in succession, so section k takes eight floats,
            // starting at 8k in this table.
            const std::vector<float> doubled = {row[0], row[0], row[1], row[1], row[2], row[2], row[3], row[3]};
            EXPECT_EQ(bitsOf(pointer + layout.doubledSectionTable + 8 * k, 8), bitsOf(doubled));
        }
        kavFree(pointer);
        EXPECT_EQ(heap.live(), 0);
    }
}

// ---- checks ----------------------------------------------------------------

struct CheckCase {
    int iirType;
    // nullTaps passes a null argument. nullCallerPointer passes a valid address of a null pointer
    // variable, which matters for iirType 2 alone.
    bool nullTaps, nullCallerPointer, nullRecord;
    int count;
    // Expected in the order in which the checks report them.
    std::vector<std::string> messages;
};

// The whole list is compared, so an extra, missing or reordered report fails too. It does not
// clear the recorder; callers do that before each run.
void expectRun(RecordingErrors& errors, const char* operation, const std::vector<std::string>& messages) {
    std::vector<Report> expected;
    for (const std::string& message : messages) expected.push_back({kavStsBadArg, operation, message});
    EXPECT_EQ(errors.reports(), expected);
}

TEST(IirTapStateChecks, EveryFailedCheckOfTheRunIsReportedAndNothingIsTouched) {
    const std::vector<CheckCase> directCases = {
        {0, false, false, true, 1, {"tapStPtr==0"}},
        {0, true, false, false, 1, {"taps==0"}},
        {1, false, false, false, -1, {"Order < 0"}},
        {3, false, false, false, 1, {"iirType out of range"}},
        {-1, false, false, false, 1, {"iirType out of range"}},
        {2, false, true, false, 1, {"*((float**)taps)==0"}},
        {2, true, false, false, 1, {"taps==0"}},  // a null taps is not read as a pointer
        {7, true, false, true, -3, {"tapStPtr==0", "taps==0", "Order < 0", "iirType out of range"}},
        {2, false, true, true, INT_MIN, {"tapStPtr==0", "Order < 0", "*((float**)taps)==0"}},
    };
    RecordingErrors errors;
    for (bool cascade : {false, true}) {
        const char* operation = cascade ? "kavsIirlInitBq" : "kavsIirlInit";
        for (CheckCase c : directCases) {
            if (cascade) {
                for (std::string& m : c.messages)
                    if (m == "Order < 0") m = "NumQuads <= 0";
            }
            SCOPED_TRACE(std::string(operation) + " iirType " + std::to_string(c.iirType));
            std::vector<float> taps = {1, 2, 3, 4, 5, 6};
            float* callerPointer = c.nullCallerPointer ? nullptr : taps.data();
            float* argument = c.nullTaps ? nullptr : (c.iirType == 2 ? (float*)&callerPointer : taps.data());
            KavIirTapState st{77, (float*)&st, 88, 99};
            errors.clear();
            if (cascade)
                kavsIirlInitBq(c.iirType, argument, c.count, c.nullRecord ? nullptr : &st);
            else
                kavsIirlInit(c.iirType, argument, c.count, c.nullRecord ? nullptr : &st);
            expectRun(errors, operation, c.messages);
            EXPECT_EQ(st.order, 77);
            EXPECT_EQ(st.taps, (float*)&st);
            EXPECT_EQ(st.iirType, 88);
            EXPECT_EQ(st.form, 99);
            EXPECT_EQ(taps, (std::vector<float>{1, 2, 3, 4, 5, 6}));
            EXPECT_EQ(callerPointer, c.nullCallerPointer ? nullptr : taps.data());
        }
    }
    // numQuads = 0 fails, order = 0 does not.
    std::vector<float> taps = {1, 2, 3, 4, 5, 6};
    KavIirTapState st{};
    errors.clear();
    kavsIirlInitBq(0, taps.data(), 0, &st);
    expectRun(errors, "kavsIirlInitBq", {"NumQuads <= 0"});
    errors.clear();
    kavsIirlInit(0, taps.data(), 0, &st);
    EXPECT_TRUE(errors.reports().empty());
}

// Each call decides on its own checks. The stored status keeps the failure
// of an earlier refused call (no operation clears it), and every IIR
// operation after it, low level and objects, still does its work without a
// report.
TEST(IirTapStateChecks, AnEarlierFailureDoesNotStopALaterCall) {
    RecordingErrors errors;
    KavIirTapState refused{};
    kavsIirlInit(0, nullptr, 1, &refused);
    ASSERT_EQ(errors.reports().size(), 1u);

    std::vector<float> taps = {1, 0, 1, -0.5f};
    KavIirTapState st{};
    kavsIirlInit(0, taps.data(), 1, &st);
    EXPECT_EQ(taps, (std::vector<float>{1, 0, -0.5f, -0.5f}));
    std::vector<float> sections = {2, 0, 0, 1, -0.5f, 0};
    KavIirTapState cascade{};
    kavsIirlInitBq(0, sections.data(), 1, &cascade);
    EXPECT_EQ(sections[0], 2.0f);
    float line[1] = {7};
    KavIirDlyState dly{};
    kavsIirlInitDlyl(&st, line, &dly);
    EXPECT_EQ(line[0], 0.0f);
    const float impulse[3] = {1, 0, 0};
    float out[3] = {9, 9, 9};
    kavsbIirl(&st, &dly, impulse, out, 3);
    EXPECT_EQ((std::vector<float>(out, out + 3)), (std::vector<float>{1, 0.5f, 0.25f}));

    KavIirState object{};
    const float objectTaps[4] = {1, 0, 1, -0.5f};
    kavsIirInit(0, objectTaps, 1, &object);
    EXPECT_EQ(object.initMark, 31725);
    kavsbIir(&object, impulse, out, 3);
    EXPECT_EQ((std::vector<float>(out, out + 3)), (std::vector<float>{1, 0.5f, 0.25f}));
    kavIirFree(&object);
    EXPECT_EQ(object.initMark, 0);

    EXPECT_EQ(errors.reports().size(), 1u);
    EXPECT_EQ(kavGetStatus(), kavStsBadArg);
}

// No RecordingErrors object exists here, so a failed check ends the process with code 1 instead of
// returning. The pattern requires empty error output.
TEST(IirTapStateChecks, FailedCheckEndsTheProcessSilently) {
    EXPECT_EXIT(kavsIirlInit(0, nullptr, 1, nullptr), ::testing::ExitedWithCode(1), "^$");
    // These arguments pass the checks, but a0 at index 1 is zero, so the exit comes from the later
    // normalisation step.
    std::vector<float> taps = {1, 0};
    KavIirTapState st{};
    EXPECT_EXIT(kavsIirlInit(0, taps.data(), 0, &st), ::testing::ExitedWithCode(1), "^$");
}

// ---- failures after the checks ---------------------------------------------

TEST(IirTapStateFailures, LeadingDenominatorTapThatCannotDivide) {
    RecordingErrors errors;
    for (float a0 : {0.0f, -0.0f, nan}) {
        for (int iirType : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(a0) + " iirType " + std::to_string(iirType));
            std::vector<float> caller = {1, 2, 3, a0, 5, 6};
            const std::vector<uint32_t> original = bitsOf(caller);
            float* pointer = caller.data();
            KavIirTapState st{};
            ScopedRawHeap heap;
            errors.clear();
            kavsIirlInit(iirType, iirType == 2 ? (float*)&pointer : caller.data(), 2, &st);
            EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, "kavsIirlInit", "taps[?] equals zero"}}));
            // Holds for the in-place types too: a0 is tested before the first tap is overwritten.
            EXPECT_EQ(bitsOf(caller), original);
            EXPECT_EQ(heap.live(), 0);
            if (iirType == 2) {
                // The block is requested before a0 is tested, so this failure has to release it
                // again.
                EXPECT_EQ(heap.requests(), 1);
                EXPECT_EQ(pointer, caller.data());  // restored
                EXPECT_EQ(st.taps, nullptr);        // the record is left uninitialised
            }
        }
    }
}

// Sections are checked in order, b0 before a0; sections before the failing
// one are already packed (iirType 0), and a block is released (iirType 2).
TEST(IirTapStateFailures, CascadeSectionWithZeroLeadingTap) {
    RecordingErrors errors;
    struct Case {
        float b0, a0;
    } cases[] = {{0.0f, 2.0f}, {1.0f, 0.0f}, {nan, 1.0f}, {1.0f, -0.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        // The first section is valid, and the second puts its b0 at index 6 and its a0 at index 9.
        std::vector<float> caller = {1, 2, 3, 2, 4, 6, c.b0, 1, 1, c.a0, 1, 1};
        std::vector<float> plain = caller;
        KavIirTapState st{};
        errors.clear();
        kavsIirlInitBq(0, plain.data(), 2, &st);
        // One report even when both leading taps are zero: the run ends at the first bad one.
        EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, "kavsIirlInitBq", "taps[?] equals zero"}}));
        // The first section's ratios 4 / 2, 6 / 2, 2 / 1 and 3 / 1 are already in place, so an
        // array that failed in place cannot be passed in again as raw taps. The gain at index 0 is
        // left out of the comparison.
        EXPECT_EQ(std::vector<float>(plain.begin() + 1, plain.begin() + 5), (std::vector<float>{2, 3, 2, 3}));

        const std::vector<uint32_t> original = bitsOf(caller);
        float* pointer = caller.data();
        ScopedRawHeap heap;
        errors.clear();
        kavsIirlInitBq(2, (float*)&pointer, 2, &st);
        EXPECT_EQ(errors.reports().size(), 1u);
        EXPECT_EQ(bitsOf(caller), original);
        EXPECT_EQ(pointer, caller.data());
        EXPECT_EQ(st.taps, nullptr);
        EXPECT_EQ(heap.live(), 0);
    }
}

// A failed allocation is reported as no memory, and neither the caller's
// pointer nor the record refers to a block. Block sizes are computed in 64
// bits: the largest orders and section counts ask the heap for the full size
// (64-bit targets) or cannot be represented and are refused before the heap
// is asked (32-bit targets), never a wrapped, too small block.
TEST(IirTapStateFailures, AllocationFailuresAreReportedAsNoMemory) {
    RecordingErrors errors;
    struct Case {
        bool cascade;
        int count;
        uint64_t floats;  // block size, 0 when the record cannot describe the filter
    } cases[] = {
        {false, 2, kavIirDirectLayout(2).total},
        {true, 1, kavIirCascadeLayout(1).total},
        {false, INT_MAX, kavIirDirectLayout(INT_MAX).total},
        {false, 0x15555556, kavIirDirectLayout(0x15555556).total},  // 12N + 8 wraps 32 bits to a small number
        {true, INT_MAX / 2, kavIirCascadeLayout(INT_MAX / 2).total},
        {true, 0x10000000, kavIirCascadeLayout(0x10000000).total},  // 16M + 4 wraps to 4
        {true, INT_MAX / 2 + 1, 0},
        {true, INT_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Six floats stand behind counts of up to INT_MAX. That works because the run has to fail
        // before it reads the taps.
        std::vector<float> caller = {1, 2, 3, 2, 4, 6};
        float* pointer = caller.data();
        KavIirTapState st{};
        ScopedRawHeap heap;
        // Refusing requests from the first on lets the test see the huge sizes without obtaining
        // the memory.
        heap.failFrom(0);
        errors.clear();
        if (c.cascade)
            kavsIirlInitBq(2, (float*)&pointer, c.count, &st);
        else
            kavsIirlInit(2, (float*)&pointer, c.count, &st);
        const char* operation = c.cascade ? "kavsIirlInitBq" : "kavsIirlInit";
        EXPECT_EQ(errors.reports(),
                  (std::vector<Report>{{kavStsNoMem, operation, "insufficiency of memory for IIR filter state"}}));
        EXPECT_EQ(pointer, caller.data());
        EXPECT_EQ(st.taps, nullptr);
        EXPECT_EQ(caller, (std::vector<float>{1, 2, 3, 2, 4, 6}));
        // Both the bytes and the alignment overhead must fit in size_t. The floats count is 0 for
        // INT_MAX / 2 + 1 sections, whose order of 2^31 does not fit in an int.
        const bool representable = c.floats != 0 && c.floats <= (SIZE_MAX - kavAlignOverhead) / sizeof(float);
        if (representable) {
            EXPECT_EQ(heap.requests(), 1);
            // The product is formed in 64 bits and narrowed afterwards. For 0x15555556 the float
            // count is 2^32 + 16, which 32-bit arithmetic would turn into 16.
            EXPECT_EQ(heap.lastRequestBytes(), (size_t)(c.floats * sizeof(float)) + kavAlignOverhead);
        } else {
            EXPECT_EQ(heap.requests(), 0);
        }
    }
    // A section count the record's order cannot hold is refused for every iirType.
    std::vector<float> caller = {1, 2, 3, 2, 4, 6};
    KavIirTapState st{};
    errors.clear();
    // No block is needed for iirType 0, so this refusal comes from the order limit alone, before
    // the six taps are touched.
    kavsIirlInitBq(0, caller.data(), INT_MAX, &st);
    EXPECT_EQ(errors.reports().size(), 1u);
    EXPECT_EQ(caller, (std::vector<float>{1, 2, 3, 2, 4, 6}));
}

}  // namespace
