// kavsbFirl: worked cases, the checks and their order, streams in random
// block sizes against the filtering definitions in double precision, the
// kernels' summation orders to the bit under both x87 precisions, and what a
// call may and may not write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fir/kav_fir.h"
#include "fir_test_support.h"
#include "recording_handler.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

std::vector<uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<uint32_t> bits(values.size());
    for (size_t i = 0; i < values.size(); ++i) bits[i] = floatBits(values[i]);
    return bits;
}

// Runs one block through the filter into a guarded destination; the guards
// of the destination and the delay line must hold.
std::vector<float> filterBlock(Filter& f, const std::vector<float>& src, int len, size_t dstOffset = 0) {
    // For a multi-rate filter len counts cycles, each taking D inputs and giving U outputs, so U =
    // 3 and len = 20 need 60 floats of destination. The size of src is not checked here: the
    // caller must supply len inputs, or len * D for a multi-rate filter.
    const size_t outputs = f.tapState.multiRate ? (size_t)len * (size_t)f.tapState.upFactor : (size_t)len;
    GuardedFloats dst(outputs, dstOffset);
    kavsbFirl(&f.tapState, &f.dlyState, src.data(), dst.data(), len);
    EXPECT_TRUE(dst.guardsIntact());
    EXPECT_TRUE(f.line.guardsIntact());
    return dst.values();
}

// ---- worked cases ---------------------------------------------------------------

