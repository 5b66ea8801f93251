// Argument checks of the real vector operations: status, name, message and
// order through the recording seam, and the silent exit of a failed check.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kav.h"
#include "recording_handler.h"
#include "test_buffers.h"
#include "vector/kav_vector.h"

namespace {

// One failing call and the single report it must produce. The vector comes in as an argument so
// that each test can supply a fresh one per case; a case that passes null may ignore it.
struct CheckCase {
    const char* why;
    std::function<void(float* vec)> call;  // vec: a valid 4-float vector holding 1.0
    const char* operation;
    const char* message;
};

// Shared by both tests below and built on first use. Cases that break two rules at once fix the
// order of the checks: a null pointer with length 0 must give the length message, which shows that
// the length is tested first.
const std::vector<CheckCase>& checkCases() {
    static const std::vector<CheckCase> cases = {
        {"abs: length before pointer", [](float*) { kavsbAbs1(nullptr, 0); }, "kavsbAbs1", "len<=0"},
        {"abs: negative length", [](float* v) { kavsbAbs1(v, -3); }, "kavsbAbs1", "len<=0"},
        {"abs: null vector", [](float*) { kavsbAbs1(nullptr, 1); }, "kavsbAbs1", "vec==0"},
        {"thresh: length before pointer", [](float*) { kavsbThresh1(nullptr, 0, 0.0f, 0); }, "kavsbThresh1",
         "len<=0"},
        {"thresh: negative length", [](float* v) { kavsbThresh1(v, -1, 2.0f, 1); }, "kavsbThresh1", "len<=0"},
        {"thresh: null vector", [](float*) { kavsbThresh1(nullptr, 4, 2.0f, 1); }, "kavsbThresh1", "vec==0"},
        {"sqrt: length before pointer", [](float*) { kavsbSqrt1(nullptr, 0); }, "kavsbSqrt1", "len<=0"},
        {"sqrt: negative length", [](float* v) { kavsbSqrt1(v, -2147483647 - 1); }, "kavsbSqrt1", "len<=0"},
        {"sqrt: null vector", [](float*) { kavsbSqrt1(nullptr, 2); }, "kavsbSqrt1", "vec==0"},
        {"mpy: count before pointer", [](float*) { kavsbMpy1(2.0f, nullptr, 0); }, "kavsbMpy1", "n<=0"},
        {"mpy: negative count", [](float* v) { kavsbMpy1(2.0f, v, -4); }, "kavsbMpy1", "n<=0"},
        {"mpy: null destination", [](float*) { kavsbMpy1(2.0f, nullptr, 3); }, "kavsbMpy1", "dst==0"},
        {"copy: count before pointers", [](float*) { kavsbCopy(nullptr, nullptr, 0); }, "kavsbCopy", "n<=0"},
        {"copy: negative count", [](float* v) { kavsbCopy(v, v + 2, -1); }, "kavsbCopy", "n<=0"},
        {"copy: both null gives src first", [](float*) { kavsbCopy(nullptr, nullptr, 2); }, "kavsbCopy",
         "src==0"},
        {"copy: null source", [](float* v) { kavsbCopy(nullptr, v, 2); }, "kavsbCopy", "src==0"},
        {"copy: null destination", [](float* v) { kavsbCopy(v, nullptr, 2); }, "kavsbCopy", "dst==0"},
    };
    return cases;
}

TEST(Checks, ReportStatusNameAndMessageInOrder) {
    for (const CheckCase& c : checkCases()) {
        GuardedFloats vec(4);
        vec.fill({1.0f, 1.0f, 1.0f, 1.0f});
        // Created anew for each case, so the list is empty and the status cleared before the call.
        // A report left from the previous case would break the comparison below.
        RecordingErrors errors;
        c.call(vec.data());
        // Comparing the whole list also catches a second report: with both copy pointers null,
        // src==0 must appear alone, without dst==0 after it.
        std::vector<Report> expected = {{kavStsBadArg, c.operation, c.message}};
        EXPECT_EQ(errors.reports(), expected) << c.why;
        EXPECT_EQ(kavGetStatus(), kavStsBadArg) << c.why;
        // Nothing is written before a failed check returns.
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(vec.get(i), 1.0f) << c.why;
        EXPECT_TRUE(vec.guardsIntact()) << c.why;
    }
}

using ChecksDeathTest = ::testing::Test;

// No RecordingErrors object is created here, so the call runs under the library's own error mode
// and handler. Each call runs in a child process, which lets the loop go on after an exit. The
// pattern ^$ demands that the child wrote nothing to stderr.
TEST(ChecksDeathTest, FailedCheckExitsWithStatusOneSilently) {
    // This style runs the test binary again for each child instead of continuing from a bare fork,
    // which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CheckCase& c : checkCases()) {
        float vec[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        EXPECT_EXIT(c.call(vec), ::testing::ExitedWithCode(1), "^$") << c.why;
    }
}

}  // namespace
