#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/kav_checks.h"
#include "frame/kav_context.h"
#include "frame/kav_error_seam.h"
#include "recording_handler.h"

namespace {

TEST(StatusText, CodesAndGaps) {
    // The last rows cover the gaps in the numbering and values outside it. INT_MIN matters because
    // it has no positive counterpart in int, so a lookup that simply negates the code would
    // overflow.
    struct Case {
        KavStatus status;
        const char* text;
    } cases[] = {
        {0, "No Error"},
        {-1, "Backtrace"},
        {-3, "Internal error (bad state)"},
        {-4, "Out of memory"},
        {-5, "Bad argument"},
        {-6, "Unsupported function"},
        {-7, "Iteration convergence failed"},
        {-8, "Autotrace call"},
        {-10, "Null pointer"},
        {-12, "Bad pointer"},
        {-13, "Bad data structure"},
        {-14, "Bad vector length"},
        {-2, "Unknown error or status code"},
        {-9, "Unknown error or status code"},
        {-11, "Unknown error or status code"},
        {-15, "Unknown error or status code"},
        {1, "Unknown error or status code"},
        {INT_MAX, "Unknown error or status code"},
        {INT_MIN, "Unknown error or status code"},
    };
    for (const Case& c : cases) EXPECT_STREQ(kavStatusText(c.status), c.text) << c.status;
}

TEST(Context, StartsWithErrorFieldsAtTheirDefaults) {
    KavContext* context = kavGetContext();
    // Repeated calls must return the same object, or a status stored through one call would be
    // lost to the next.
    ASSERT_EQ(context, kavGetContext());
    EXPECT_EQ(context->error.status, 0);
    EXPECT_EQ(context->error.mode, 0);
    EXPECT_EQ(context->error.handler, &kavDefaultErrorHandler);
    EXPECT_EQ((void*)context, (void*)&context->error);  // error fields first
    for (int i = 0; i < kavFftSlotCount; ++i) {
        EXPECT_EQ(context->fft.bitReversal[i], nullptr);
        EXPECT_EQ(context->fft.kernelTwiddles[i], nullptr);
    }
}

TEST(Reporter, StatusRules) {
    RecordingErrors errors;
    // 0 is stored but never handed to the handler.
    kavSetStatus(-5);
    EXPECT_EQ(KAV_REPORT(kavStsNoErr, "op", "m"), 0);
    EXPECT_EQ(kavGetStatus(), 0);
    EXPECT_TRUE(errors.reports().empty());

    // A failure is stored and returned by the handler in a non-zero mode.
    EXPECT_EQ(KAV_REPORT(kavStsNoMem, "op", "no memory"), kavStsNoMem);
    EXPECT_EQ(kavGetStatus(), kavStsNoMem);

    // Trace codes are handed on but leave the stored code alone.
    EXPECT_EQ(KAV_REPORT(kavStsBadArg, "op", "bad"), kavStsBadArg);
    EXPECT_EQ(KAV_REPORT(kavStsBacktrace, "outer", nullptr), kavStsBacktrace);
    EXPECT_EQ(KAV_REPORT(kavStsAutoTrace, "outer", "auto"), kavStsAutoTrace);
    EXPECT_EQ(kavGetStatus(), kavStsBadArg);

    // Nothing clears a stored failure: reading it does not, a later failure replaces it.
    EXPECT_EQ(kavGetStatus(), kavStsBadArg);
    EXPECT_EQ(KAV_REPORT(kavStsNoMem, "op", "again"), kavStsNoMem);
    EXPECT_EQ(kavGetStatus(), kavStsNoMem);

    const std::vector<Report> expected = {
        {kavStsNoMem, "op", "no memory"},
        {kavStsBadArg, "op", "bad"},
        {kavStsBacktrace, "outer", "(null)"},
        {kavStsAutoTrace, "outer", "auto"},
        {kavStsNoMem, "op", "again"},
    };
    EXPECT_EQ(errors.reports(), expected);
}

// A call's checks decide on their own failures: a status stored before the
// call does not make it fail, first-failure checks report only the first,
// a run reports every failure, and a trace keeps the stored code.
TEST(Checks, DecideOnTheCallsOwnFailures) {
    RecordingErrors errors;
    kavSetStatus(kavStsNoMem);
    KavChecks passing("op");
    EXPECT_FALSE(passing.fails(false, "a") || passing.fails(false, "b"));
    passing.inRun(false, "c");
    EXPECT_FALSE(passing.failed());

    KavChecks first("first");
    bool reachedThird = false;
    EXPECT_TRUE(first.fails(false, "a") || first.fails(true, "b") || (reachedThird = true));
    EXPECT_FALSE(reachedThird);
    EXPECT_TRUE(first.fails(true, "c"));  // after a failure: not reported again
    KavChecks run("run");
    run.inRun(true, "x");
    run.inRun(false, "y");
    run.inRun(true, "z");
    EXPECT_TRUE(run.failed());
    run.traceNested();
    const std::vector<Report> expected = {{kavStsBadArg, "first", "b"},
                                          {kavStsBadArg, "run", "x"},
                                          {kavStsBadArg, "run", "z"},
                                          {kavStsBacktrace, "run", "(null)"}};
    EXPECT_EQ(errors.reports(), expected);
    EXPECT_EQ(kavGetStatus(), kavStsBadArg);
}

// Reports from many threads at once, in a mode that returns: the stored
// status is written atomically (ThreadSanitizer in CI sees no race) and
// ends as one of the codes reported.
TEST(Reporter, ThreadsReportingAtOnceLeaveOneOfTheirCodes) {
    kavSetErrorMode(1);
    const KavStatus codes[] = {kavStsNoMem, kavStsBadArg, kavStsBadLen, kavStsNullPtr};
    std::vector<std::thread> threads;
    for (KavStatus code : codes) {
        threads.emplace_back([code] {
            for (int i = 0; i < 20000; ++i) {
                KavChecks check("threaded");
                check.fails(true, "m", code);
                (void)kavGetStatus();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const KavStatus stored = kavGetStatus();
    kavRestoreErrorDefaults();
    EXPECT_TRUE(stored == kavStsNoMem || stored == kavStsBadArg || stored == kavStsBadLen || stored == kavStsNullPtr)
        << stored;
}

TEST(Reporter, DefaultHandlerReturnsStatusInNonZeroMode) {
    // The mode has to be set before reporting, since in mode 0 this failure would end the test
    // program.
    kavSetErrorMode(3);
    EXPECT_EQ(KAV_REPORT(kavStsNoMem, "op", "m"), kavStsNoMem);
    EXPECT_EQ(kavGetStatus(), kavStsNoMem);
    EXPECT_EQ(kavGetErrorMode(), 3);
    // Restoring resets the stored status as well as the mode, so the failure reported here doesn't
    // leak into later tests.
    kavRestoreErrorDefaults();
    EXPECT_EQ(kavGetErrorMode(), 0);
    EXPECT_EQ(kavGetStatus(), 0);
}

TEST(Reporter, ZeroStatusDoesNotEndTheProcessInModeZero) {
    kavRestoreErrorDefaults();
    // Reaching this comparison is itself part of the check, because a handler call in mode 0 would
    // have ended the process.
    EXPECT_EQ(KAV_REPORT(kavStsNoErr, "op", "m"), 0);
}

using ReporterDeathTest = ::testing::Test;

// EXPECT_EXIT runs the report in a child process, so the parent survives and keeps its own state.
// The pattern "^$" demands empty stderr. GoogleTest runs suites whose names end in DeathTest
// before the others.
TEST_F(ReporterDeathTest, FailureInModeZeroExitsOneSilently) {
    kavRestoreErrorDefaults();
    EXPECT_EXIT(KAV_REPORT(kavStsBadArg, "op", "m"), ::testing::ExitedWithCode(1), "^$");
}

// Trace codes skip the stored status but still reach the handler, so mode 0 treats them like
// failures, even with a null message.
TEST_F(ReporterDeathTest, TraceCodesEndTheProcessToo) {
    kavRestoreErrorDefaults();
    EXPECT_EXIT(KAV_REPORT(kavStsBacktrace, "op", nullptr), ::testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(KAV_REPORT(kavStsAutoTrace, "op", nullptr), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
