// FIR tap and delay-line states: the fields each operation writes, the
// caller's arrays the states refer to, the delay-line reversal rules, and the
// checks with their order and messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kav.h"
#include "recording_handler.h"
#include "test_buffers.h"

namespace {

// Distinct bit patterns, a signalling NaN among them: moves must keep bits.
const uint32_t patterns[] = {0x3F800000u, 0xC0400000u, 0x7FA00001u, 0x80000000u, 0x3E800000u, 0x00000001u};

// Element i gets pattern i mod 6, so the contents repeat after six elements. A nonzero salt flips
// bits that depend on i: with salt 3, element 0 becomes 0x3F800000 ^ 0x30 = 0x3F800030. Up to 64
// elements this touches bits 4 to 11 only, so the NaN stays a signalling NaN and no element
// becomes zero.
void fillPatterns(GuardedFloats& buffer, size_t count, uint32_t salt = 0) {
    for (size_t i = 0; i < count; ++i) buffer.set(i, floatFromBits(patterns[i % 6] ^ (salt * (uint32_t)(i + 1) << 4)));
}

// Nothing is validated here, so a test can build a state with factors or phases out of range. The
// state refers to the caller's `taps`, which must outlive it.
KavFirTapState multiRateState(float* taps, int tapsLen, int up, int upPhase, int down, int downPhase) {
    KavFirTapState state;
    kavsFirlInit(taps, tapsLen, &state);
    // The rate fields are written after kavsFirlInit, because that call resets them to
    // single-rate: factors 1, phases 0, multiRate 0.
    state.multiRate = 1;
    state.upFactor = up;
    state.upPhase = upPhase;
    state.downFactor = down;
    state.downPhase = downPhase;
    return state;
}

TEST(FirTapState, InitRefersToTheCallersArrayAndWritesEveryField) {
    GuardedFloats taps(5, 4);
    fillPatterns(taps, 5);
    KavFirTapState state;
    // The fill makes a field that kavsFirlInit skips show up as 0x5A bytes; otherwise a leftover
    // zero could pass for a written one.
    std::memset(&state, 0x5A, sizeof state);
    kavsFirlInit(taps.data(), 5, &state);
    EXPECT_EQ(state.taps, taps.data());
    EXPECT_EQ(state.tapsLen, 5);
    EXPECT_EQ(state.upFactor, 1);
    EXPECT_EQ(state.upPhase, 0);
    EXPECT_EQ(state.downFactor, 1);
    EXPECT_EQ(state.downPhase, 0);
    EXPECT_EQ(state.multiRate, 0);
    EXPECT_EQ(state.filterMode, 1);
    EXPECT_EQ(state.reserved, 0);
    // Loading from the state's own array changes no element.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(taps.bits(i), patterns[i % 6]) << i;
    EXPECT_TRUE(taps.guardsIntact());
}

TEST(FirTapState, SetTapsWritesIntoTheArrayGivenToInit) {
    for (int tapsLen : {1, 7, 64}) {
        GuardedFloats first((size_t)tapsLen, 4), other((size_t)tapsLen, 8);
        fillPatterns(first, (size_t)tapsLen);
        // The salt makes each element differ from the one at the same index in `first`, so the
        // comparison after the copy cannot pass unless the data really moved.
        fillPatterns(other, (size_t)tapsLen, 3);
        KavFirTapState state;
        kavsFirlInit(first.data(), tapsLen, &state);
        // kavsFirlInit has already set filterMode to 1. Clearing it means the 1 expected below can
        // only come from kavsFirlSetTaps.
        state.filterMode = 0;
        kavsFirlSetTaps(other.data(), &state);  // another array: copied over the first, bit for bit
        EXPECT_EQ(state.taps, first.data());
        EXPECT_EQ(state.filterMode, 1);
        for (int i = 0; i < tapsLen; ++i) EXPECT_EQ(first.bits(i), other.bits(i)) << i;
        kavsFirlSetTaps(state.taps, &state);  // its own array: nothing moves
        for (int i = 0; i < tapsLen; ++i) EXPECT_EQ(first.bits(i), other.bits(i)) << i;
        kavsFirlSetTaps(nullptr, &state);  // null: every tap +0.0
        // Comparing bits rather than values tells +0.0 from -0.0, which compare equal as floats.
        for (int i = 0; i < tapsLen; ++i) EXPECT_EQ(first.bits(i), 0u) << i;
        EXPECT_TRUE(first.guardsIntact());
    }
}

TEST(FirDelayLine, InitDlylLengthFollowsTheTapState) {
    float taps[16] = {};
    struct Case {
        int tapsLen, multiRate, up;
        // Multi-rate follows (tapsLen + up - 1) / up in integer division: 10 taps with factor 3
        // give 12 / 3 = 4, and 2 taps with factor 16 give 17 / 16 = 1. Single-rate gives tapsLen
        // itself, so 9 taps with factor 3 still expect 9.
        int expected;
    } cases[] = {
        // Three cases a line, grouped (clang-format would give each a line of its own).
        // clang-format off
        {4, 0, 1, 4},  {1, 0, 1, 1},  {9, 0, 3, 9},   // single-rate: factors not read
        {10, 1, 3, 4}, {9, 1, 3, 3},  {1, 1, 5, 1},   // multi-rate: tapsLen / U rounded up
        {16, 1, 1, 16}, {2, 1, 16, 1}, {16, 1, 16, 1},
        // clang-format on
    };
    for (const Case& c : cases) {
        KavFirTapState tapState;
        kavsFirlInit(taps, c.tapsLen, &tapState);
        tapState.multiRate = c.multiRate;
        tapState.upFactor = c.up;
        // Sixteen elements cover the longest line among the cases, so one size serves them all.
        GuardedFloats line(16);
        fillPatterns(line, 16);
        KavFirDlyState dlyState{nullptr, -7, 1};  // a loaded state goes back to attached
        kavsFirlInitDlyl(&tapState, line.data(), &dlyState);
        EXPECT_EQ(dlyState.dlyl, line.data());
        EXPECT_EQ(dlyState.dlylLen, c.expected) << c.tapsLen << " " << c.multiRate << " " << c.up;
        EXPECT_EQ(dlyState.filterMode, 0);
        // The array is neither read into nor cleared.
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(line.bits(i), patterns[i % 6]) << i;
        EXPECT_TRUE(line.guardsIntact());
    }
}

// Each case: a tap state, the delay line's starting contents and the array
// given to kavsFirlSetDlyl (another one, the state's own, or null), then the
// line's contents expected after one and after a second identical call.
TEST(FirDelayLine, SetDlylReversesTimeOrderedHistory) {
    const float p0 = 1, p1 = 2, p2 = 3, p3 = 4, old = -9;
    enum Source {
        Other,
        Own,
        Null
    };
    struct Case {
        const char* why;
        int tapsLen, multiRate, up;
        Source source;
        std::vector<float> line, other, once, twice;
    } cases[] = {
        // clang-format would join each case onto one line past the column limit.
        // clang-format off
        {"single-rate: the last slot is left, p3 not read", 4, 0, 1, Other,
         {old, old, old, old}, {p0, p1, p2, p3}, {p2, p1, p0, old}, {p2, p1, p0, old}},
        {"multi-rate: all of the line", 9, 1, 3, Other, {old, old, old}, {p0, p1, p2}, {p2, p1, p0}, {p2, p1, p0}},
        // clang-format on
        {"own array, reversed once only", 4, 0, 1, Own, {p0, p1, p2, p3}, {}, {p2, p1, p0, p3}, {p2, p1, p0, p3}},
        {"own array, multi-rate", 8, 1, 2, Own, {p0, p1, p2, p3}, {}, {p3, p2, p1, p0}, {p3, p2, p1, p0}},
        {"own array, odd length", 6, 1, 2, Own, {p0, p1, p2}, {}, {p2, p1, p0}, {p2, p1, p0}},
        {"tapsLen 1: nothing to copy", 1, 0, 1, Other, {old}, {p0}, {old}, {old}},
        {"null: silence in every element", 3, 0, 1, Null, {p0, p1, p2}, {}, {0, 0, 0}, {0, 0, 0}},
        {"null, multi-rate", 5, 1, 2, Null, {p0, p1, p2}, {}, {0, 0, 0}, {0, 0, 0}},
    };
    float taps[16] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        KavFirTapState tapState;
        kavsFirlInit(taps, c.tapsLen, &tapState);
        tapState.multiRate = c.multiRate;
        tapState.upFactor = c.up;
        GuardedFloats line(c.line.size(), 4), other(c.other.size() + 1, 12);
        line.fill(c.line);
        other.fill(c.other);
        KavFirDlyState dlyState;
        kavsFirlInitDlyl(&tapState, line.data(), &dlyState);
        ASSERT_EQ((size_t)dlyState.dlylLen, c.line.size());
        float* source = c.source == Other ? other.data() : (c.source == Own ? line.data() : nullptr);
        kavsFirlSetDlyl(&tapState, source, &dlyState);
        EXPECT_EQ(dlyState.filterMode, 1);
        EXPECT_EQ(line.values(), c.once);
        kavsFirlSetDlyl(&tapState, source, &dlyState);
        EXPECT_EQ(line.values(), c.twice);
        EXPECT_EQ(dlyState.dlyl, line.data());
        EXPECT_EQ((size_t)dlyState.dlylLen, c.line.size());
        EXPECT_TRUE(line.guardsIntact());
    }
}