// Small integers: every product and sum is exact, whatever the order.
TEST(FirFilterWorked, ExactOutputsAndDelayLines) {
    // With these numbers the case of T = 3 with history gives 3 * 1 + (-2) * (-5) + 5 * 6 = 43,
    // and U = 2, D = 1 gives 3, -2, 17, -8. All values are small integers, so comparing floats
    // with == is fair.
    const float h0 = 3, h1 = -2, h2 = 5, h3 = 7;
    const float x0 = 1, x1 = 4, x2 = -3, x3 = 2, p0 = 6, p1 = -5;
    struct Case {
        const char* why;
        std::vector<float> taps;
        Rate rate;
        // Oldest sample first: of {p0, p1}, p1 directly precedes x0 and so meets h1. An empty
        // history stands for silence.
        std::vector<float> history, src;
        int len;
        // The line is listed newest first, the reverse of history and src. It has T entries at U =
        // 1, and T / U rounded up otherwise: three taps with U = 2 leave {x1, x0}.
        std::vector<float> expected, line;
    } cases[] = {
        // clang-format would join each case onto one line past the column limit.
        // clang-format off
        {"T = 1", {h0}, singleRate, {}, {x0, x1, x2}, 3, {h0 * x0, h0 * x1, h0 * x2}, {x2}},
        {"T = 3 with history", {h0, h1, h2}, singleRate, {p0, p1}, {x0}, 1,
         {h0 * x0 + h1 * p1 + h2 * p0}, {x0, p1, p0}},
        {"T = 3, silence, four samples", {h0, h1, h2}, singleRate, {}, {x0, x1, x2, x3}, 4,
         {h0 * x0, h0 * x1 + h1 * x0, h0 * x2 + h1 * x1 + h2 * x0, h0 * x3 + h1 * x2 + h2 * x1}, {x3, x2, x1}},
        {"T = 3, two samples: history kept in the tail", {h0, h1, h2}, singleRate, {p0, p1}, {x0, x1}, 2,
         {h0 * x0 + h1 * p1 + h2 * p0, h0 * x1 + h1 * x0 + h2 * p1}, {x1, x0, p1}},
        {"U = 2, D = 1", {h0, h1, h2}, {2, 0, 1, 0, true}, {}, {x0, x1}, 2,
         {h0 * x0, h1 * x0, h0 * x1 + h2 * x0, h1 * x1}, {x1, x0}},
        {"U = 1, D = 2, downPhase 1", {h0, h1}, {1, 0, 2, 1, true}, {}, {x0, x1, x2, x3}, 2,
         {h0 * x1 + h1 * x0, h0 * x3 + h1 * x2}, {x3, x2}},
        // t = 0 comes before the block's first input (t = 1): phase 1 of the
        // newest delay-line sample.
        {"U = 2, upPhase 1: first output from the line", {h0, h1, h2, h3}, {2, 1, 1, 0, true}, {p0, p1}, {x0}, 1,
         {h1 * p1 + h3 * p0, h0 * x0 + h2 * p1}, {x0, p1}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Filter f(c.taps, c.rate, c.history);
        EXPECT_EQ(filterBlock(f, c.src, c.len), c.expected);
        EXPECT_EQ(f.line.values(), c.line);
    }
}

// Runs the same eight samples twice and changes a tap in between, without initialising the state
// again. A kernel that kept its own copy of the taps would repeat the first result.
TEST(FirFilterWorked, TapsAreReadFromTheCallersArrayAtEachCall) {
    Filter f({1, 0, 0}, singleRate);
    const std::vector<float> src = {2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(filterBlock(f, src, 8), std::vector<float>({2, 3, 4, 5, 6, 7, 8, 9}));
    f.taps[2] = 1;  // the state refers to this array
    // The filter is now y[n] = x[n] + x[n-2]. The first two sums take 8 and 9 from the end of the
    // previous block, so the delay line must have kept them even though tap 2 was zero when they
    // came in.
    EXPECT_EQ(filterBlock(f, src, 8), std::vector<float>({2 + 8, 3 + 9, 4 + 2, 5 + 3, 6 + 4, 7 + 5, 8 + 6, 9 + 7}));
}

// Compares the two state records byte for byte, with the pointers and factors in them, and the
// taps by their bits, before and after a call. The line's contents are left out because the call
// has to update them.
TEST(FirFilterWorked, CallChangesOnlyTheDelayLineContents) {
    std::mt19937 rng(11);
    for (const Rate& rate : {singleRate, Rate{3, 1, 2, 1, true}, Rate{1, 0, 3, 2, true}}) {
        Filter f(randomSamples(rng, 9), rate);
        const KavFirTapState tapsBefore = f.tapState;
        const KavFirDlyState lineBefore = f.dlyState;
        const std::vector<float> tapValues = f.taps;
        // 60 samples cover the largest need among the three rates, 20 cycles of D = 3. The other
        // two rates read just the first 20 or 40.
        filterBlock(f, randomSamples(rng, 60), 20);
        EXPECT_EQ(std::memcmp(&f.tapState, &tapsBefore, sizeof tapsBefore), 0);
        EXPECT_EQ(std::memcmp(&f.dlyState, &lineBefore, sizeof lineBefore), 0);
        EXPECT_EQ(bitsOf(f.taps), bitsOf(tapValues));
    }
}

// The line takes the inputs bit for bit (signalling NaN, -0.0, a payload, a
// subnormal), also when a short block moves the older history along.
TEST(FirFilterWorked, DelayLineKeepsInputBits) {
    const uint32_t patterns[] = {0x7FA00001u, 0x80000000u, 0x7FC12345u, 0x00000003u, 0xFF800000u, 0x3F800000u};
    std::vector<float> src;
    for (uint32_t bits : patterns) src.push_back(floatFromBits(bits));
    for (const Rate& rate : {singleRate, Rate{2, 1, 1, 0, true}, Rate{1, 0, 2, 1, true}}) {
        Filter f({0.5f, 0.25f, 0.125f, 1.0f}, rate);
        const size_t lineLength = f.line.size();
        // A cycle takes D inputs, so the six patterns make six single-rate blocks of one input or,
        // with D = 2, three cycles. The patterns must divide evenly, or the newest one would never
        // reach the line.
        const int inputsPerCycle = rate.multiRate ? rate.down : 1;
        // One input (or cycle), then the rest: the line ends with the newest inputs.
        const int cycles = 6 / inputsPerCycle;
        // Splitting the stream after one cycle makes the second call build on a line that already
        // holds patterns. The outputs are ignored here, since NaN and infinity among the inputs
        // make them useless for comparison.
        filterBlock(f, src, 1);
        std::vector<float> rest(src.begin() + inputsPerCycle, src.end());
        filterBlock(f, rest, cycles - 1);
        // Newest first: entry 0 must hold patterns[5], entry 1 patterns[4], and so on. The bits
        // are read as integers, so a NaN that was quieted on the way shows up.
        for (size_t k = 0; k < lineLength; ++k) EXPECT_EQ(f.line.bits(k), patterns[5 - k]) << k;
        // A block shorter than the line moves the older inputs along.
        const size_t fresh = (size_t)inputsPerCycle;
        // With four taps and D = 2 the line has four entries and one cycle replaces two, leaving
        // two older ones to move. A line no longer than the cycle's inputs would keep nothing old,
        // so there would be nothing to test.
        if (lineLength > fresh) {
            // 0x7F800001 is a signalling NaN: passing it through arithmetic would set the quiet
            // bit and give 0x7FC00001. The value is not among the patterns, so an entry that was
            // not moved can't be mistaken for a fresh one.
            filterBlock(f, std::vector<float>(fresh, floatFromBits(0x7F800001u)), 1);
            for (size_t k = 0; k < fresh; ++k) EXPECT_EQ(f.line.bits(k), 0x7F800001u) << k;
            // Each old entry has moved up by the number of fresh inputs. In the single-rate case
            // the line reads new, patterns[5], patterns[4], patterns[3].
            for (size_t k = fresh; k < lineLength; ++k) EXPECT_EQ(f.line.bits(k), patterns[5 - (k - fresh)]) << k;
        }
    }
}

// ---- checks -----------------------------------------------------------------------

TEST(FirFilterChecks, FirstFailedCheckInOrderAndNothingWritten) {
    RecordingErrors errors;
    // Cases with two faults at once fix the order of the checks: null pointers, then len, the
    // filter modes, the multi-rate fields, the delay line's length, and last the sample counts. A
    // len of -1 together with filterMode 0, for instance, must report the length.
    struct Case {
        const char* why;
        const char* message;
        bool nullDelay, nullTaps, nullSrc, nullDst;
        int len;
        // Spoils one valid filter before the call; null leaves it as built. It is a plain function
        // pointer, so the lambdas in the table can't capture anything. An edit may need to change
        // a second field to get past an earlier check: with eight taps U = 3 calls for a line of
        // 3, so the case about U len also sets dlylLen to 3.
        void (*edit)(KavFirTapState&, KavFirDlyState&);
    } cases[] = {
        {"everything null", "Null buffer pointer", true, true, true, true, 0, nullptr},
        {"delay state", "Null buffer pointer", true, false, false, false, 4, nullptr},
        {"tap state", "Null buffer pointer", false, true, false, false, 4, nullptr},
        {"src, with len 0", "Null buffer pointer", false, false, true, false, 0, nullptr},
        {"dst", "Null buffer pointer", false, false, false, true, 4, nullptr},
        {"len 0", "Invalid array length", false, false, false, false, 0, nullptr},
        {"len < 0 before filter mode", "Invalid array length", false, false, false, false, -1,
         [](KavFirTapState&, KavFirDlyState& d) { d.filterMode = 0; }},
        {"line attached, never loaded", "Not filter mode", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState& d) { kavsFirlInitDlyl(&t, d.dlyl, &d); }},
        {"line filterMode 2", "Not filter mode", false, false, false, false, 4,
         [](KavFirTapState&, KavFirDlyState& d) { d.filterMode = 2; }},
        {"taps filterMode 2", "Not filter mode", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { t.filterMode = 2; }},
        {"taps filterMode 0", "Not filter mode", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { t.filterMode = 0; }},
        // Mended: fields an application writes, checked after the listed checks.
        {"filter mode before multi-rate fields", "Not filter mode", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { t.filterMode = 0, t.multiRate = 1, t.upFactor = 0; }},
        {"upFactor 0", "Invalid multi-rate parameters", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.upFactor = 0; }},
        {"downFactor -1", "Invalid multi-rate parameters", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.downFactor = -1; }},
        {"upPhase = upFactor", "Invalid multi-rate parameters", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.upFactor = 2, t.upPhase = 2; }},
        {"downPhase < 0", "Invalid multi-rate parameters", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.downFactor = 3, t.downPhase = -1; }},
        {"downPhase = downFactor", "Invalid multi-rate parameters", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.downFactor = 3, t.downPhase = 3; }},
        {"taps re-initialised longer", "Delay line does not match taps", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { kavsFirlInit(t.taps, 9, &t); }},
        {"switched to multi-rate, U = 2", "Delay line does not match taps", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.upFactor = 2; }},
        {"tap count 0 written into the record", "Delay line does not match taps", false, false, false, false, 4,
         [](KavFirTapState& t, KavFirDlyState& d) { t.tapsLen = 0, d.dlylLen = 0; }},
        {"multi-rate fields before the line's length", "Invalid multi-rate parameters", false, false, false, false,
         4, [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.upFactor = 4, t.upPhase = 9; }},
        // D len and U len as 64-bit products: 2^31 does not fit a 32-bit count.
        {"D len past 2^31 - 1", "Sample count out of range", false, false, false, false, 1 << 30,
         [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.downFactor = 2; }},
        {"U len past 2^31 - 1", "Sample count out of range", false, false, false, false, 1 << 30,
         [](KavFirTapState& t, KavFirDlyState& d) { t.multiRate = 1, t.upFactor = 3, d.dlylLen = 3; }},
        {"D len wrapping to a small 32-bit value", "Sample count out of range", false, false, false, false,
         (1 << 30) + 1, [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.downFactor = 4; }},
        {"line length before the counts", "Delay line does not match taps", false, false, false, false, 1 << 30,
         [](KavFirTapState& t, KavFirDlyState&) { t.multiRate = 1, t.upFactor = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Eight taps and a loaded line form a filter that passes the checks, so the report in each
        // case comes from that case's nulls, len or edit alone.
        Filter f({1, 2, 3, 4, 5, 6, 7, 8}, singleRate, {1, 2, 3, 4, 5, 6, 7});
        // The edit must come before the snapshots below, so that they record the spoiled state and
        // the comparison shows changes made by the call alone.
        if (c.edit) c.edit(f.tapState, f.dlyState);
        const std::vector<float> line = f.line.values();
        const KavFirTapState tapsBefore = f.tapState;
        const KavFirDlyState delayBefore = f.dlyState;
        std::vector<float> src(16, 1.0f);
        GuardedFloats dst(16);
        // The inside of the destination gets the same pattern as its guards, so a single output
        // written before the refusal is noticed.
        for (size_t i = 0; i < dst.size(); ++i) dst.set(i, floatFromBits(GuardedFloats::canaryBits));
        errors.clear();
        // The buffers hold just 16 floats, while some cases pass a len of about 2^30, so the
        // refusal must come before any sample is touched. With D = 4 and len = 2^30 + 1 the
        // product is 2^32 + 4, which a 32-bit multiplication would turn into a harmless-looking 4.
        kavsbFirl(c.nullTaps ? nullptr : &f.tapState, c.nullDelay ? nullptr : &f.dlyState,
                  c.nullSrc ? nullptr : src.data(), c.nullDst ? nullptr : dst.data(), c.len);
        // The whole list is compared, so a second report fails the case too: the call has to stop
        // at the first check that fails.
        EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, "kavsbFirl", c.message}}));
        for (size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(dst.bits(i), GuardedFloats::canaryBits) << i;
        EXPECT_EQ(bitsOf(f.line.values()), bitsOf(line));
        EXPECT_EQ(std::memcmp(&f.tapState, &tapsBefore, sizeof tapsBefore), 0);
        EXPECT_EQ(std::memcmp(&f.dlyState, &delayBefore, sizeof delayBefore), 0);
    }
}

