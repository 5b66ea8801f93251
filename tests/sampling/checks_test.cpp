// Argument checks of up- and down-sampling: status, name, message and order
// through the recording seam, nothing written on a failed check, and the
// silent exit of a failed check.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "kav.h"
#include "recording_handler.h"
#include "test_buffers.h"

namespace {

using Sampler = void (*)(const float*, int, float*, int*, int, int*);

// Negative, so it cannot be mistaken for an output count: a store to dstLen shows up as a change.
constexpr int lengthSentinel = -12345;

// Valid arguments, each case spoiling some: 4 source floats, room for 16
// outputs, factor 4, phase 1.
struct Arguments {
    // The buffers and variables are declared before the pointers because members are initialised
    // in declaration order and the pointers take their addresses. A memberwise copy would still
    // point into the original, so use each object in place.
    GuardedFloats src{4};
    GuardedFloats dst{16};
    int dstLen = lengthSentinel;
    int phase = 1;
    // The call takes these pointers rather than the members above, so a case can pass null while
    // untouched() still inspects the real buffers.
    const float* srcPointer;
    float* dstPointer;
    int* dstLenPointer;
    int* phasePointer;
    int srcLen = 4;
    int factor = 4;
    Arguments() : srcPointer(src.data()), dstPointer(dst.data()), dstLenPointer(&dstLen), phasePointer(&phase) {
        for (size_t i = 0; i < 4; ++i) src.set(i, 1.0f);
        for (size_t i = 0; i < 16; ++i) dst.set(i, 2.0f);
    }
    void call(Sampler sampler) { sampler(srcPointer, srcLen, dstPointer, dstLenPointer, factor, phasePointer); }
    // Phase is left out because some cases set it themselves; the tests compare it separately.
    bool untouched() const {
        for (size_t i = 0; i < 16; ++i) {
            if (dst.bits(i) != floatBits(2.0f)) return false;
        }
        return dst.guardsIntact() && dstLen == lengthSentinel;
    }
};

// One spoiled call and the single report it must produce. When several arguments are bad, the
// message shows which check ran first.
struct CheckCase {
    const char* why;
    std::function<void(Arguments&)> spoil;
    const char* message;
    int phaseAfter;  // the phase variable must keep its value (unless the case points it elsewhere)
};

// The same table for both operations, in the order the checks run.
const std::vector<CheckCase>& checkCases() {
    // A phase passes only if 0 <= phase < factor, and its two bounds report differently: with
    // factor 4, phase -1 gives "Invalid phase value" but phase 4 gives "Invalid factor value". The
    // factor's own sign is checked before either.
    static const std::vector<CheckCase> cases = {
        {"zero length, every pointer null",
         [](Arguments& x) {
             // With the pointers null as well, the length message proves that the length is
             // checked before any pointer.
             x.srcLen = 0;
             x.srcPointer = nullptr;
             x.dstPointer = nullptr;
             x.dstLenPointer = nullptr;
             x.phasePointer = nullptr;
         },
         "Invalid src array length", 1},
        {"negative length", [](Arguments& x) { x.srcLen = INT_MIN; }, "Invalid src array length", 1},
        {"null source before null destination",
         [](Arguments& x) {
             x.srcPointer = nullptr;
             x.dstPointer = nullptr;
         },
         "Null buffer pointer", 1},
        {"null destination", [](Arguments& x) { x.dstPointer = nullptr; }, "Null buffer pointer", 1},
        {"null dstLen before null phase",
         [](Arguments& x) {
             x.dstLenPointer = nullptr;
             x.phasePointer = nullptr;
         },
         "Null dstLen pointer", 1},
        {"null phase before a bad factor",
         [](Arguments& x) {
             x.phasePointer = nullptr;
             x.factor = 0;
         },
         "Null phase pointer", 1},
        {"zero factor before a negative phase",
         [](Arguments& x) {
             x.factor = 0;
             x.phase = -1;
         },
         "Invalid factor value", -1},
        {"negative factor", [](Arguments& x) { x.factor = -4; }, "Invalid factor value", 1},
        {"phase -1", [](Arguments& x) { x.phase = -1; }, "Invalid phase value", -1},
        {"phase equal to the factor", [](Arguments& x) { x.phase = 4; }, "Invalid factor value", 4},
        {"phase above the factor", [](Arguments& x) { x.phase = INT_MAX; }, "Invalid factor value", INT_MAX},
        {"factor 1 with phase 1", [](Arguments& x) { x.factor = 1; }, "Invalid factor value", 1},
    };
    return cases;
}

TEST(Checks, ReportStatusNameAndMessageInOrder) {
    const struct {
        Sampler sampler;
        const char* name;
    } operations[] = {{kavsUpSample, "kavsUpSample"}, {kavsDownSample, "kavsDownSample"}};
    for (const auto& operation : operations) {
        for (const CheckCase& c : checkCases()) {
            Arguments arguments;
            c.spoil(arguments);
            // Made afresh for each case, so the list compared below holds this call's reports
            // alone. While it is in place a failed check returns here instead of ending the
            // process.
            RecordingErrors errors;
            arguments.call(operation.sampler);
            // The whole list is compared, so a second report from a later check would fail the
            // case too.
            const std::vector<Report> expected = {{kavStsBadArg, operation.name, c.message}};
            EXPECT_EQ(errors.reports(), expected) << operation.name << ": " << c.why;
            EXPECT_EQ(kavGetStatus(), kavStsBadArg);
            EXPECT_TRUE(arguments.untouched()) << operation.name << ": " << c.why;
            EXPECT_EQ(arguments.phase, c.phaseAfter) << operation.name << ": " << c.why;
        }
    }
}

// An up-sampled count beyond the 32-bit dstLen is refused before anything is
// written (no buffer of that size is needed: nothing is touched), after every
// other check.
TEST(Checks, UpSampledCountBeyond32BitsIsRefused) {
    // 65536 * 32768 is 2^31, one more than INT_MAX. The next two products would look harmless if
    // kept to 32 bits: INT_MAX squared leaves 1, and 2^29 * 8 = 2^32 leaves 0.
    const struct {
        const char* why;
        int srcLen, factor, phase;
        const char* message;
    } cases[] = {
        {"2^31 outputs", 65536, 32768, 0, "Output length does not fit in 32 bits"},
        {"largest length and factor", INT_MAX, INT_MAX, INT_MAX - 1, "Output length does not fit in 32 bits"},
        {"4 * 2^29 wraps to 0 in 32 bits", 1 << 29, 8, 7, "Output length does not fit in 32 bits"},
        {"a bad phase comes first", 65536, 32768, -1, "Invalid phase value"},
        {"a phase at the factor comes first", 65536, 32768, 32768, "Invalid factor value"},
    };
    for (const auto& c : cases) {
        Arguments arguments;
        // The claimed length far exceeds the 4 floats behind src, so the call must be refused
        // before it reads or writes a sample.
        arguments.srcLen = c.srcLen;
        arguments.factor = c.factor;
        arguments.phase = c.phase;
        RecordingErrors errors;
        arguments.call(kavsUpSample);
        const std::vector<Report> expected = {{kavStsBadArg, "kavsUpSample", c.message}};
        EXPECT_EQ(errors.reports(), expected) << c.why;
        EXPECT_TRUE(arguments.untouched()) << c.why;
        EXPECT_EQ(arguments.phase, c.phase) << c.why;
    }
}

using ChecksDeathTest = ::testing::Test;

TEST(ChecksDeathTest, FailedCheckExitsWithStatusOneSilently) {
    // In this style the child process runs the test binary again up to the death statement, rather
    // than carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No RecordingErrors is created in this test, so the failed check takes the library's default
    // path and exits.
    Arguments phaseAtFactor;
    phaseAtFactor.phase = 4;
    // The call runs in a child process, so the test goes on to the second case. The pattern "^$"
    // requires the child's stderr to be empty.
    EXPECT_EXIT(phaseAtFactor.call(kavsDownSample), ::testing::ExitedWithCode(1), "^$");
    Arguments nullSource;
    nullSource.srcPointer = nullptr;
    EXPECT_EXIT(nullSource.call(kavsUpSample), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