TEST(FirDelayLine, SetDlylKeepsBitPatterns) {
    float taps[7] = {};
    KavFirTapState tapState;
    kavsFirlInit(taps, 7, &tapState);
    // Seven single-rate taps take tapsLen - 1 = 6 history samples, hence the shorter `history`;
    // line[i] receives history[5 - i].
    GuardedFloats line(7), history(6), own(7);
    fillPatterns(history, 6);
    KavFirDlyState dlyState;
    kavsFirlInitDlyl(&tapState, line.data(), &dlyState);
    kavsFirlSetDlyl(&tapState, history.data(), &dlyState);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(line.bits(i), patterns[5 - i]) << i;
    // The in-place reversal too.
    fillPatterns(own, 7);
    // Attaching again returns filterMode to 0. Without it the state would still count as loaded,
    // and the in-place reversal would be skipped.
    kavsFirlInitDlyl(&tapState, own.data(), &dlyState);
    kavsFirlSetDlyl(&tapState, own.data(), &dlyState);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(own.bits(i), patterns[5 - i]) << i;
    // The seventh element lies outside the reversed six and keeps its own pattern, index 6 mod 6 =
    // 0.
    EXPECT_EQ(own.bits(6), patterns[0]);
}

// ---- checks -------------------------------------------------------------------