// Follows the line's life cycle: loaded and usable, attached again and refused, loaded again and
// usable. Attaching the same memory is not enough, although it still holds samples from the first
// block.
TEST(FirFilterChecks, AttachingAgainRefusesTheLineUntilItIsLoaded) {
    RecordingErrors errors;
    Filter f({1, 1}, singleRate);
    const std::vector<float> src = {1, 2};
    filterBlock(f, src, 2);
    EXPECT_TRUE(errors.reports().empty());
    kavsFirlInitDlyl(&f.tapState, f.line.data(), &f.dlyState);
    std::vector<float> dst(2, -1.0f);
    kavsbFirl(&f.tapState, &f.dlyState, src.data(), dst.data(), 2);
    EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, "kavsbFirl", "Not filter mode"}}));
    // The fill value -1 can't result from these inputs and taps, so finding it intact shows that
    // the refused call wrote no output.
    EXPECT_EQ(dst, std::vector<float>(2, -1.0f));
    errors.clear();
    kavsFirlSetDlyl(&f.tapState, nullptr, &f.dlyState);
    kavsbFirl(&f.tapState, &f.dlyState, src.data(), dst.data(), 2);
    EXPECT_TRUE(errors.reports().empty());
    // Loading from a null pointer gives a silent line: the first output is 1 + 0. Had the 2 from
    // the first block survived, it would be 3.
    EXPECT_EQ(dst, std::vector<float>({1, 3}));
}

