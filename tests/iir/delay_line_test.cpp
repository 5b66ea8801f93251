// kavsIirlInitDlyl and kavcIirlInitDlyl: checks, attaching and clearing.
#include <gtest/gtest.h>

#include <vector>

#include "iir/kav_iir.h"
#include "recording_handler.h"
#include "test_buffers.h"

namespace {

// Attaches through one of the two operations; the complex one sees the
// buffer as complex samples.
void attach(bool complex, KavIirTapState* tapSt, float* line, KavIirDlyState* dlySt) {
    // The buffer must hold order floats for the real operation and twice as many for the complex
    // one.
    if (complex)
        kavcIirlInitDlyl(tapSt, (KavCplxFloat*)line, dlySt);
    else
        kavsIirlInitDlyl(tapSt, line, dlySt);
}

// Covers both operations over every form: the whole line is zeroed, nothing beside it is written,
// and the state points at the caller's own buffer.
TEST(IirDelayLine, ClearsExactlyOrderElements) {
    float taps[1] = {1};
    struct Case {
        int order, form;
    } cases[] = {{1, 0}, {3, 1}, {6, 2}, {6, 3}, {8, 1}};  // {6, 2}: three biquads
    for (bool complex : {false, true}) {
        for (const Case& c : cases) {
            // Order counts samples, so {6, 2} clears 6 floats for the real operation and 12 for
            // the complex one.
            const size_t floats = (size_t)c.order * (complex ? 2 : 1);
            GuardedFloats line(floats, 4);
            // A non-zero fill makes any element the call skips show up.
            for (size_t i = 0; i < floats; ++i) line.set(i, -3.5f);
            KavIirTapState tapSt{c.order, taps, 0, c.form};
            KavIirDlyState dlySt{nullptr};
            attach(complex, &tapSt, line.data(), &dlySt);
            EXPECT_EQ(dlySt.dlyl, line.data());
            // Comparing bits rather than values also rejects -0, which compares equal to 0.0f.
            for (size_t i = 0; i < floats; ++i) EXPECT_EQ(line.bits(i), 0u) << i;  // +0
            EXPECT_TRUE(line.guardsIntact());
            // A second initialisation clears a line that holds filter memory.
            for (size_t i = 0; i < floats; ++i) line.set(i, 7.0f);
            attach(complex, &tapSt, line.data(), &dlySt);
            for (size_t i = 0; i < floats; ++i) EXPECT_EQ(line.bits(i), 0u) << i;
        }
    }
}

// A filter of order 0 has no past samples to keep, so a null line is valid here, whereas order 2
// with a null line is reported as an error below.
TEST(IirDelayLine, OrderZeroAcceptsANullLine) {
    RecordingErrors errors;
    float taps[1] = {1};
    for (bool complex : {false, true}) {
        KavIirTapState tapSt{0, taps, 0, 1};
        // Starting from a non-null pointer shows that the call stores the null instead of leaving
        // the field alone.
        KavIirDlyState dlySt{taps};
        attach(complex, &tapSt, nullptr, &dlySt);
        EXPECT_TRUE(errors.reports().empty());
        EXPECT_EQ(dlySt.dlyl, nullptr);
    }
}

// The first run checks the two structure pointers and reports each null one. Only if both are
// present does the second run look at the taps pointer, the form, the order and the line, again
// reporting every failure instead of stopping at the first.
TEST(IirDelayLine, ChecksRunInTwoRuns) {
    RecordingErrors errors;
    float taps[1] = {1};
    float line[4] = {5, 5, 5, 5};
    const char* tapsNotInitialised = "structure *tapStPtr wasn't initialized";
    // Form 4 and order -1 are just outside the accepted ranges. In the last row the null taps and
    // form 5 each report the same message, then the null line adds a third.
    struct Case {
        bool nullTapState, nullDelayState;
        float* tapsField;
        int form, order;
        bool nullLine;
        std::vector<std::string> messages;
    } cases[] = {
        {true, false, taps, 0, 2, false, {"tapStPtr==0"}},
        {false, true, taps, 0, 2, false, {"dlyStPtr==0"}},
        // The first run stops the call before the record is read.
        {true, true, nullptr, 9, 2, true, {"tapStPtr==0", "dlyStPtr==0"}},
        {false, false, nullptr, 0, 2, false, {tapsNotInitialised}},
        {false, false, taps, 4, 2, false, {tapsNotInitialised}},
        {false, false, taps, -1, 2, false, {tapsNotInitialised}},
        {false, false, taps, 0, 2, true, {"dlyl==0"}},
        {false, false, nullptr, 5, 3, true, {tapsNotInitialised, tapsNotInitialised, "dlyl==0"}},
    };
    for (bool complex : {false, true}) {
        const char* operation = complex ? "kavcIirlInitDlyl" : "kavsIirlInitDlyl";
        for (const Case& c : cases) {
            KavIirTapState tapSt{c.order, c.tapsField, 0, c.form};
            float* const marker = taps;
            // The marker is a valid address different from the line, so a rejected call that
            // attached the line anyway would be noticed.
            KavIirDlyState dlySt{marker};
            // Reports accumulate across calls, so each case starts from an empty list.
            errors.clear();
            attach(complex, c.nullTapState ? nullptr : &tapSt, c.nullLine ? nullptr : line,
                   c.nullDelayState ? nullptr : &dlySt);
            std::vector<Report> expected;
            for (const std::string& m : c.messages) expected.push_back({kavStsBadArg, operation, m});
            EXPECT_EQ(errors.reports(), expected);
            // A rejected call must leave both the delay state and the line's contents as they
            // were.
            EXPECT_EQ(dlySt.dlyl, marker);
            for (float v : line) EXPECT_EQ(v, 5.0f);
        }
    }
}

}  // namespace