TEST(FirStateChecks, FirstFailedCheckReportsOnceAndWritesNothing) {
    RecordingErrors errors;
    float taps[4] = {1, 2, 3, 4}, line[4] = {5, 5, 5, 5};
    KavFirTapState tapState;
    kavsFirlInit(taps, 4, &tapState);
    const KavFirTapState tapsBefore = tapState;
    KavFirDlyState dlyState{line, 4, 1};
    const char* null = "Null buffer pointer";
    struct Case {
        const char* operation;
        const char* message;
        void (*call)(float* taps, float* line, KavFirTapState* tapState, KavFirDlyState* dlyState);
    } cases[] = {
        {"kavsFirlInit", null, [](float*, float*, KavFirTapState* t, KavFirDlyState*) { kavsFirlInit(nullptr, 0, t); }},
        {"kavsFirlInit", null, [](float* h, float*, KavFirTapState*, KavFirDlyState*) { kavsFirlInit(h, 4, nullptr); }},
        {"kavsFirlInit", "Invalid array length",
         [](float* h, float*, KavFirTapState* t, KavFirDlyState*) { kavsFirlInit(h, 0, t); }},
        {"kavsFirlInit", "Invalid array length",
         [](float* h, float*, KavFirTapState* t, KavFirDlyState*) { kavsFirlInit(h, -3, t); }},
        {"kavsFirlInitDlyl", null,
         [](float*, float*, KavFirTapState*, KavFirDlyState*) { kavsFirlInitDlyl(nullptr, nullptr, nullptr); }},
        {"kavsFirlInitDlyl", null,
         [](float*, float* d, KavFirTapState*, KavFirDlyState* s) { kavsFirlInitDlyl(nullptr, d, s); }},
        {"kavsFirlInitDlyl", null,
         [](float*, float* d, KavFirTapState* t, KavFirDlyState*) { kavsFirlInitDlyl(t, d, nullptr); }},
        {"kavsFirlSetTaps", null,
         [](float* h, float*, KavFirTapState*, KavFirDlyState*) { kavsFirlSetTaps(h, nullptr); }},
        {"kavsFirlSetDlyl", null,
         [](float*, float* d, KavFirTapState* t, KavFirDlyState*) { kavsFirlSetDlyl(t, d, nullptr); }},
        {"kavsFirlSetDlyl", null,
         [](float*, float* d, KavFirTapState*, KavFirDlyState* s) { kavsFirlSetDlyl(nullptr, d, s); }},
    };
    for (const Case& c : cases) {
        errors.clear();
        float other[4] = {7, 7, 7, 7};
        c.call(other, line, &tapState, &dlyState);
        EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, c.operation, c.message}}));
        EXPECT_EQ(std::memcmp(&tapState, &tapsBefore, sizeof tapState), 0) << c.operation;
        EXPECT_EQ(dlyState.dlyl, line);
        EXPECT_EQ(dlyState.dlylLen, 4);
        EXPECT_EQ(dlyState.filterMode, 1);
        for (float v : line) EXPECT_EQ(v, 5.0f);
        for (float v : taps) EXPECT_NE(v, 7.0f);
    }
}