// ---- streams in random block sizes ---------------------------------------------

// Block lengths that exercise every boundary: 1, T - 1, T, T + 1 and long.
int randomBlockLength(std::mt19937& rng, int tapsLen) {
    const int choices[] = {1, tapsLen - 1, tapsLen, tapsLen + 1, tapsLen + 3,
                           std::uniform_int_distribution<int>(2, 300)(rng)};
    const int pick = choices[std::uniform_int_distribution<int>(0, 5)(rng)];
    // With T = 1 the choice T - 1 is 0, which kavsbFirl refuses as an invalid length, and the
    // loops that add len would make no progress on it.
    return pick > 0 ? pick : 1;
}

// Float products and float sums of T terms: each output lies within
// (T + 2) 2^-24 sum |h x| of the exact value.
TEST(FirFilterStream, SingleRateMatchesTheConvolutionInRandomBlocks) {
    std::mt19937 rng(5);
    for (int tapsLen : {1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 32, 33, 64, 100}) {
        SCOPED_TRACE(tapsLen);
        const std::vector<float> h = randomSamples(rng, (size_t)tapsLen);
        // The T - 1 samples before time 0 stand first in s.x, and the second member is the
        // position of time 0 among them. The filter is loaded with the same samples, so the
        // reference and the filter share their past from the first output on.
        Stream s{randomSamples(rng, (size_t)tapsLen - 1), tapsLen - 1};
        Filter f(h, singleRate, s.x);
        ptrdiff_t first = 0;
        while (first < 1500) {
            const int len = randomBlockLength(rng, tapsLen);
            const std::vector<float> src = randomSamples(rng, (size_t)len);
            // The stream must grow before the reference is evaluated, because output first + n
            // reads input first + n from it.
            s.x.insert(s.x.end(), src.begin(), src.end());
            // The destination offset cycles through 0, 4, 8 and 12 as the stream advances, so the
            // blocks start at varying alignments.
            const std::vector<float> out = filterBlock(f, src, len, (size_t)(first % 4) * 4);
            for (int n = 0; n < len; ++n) {
                double bound;
                const double exact = referenceSingleRate(h, s, first + n, &bound);
                // The tolerance scales with the sum of |h x| and not with the output: when terms
                // cancel, the output can be near zero while its rounding error is still of the
                // size of the terms.
                ASSERT_NEAR(out[(size_t)n], exact, (tapsLen + 2) * std::ldexp(bound, -24)) << first + n;
            }
            // The line holds the last T inputs, newest first.
            for (int k = 0; k < tapsLen; ++k)
                ASSERT_EQ(floatBits(f.line.get((size_t)k)), floatBits(s.at(first + len - 1 - k))) << k;
            first += len;
        }
    }
}