// A multi-rate tap state with a factor below 1 or a phase out of range is
// refused before its delay-line length is computed (a division by upFactor).
TEST(FirStateChecks, InitDlylRefusesInvalidMultiRateParameters) {
    RecordingErrors errors;
    float taps[8] = {};
    struct Case {
        int up, upPhase, down, downPhase;
    } bad[] = {
        // clang-format would join the cases onto one line past the column limit.
        // clang-format off
        {0, 0, 1, 0}, {-2, 0, 1, 0}, {2, 0, 0, 0}, {2, 0, -1, 0},
        {2, 2, 1, 0}, {2, -1, 1, 0}, {2, 0, 3, 3}, {2, 0, 3, -1}, {1, 1, 2, 0},
        // clang-format on
    };
    for (const Case& c : bad) {
        errors.clear();
        KavFirTapState tapState = multiRateState(taps, 8, c.up, c.upPhase, c.down, c.downPhase);
        float line[8];
        KavFirDlyState dlyState{nullptr, 99, 1};
        kavsFirlInitDlyl(&tapState, line, &dlyState);
        EXPECT_EQ(errors.reports(),
                  (std::vector<Report>{{kavStsBadArg, "kavsFirlInitDlyl", "Invalid multi-rate parameters"}}))
            << c.up << " " << c.upPhase << " " << c.down << " " << c.downPhase;
        EXPECT_EQ(dlyState.dlyl, nullptr);
        EXPECT_EQ(dlyState.dlylLen, 99);
        EXPECT_EQ(dlyState.filterMode, 1);
    }
    // The same fields are not read for a single-rate state.
    errors.clear();
    KavFirTapState single = multiRateState(taps, 8, 0, 5, -1, 9);
    single.multiRate = 0;
    float line[8];
    KavFirDlyState dlyState;
    kavsFirlInitDlyl(&single, line, &dlyState);
    EXPECT_TRUE(errors.reports().empty());
    EXPECT_EQ(dlyState.dlylLen, 8);
}

}  // namespace