struct MultiRateCase {
    Rate rate;
    int tapsLen;
};

// The table holds pure decimation (U = 1), pure interpolation (D = 1) and mixed factors, U = D
// among them. Some filters have fewer taps than U: with T = 3 and U = 7, phases 3 to 6 have no
// tap, and outputs that fall on them must be zero.
const MultiRateCase multiRateCases[] = {
    {{1, 0, 2, 1, true}, 2},
    {{1, 0, 4, 3, true}, 64},
    {{1, 0, 3, 0, true}, 7},
    {{1, 0, 5, 2, true}, 3},
    {{2, 0, 1, 0, true}, 3},
    {{2, 1, 1, 0, true}, 8},
    {{4, 3, 1, 0, true}, 64},
    {{3, 2, 2, 1, true}, 10},
    {{2, 1, 3, 2, true}, 7},
    {{5, 4, 3, 2, true}, 4},
    {{3, 0, 5, 4, true}, 31},
    {{4, 0, 4, 0, true}, 17},
    {{7, 2, 1, 0, true}, 3},
    {{3, 1, 7, 6, true}, 1},
    {{2, 0, 9, 8, true}, 40},
    {{6, 5, 4, 1, true}, 25},
};

// The x87 sums carry at least 53 bits and round once: each output lies
// within half an ulp plus (n + 1) 2^-52 sum |terms| of the exact value.
TEST(FirFilterStream, MultiRateMatchesTheUpFilterDownDefinitionInRandomBlocks) {
    std::mt19937 rng(7);
    for (const MultiRateCase& c : multiRateCases) {
        const Rate& rate = c.rate;
        SCOPED_TRACE(testing::Message() << "U " << rate.up << " upPhase " << rate.upPhase << " D " << rate.down
                                        << " downPhase " << rate.downPhase << " T " << c.tapsLen);
        const std::vector<float> h = randomSamples(rng, (size_t)c.tapsLen);
        const int dlylLen = delayLength(c.tapsLen, rate);
        Stream s{randomSamples(rng, (size_t)dlylLen), dlylLen};
        Filter f(h, rate, s.x);
        // Input n lies at time U n + upPhase and output r at D r + downPhase. For U 3, upPhase 2,
        // D 2, downPhase 1, a cycle spans six time steps with inputs at 2 and 5 and outputs at 1,
        // 3 and 5, so output 0 depends on earlier inputs alone. Both counters run on across
        // blocks, by len * D and len * U, keeping the two series in step.
        ptrdiff_t inputs = 0, outputs = 0;
        while (inputs < 1200) {
            const int len = randomBlockLength(rng, dlylLen);
            const std::vector<float> src = randomSamples(rng, (size_t)len * rate.down);
            s.x.insert(s.x.end(), src.begin(), src.end());
            const std::vector<float> out = filterBlock(f, src, len, (size_t)(inputs % 3) * 4);
            ASSERT_EQ(out.size(), (size_t)len * rate.up);
            for (size_t r = 0; r < out.size(); ++r) {
                double bound;
                const double exact = referenceMultiRate(h, rate, s, outputs + (ptrdiff_t)r, &bound);
                // The first term allows for the one rounding to float, at most 2^-24 of the value.
                // The second allows for the sum; T + 1 is generous, as an output meets only about
                // T / U taps.
                const double tolerance = std::ldexp(std::fabs(exact), -24) + (c.tapsLen + 1) * std::ldexp(bound, -52);
                ASSERT_NEAR(out[r], exact, tolerance) << "output " << outputs + (ptrdiff_t)r;
            }
            inputs += (ptrdiff_t)src.size();
            outputs += (ptrdiff_t)out.size();
            for (int k = 0; k < dlylLen; ++k)
                ASSERT_EQ(floatBits(f.line.get((size_t)k)), floatBits(s.at(inputs - 1 - k))) << k;
        }
    }
}

// ---- summation orders to the bit ------------------------------------------------

// Every (T, len) pair that reaches each part of the single-rate kernel: the
// start alone (len <= T - 1), all groups of four, each tail length, several
// passes of groups; at several source and destination alignments.
TEST(FirFilterBits, SingleRateFollowsItsSummationOrder) {
    std::mt19937 rng(13);
    // The lambda draws fresh data for each precision, as rng is captured by reference. A failed
    // ASSERT inside it returns from the lambda, not from the test body.
    forEachX87Precision([&](uint16_t word) {
        SCOPED_TRACE(testing::Message() << "control word " << std::hex << word);
        for (int tapsLen : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 17, 31, 64, 127}) {
            // The first T - 1 outputs still need the history, the rest go in groups of four plus a
            // tail. T = 8 and len = 25 give 7 at the start, 18 after it: four groups and a tail of
            // 2.
            for (int len : {1, 2, 3, 4, 5, 6, 7, 8, 11, 16, 25, 30, 47, 64, 99, 130, 203}) {
                const std::vector<float> h = randomSamples(rng, (size_t)tapsLen);
                const Stream s{randomSamples(rng, (size_t)(tapsLen - 1 + len)), tapsLen - 1};
                const std::vector<float> history(s.x.begin(), s.x.begin() + (tapsLen - 1));
                // Computed inside the lambda, so the model works under the same control word as
                // the kernel it is compared with.
                const std::vector<uint32_t> expected = bitsOf(modelSingleRateBlock(h, s, 0, len));
                for (size_t offset : {0, 4, 8, 12}) {
                    // A new filter for each offset, since the call before has overwritten the
                    // delay line and expected holds for the original history only.
                    Filter f(h, singleRate, history);
                    std::vector<float> srcStorage(s.x.size() + 4);
                    float* src = srcStorage.data() + offset / 4;
                    std::memcpy(src, s.x.data() + (tapsLen - 1), sizeof(float) * (size_t)len);
                    // The destination offset runs against the source's, giving the pairs 0/12,
                    // 4/8, 8/4 and 12/0. Alignment must not change a single bit, so expected is
                    // shared by all four.
                    GuardedFloats dst((size_t)len, 12 - offset);
                    kavsbFirl(&f.tapState, &f.dlyState, src, dst.data(), len);
                    ASSERT_EQ(bitsOf(dst.values()), expected) << "T " << tapsLen << " len " << len << " offset "
                                                              << offset;
                    ASSERT_TRUE(dst.guardsIntact());
                }
            }
        }
    });
}

TEST(FirFilterBits, ConvolveFollowsItsSummationOrder) {
    std::mt19937 rng(17);
    forEachX87Precision([&](uint16_t) {
        for (int tapsLen : {1, 2, 5, 8, 33}) {
            for (int count : {1, 2, 3, 4, 7, 12, 23, 24, 25, 50, 97}) {
                const std::vector<float> h = randomSamples(rng, (size_t)tapsLen);
                // There is no delay line here: kavFirConvolve reads its history from the source,
                // so count outputs need count + T - 1 inputs. Time 0 is the first sample, hence
                // the 0.
                const Stream s{randomSamples(rng, (size_t)(count + tapsLen - 1)), 0};
                GuardedFloats out((size_t)count);
                kavFirConvolve(h.data(), tapsLen, s.x.data(), out.data(), count);
                for (int i = 0; i < count; ++i) {
                    // Output i is the first whose T inputs start at sample i, so its newest input
                    // is i + T - 1. With T = 5, output 0 covers samples 0 to 4.
                    const ptrdiff_t n = i + tapsLen - 1;
                    // count / 4 * 4 is the number of outputs in whole groups: for count 7, outputs
                    // 0 to 3 follow modelParitySums and 4 to 6 modelX87Sum. A count below 4 is all
                    // tail.
                    const float model = i < count / 4 * 4 ? modelParitySums(h, s, n) : modelX87Sum(h, s, n);
                    ASSERT_EQ(out.bits((size_t)i), floatBits(model))
                        << "T " << tapsLen << " count " << count << " i " << i;
                }
                ASSERT_TRUE(out.guardsIntact());
            }
        }
    });
}

TEST(FirFilterBits, MultiRateSumsInIncreasingOrderAtTheCallersPrecision) {
    std::mt19937 rng(19);
    forEachX87Precision([&](uint16_t word) {
        SCOPED_TRACE(testing::Message() << "control word " << std::hex << word);
        for (const MultiRateCase& c : multiRateCases) {
            const Rate& rate = c.rate;
            const std::vector<float> h = randomSamples(rng, (size_t)c.tapsLen);
            const int dlylLen = delayLength(c.tapsLen, rate);
            Stream s{randomSamples(rng, (size_t)dlylLen), dlylLen};
            Filter f(h, rate, s.x);
            ptrdiff_t outputs = 0;
            // One filter runs through all the lengths, from blocks shorter than the line to ones
            // well past it, so later blocks also depend on the line that short blocks left behind.
            for (int len : {1, 2, dlylLen, 3 * dlylLen + 5, 40}) {
                const std::vector<float> src = randomSamples(rng, (size_t)len * rate.down);
                s.x.insert(s.x.end(), src.begin(), src.end());
                const std::vector<float> out = filterBlock(f, src, len);
                for (size_t r = 0; r < out.size(); ++r)
                    ASSERT_EQ(floatBits(out[r]), floatBits(modelMultiRate(h, rate, s, outputs + (ptrdiff_t)r)))
                        << "U " << rate.up << " D " << rate.down << " T " << c.tapsLen << " output " << outputs + r;
                // The model counts outputs from the start of the stream; without this step each
                // block would be compared with the outputs of the first.
                outputs += (ptrdiff_t)out.size();
            }
        }
    });
}

// 1 + 2^-24 + 2^-60 is exact with a 64-bit mantissa and rounds up to
// 1 + 2^-23; with a 53-bit mantissa 2^-60 is lost and the tie rounds to 1.
// Float or double sums would give 1 under both settings.
TEST(FirFilterBits, X87SumsShowTheCallersPrecision) {
    const float one = 1.0f, small = std::ldexp(1.0f, -24), tiny = std::ldexp(1.0f, -60);
    // The two neighbouring floats between which 1 + 2^-24 lies exactly halfway. To nearest, the
    // tie goes to the even one, 1, unless something above the midpoint has survived in the sum.
    const uint32_t roundedUp = floatBits(1.0f + std::ldexp(1.0f, -23)), roundedDown = floatBits(1.0f);
    forEachX87Precision([&](uint16_t word) {
        const uint32_t expected = word == x87Extended ? roundedUp : roundedDown;
        // Single-rate: output 2 of a block of 3 with T = 3 is the x87 tail of
        // kavFirConvolve, summing 1, 2^-24, 2^-60 in that order.
        Filter single({1, 1, 1}, singleRate);
        EXPECT_EQ(floatBits(filterBlock(single, {tiny, small, one}, 3)[2]), expected) << std::hex << word;
        // Decimating kernel, from the delay line (the whole block is before
        // the split time).
        Filter decimating({1, 1, 1}, Rate{1, 0, 3, 2, true});
        // Downsampling by 3 with downPhase 2 gives one output at t = 2, where the taps 0, 1 and 2
        // meet 1, 2^-24 and 2^-60.
        EXPECT_EQ(floatBits(filterBlock(decimating, {tiny, small, one}, 1)[0]), expected) << std::hex << word;
        // General kernel, U = 2: output 4 (t = 4) from the delay line, output
        // 6 (t = 6) from the source; taps 0, 2 and 4 meet the inputs.
        Filter line({1, 0, 1, 0, 1}, Rate{2, 0, 1, 0, true});
        EXPECT_EQ(floatBits(filterBlock(line, {tiny, small, one}, 3)[4]), expected) << std::hex << word;
        Filter source({1, 0, 1, 0, 1}, Rate{2, 0, 1, 0, true});
        // The leading zero moves the three values one input later, to t = 2, 4 and 6, so that
        // output 6 sums the same terms as output 4 did above.
        EXPECT_EQ(floatBits(filterBlock(source, {0, tiny, small, one}, 4)[6]), expected) << std::hex << word;
    });
}

}  // namespace
