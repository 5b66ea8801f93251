// kavsbIirl: checks, path choice, exact impulse responses, agreement of every
// path with a double-precision reference, state carried across calls, and
// what a call may and may not touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "iir/kav_iir.h"
#include "iir/kav_iir_paths.h"
#include "iir_test_filters.h"
#include "recording_handler.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

// ---- path choice ------------------------------------------------------------

TEST(IirFilterPaths, ChosenByFormAndOrderAlone) {
    struct Case {
        int form, order;
        KavIirRealPath path;
    } cases[] = {
        {0, 0, kavIirPathScalarGain},
        {1, 0, kavIirPathScalarGain},
        {0, 1, kavIirPathScalarOrder1},
        {1, 1, kavIirPathScalarOrder1},
        {0, 2, kavIirPathScalarDirect},
        {0, 3, kavIirPathScalarDirect},
        {0, 9, kavIirPathScalarDirect},
        {1, 2, kavIirPathScalarDirect},
        {1, 3, kavIirPathDirectOrder3},
        {1, 4, kavIirPathDirectOrder4},
        {1, 5, kavIirPathDirectGeneral},
        {1, 17, kavIirPathDirectGeneral},
        {2, 2, kavIirPathScalarCascade},
        {2, 4, kavIirPathScalarCascade},
        {2, 10, kavIirPathScalarCascade},
        {3, 2, kavIirPathCascadeOneSection},
        {3, 4, kavIirPathCascadeTwoSections},
        {3, 6, kavIirPathCascadeGeneral},
        {3, 16, kavIirPathCascadeGeneral},
    };
    for (const Case& c : cases) EXPECT_EQ(kavIirSelectRealPath(c.form, c.order), c.path) << c.form << " " << c.order;
}

// ---- exact impulse responses ------------------------------------------------

// Dyadic taps and few enough samples that every path computes exactly.
TEST(IirFilterImpulse, ExactResponses) {
    struct Case {
        const char* name;
        FilterKind kind;
        std::vector<float> taps;
        std::vector<float> response;
        std::vector<float> delayLineAfter;  // after the response's samples; empty: not checked
    } cases[] = {
        // clang-format would join each case onto one line past the column limit.
        // clang-format off
        {"order-1 pole", FilterKind::direct, {1, 0, 1, -0.5f}, {1, 0.5f, 0.25f, 0.125f}, {0.0625f}},
        {"one biquad", FilterKind::cascade, {1, 0, 0, 1, -0.5f, 0}, {1, 0.5f, 0.25f, 0.125f}, {0.125f, 0.25f}},
        {"two biquads", FilterKind::cascade, {1, 0, 0, 1, -0.5f, 0, 1, 0, 0, 1, -0.5f, 0},
         {1, 1, 0.75f, 0.5f, 0.3125f, 0.1875f}, {}},
        {"order-2 direct form", FilterKind::direct, {1, 0, 0, 1, -1, 0.25f}, {1, 1, 0.75f, 0.5f, 0.3125f, 0.1875f}, {}},
        {"gain section", FilterKind::cascade, {2, 0, 0, 1, -0.5f, 0}, {2, 1, 0.5f, 0.25f}, {}},
        {"pure gain", FilterKind::direct, {3, 2}, {1.5f, 0, 0}, {}},
        // clang-format on
    };
    for (const auto& c : cases) {
        for (int iirType : {0, 2}) {
            for (size_t numIters : {c.response.size(), size_t{1}}) {
                SCOPED_TRACE(std::string(c.name) + " iirType " + std::to_string(iirType) + " in calls of " +
                             std::to_string(numIters));
                LowLevelFilter filter(c.kind, iirType, c.taps);
                const std::vector<float> in = impulse(c.response.size());
                std::vector<float> out(in.size());
                for (size_t i = 0; i < in.size(); i += numIters)
                    filter.run(in.data() + i, out.data() + i, (int)numIters);
                EXPECT_EQ(out, c.response);
                if (!c.delayLineAfter.empty()) {
                    EXPECT_EQ(std::vector<float>(filter.delayLine().begin(), filter.delayLine().end()),
                              c.delayLineAfter);
                }
            }
        }
    }
}

// The repeated poles of iir_test_filters.h through every direct-form and
// cascade path.
TEST(IirFilterImpulse, RepeatedPolesThroughEveryKernel) {
    for (int order : {2, 3, 4, 5, 8, 9, 11, 16}) {
        const ExactResponse exact = repeatedPolesDirect(order);
        const int samples = (int)exact.response.size();
        for (int iirType : {0, 2}) {
            for (int numIters : {samples, 5, 1}) {
                SCOPED_TRACE("order " + std::to_string(order) + " iirType " + std::to_string(iirType));
                LowLevelFilter filter(FilterKind::direct, iirType, exact.taps);
                const std::vector<float> in = impulse((size_t)samples);
                std::vector<float> out((size_t)samples);
                for (int i = 0; i < samples; i += numIters)
                    filter.run(in.data() + i, out.data() + i, std::min(numIters, samples - i));
                EXPECT_EQ(out, exact.response);
            }
        }
    }
    for (int sections : {1, 2, 3, 4, 5, 9}) {
        const ExactResponse exact = repeatedPolesCascade(sections);
        for (int iirType : {0, 2}) {
            SCOPED_TRACE("sections " + std::to_string(sections) + " iirType " + std::to_string(iirType));
            LowLevelFilter filter(FilterKind::cascade, iirType, exact.taps);
            EXPECT_EQ(filter.run(impulse(12)), exact.response);
        }
    }
}

// ---- agreement with a double reference ---------------------------------------

const FilterCase randomCases[] = {
    {FilterKind::direct, 1},
    {FilterKind::direct, 2},
    {FilterKind::direct, 3},
    {FilterKind::direct, 4},
    {FilterKind::direct, 5},
    {FilterKind::direct, 8},
    {FilterKind::direct, 9},
    {FilterKind::direct, 13},
    {FilterKind::direct, 18},
    {FilterKind::cascade, 1},
    {FilterKind::cascade, 2},
    {FilterKind::cascade, 3},
    {FilterKind::cascade, 4},
    {FilterKind::cascade, 5},
};

// Errors are taken relative to the reference's peak magnitude. The filters'
// poles lie at radius 0.8 at most, so single-precision rounding noise in the
// recurrence meets a bounded noise gain. Most designs measure below 1e-6 of
// the peak; the worst (a four-section cascade whose zeros sit near its poles,
// so that its internal signals exceed its output several times) measures
// 6.2e-6 on the kernel path, whose difference coefficients a' - b' carry one
// more rounding. 1e-5 (about 170 units of 2^-24 of the peak) leaves room for
// that, while a wrong coefficient or a lost state term gives errors of 1e-3
// and more.
constexpr double tolerance = 1e-5;

TEST(IirFilterAccuracy, KernelAndScalarPathsAgreeWithDoubleReference) {
    std::mt19937 rng(2026);
    for (const FilterCase& c : randomCases) {
        for (int design = 0; design < 4; ++design) {
            const std::vector<float> taps = callerTaps(c, rng);
            const std::vector<float> signal = randomSignal(600, rng);
            for (int numIters : {1, 2, 3, 4, 5, 7, 600}) {
                SCOPED_TRACE(describe(c) + " design " + std::to_string(design) + " numIters " +
                             std::to_string(numIters));
                LowLevelFilter scalar(c.kind, 0, taps), kernel(c.kind, 2, taps);
                std::vector<float> scalarOut(signal.size()), kernelOut(signal.size());
                for (size_t i = 0; i < signal.size(); i += numIters) {
                    const int n = (int)std::min<size_t>(numIters, signal.size() - i);
                    scalar.run(signal.data() + i, scalarOut.data() + i, n);
                    kernel.run(signal.data() + i, kernelOut.data() + i, n);
                }
                const std::vector<double> ref = reference(kernel, signal);
                EXPECT_LE(relativeError(scalarOut, reference(scalar, signal)), tolerance);
                EXPECT_LE(relativeError(kernelOut, ref), tolerance);
                std::vector<double> scalarAsDouble(scalarOut.begin(), scalarOut.end());
                EXPECT_LE(relativeError(kernelOut, scalarAsDouble), 2 * tolerance);
            }
        }
    }
}

// The scalar paths run at the caller's x87 precision: within tolerance and
// deterministic under both settings. The kernels do not use the x87 unit:
// their bits do not depend on it.
TEST(IirFilterAccuracy, ScalarPathsUnderBothX87Precisions) {
    std::mt19937 rng(7);
    for (const FilterCase& c : randomCases) {
        const std::vector<float> taps = callerTaps(c, rng);
        const std::vector<float> signal = randomSignal(301, rng);
        std::vector<std::vector<float>> kernelRuns;
        forEachX87Precision([&](uint16_t controlWord) {
            SCOPED_TRACE(describe(c) + " control word " + std::to_string(controlWord));
            LowLevelFilter first(c.kind, 0, taps), second(c.kind, 0, taps), kernel(c.kind, 2, taps);
            const std::vector<float> out = first.run(signal);
            EXPECT_EQ(bitsOf(out), bitsOf(second.run(signal)));
            EXPECT_LE(relativeError(out, reference(first, signal)), tolerance);
            kernelRuns.push_back(kernel.run(signal));
        });
        EXPECT_EQ(bitsOf(kernelRuns[0]), bitsOf(kernelRuns[1])) << describe(c);
    }
    // The gain path too (order 0), both precisions.
    forEachX87Precision([&](uint16_t) {
        LowLevelFilter gain(FilterKind::direct, 0, {1.7f, 0.3f});
        const float x = 0.123f;
        std::vector<float> out = gain.run({x});
        EXPECT_EQ(floatBits(out[0]), floatBits((1.7f * (1.0f / 0.3f)) * x));
    });
}

// ---- state across calls -------------------------------------------------------

// A long random stream cut into random block sizes. The cascade paths, the
// gain and the order-1 path compute each value identically whether a sample
// goes alone or in a pair, so every cut gives the bits of one long call. The
// direct-form paths of order 2 and more round their partial sums once per
// step (two samples scalar, four in the kernels): cuts at multiples of the
// step give the same bits, other cuts agree to within rounding.
TEST(IirFilterState, StreamCutIntoRandomBlocksEqualsOneCall) {
    std::mt19937 rng(99);
    std::vector<FilterCase> cases(std::begin(randomCases), std::end(randomCases));
    cases.push_back({FilterKind::direct, 0});
    cases.push_back({FilterKind::cascade, 8});
    for (const FilterCase& c : cases) {
        const std::vector<float> taps = callerTaps(c, rng);
        const std::vector<float> signal = randomSignal(5000, rng);
        for (int iirType : {0, 2}) {
            LowLevelFilter whole(c.kind, iirType, taps);
            const std::vector<float> expected = whole.run(signal);
            const KavIirRealPath path = kavIirSelectRealPath(whole.tapState().form, whole.tapState().order);
            const bool directSteps = c.kind == FilterKind::direct && c.count >= 2;
            const int step = !directSteps ? 1 : (path == kavIirPathScalarDirect ? 2 : 4);
            for (int cutStep : {1, step}) {
                SCOPED_TRACE(describe(c) + " iirType " + std::to_string(iirType) + " cuts at multiples of " +
                             std::to_string(cutStep));
                LowLevelFilter pieces(c.kind, iirType, taps);
                std::uniform_int_distribution<int> size(0, 40);
                std::vector<float> out(signal.size());
                for (size_t i = 0; i < signal.size();) {
                    const int n = (int)std::min<size_t>((size_t)(size(rng) * cutStep), signal.size() - i);
                    pieces.run(signal.data() + i, out.data() + i, n);
                    i += (size_t)n;
                }
                if (cutStep == step) {
                    EXPECT_EQ(bitsOf(out), bitsOf(expected));
                    EXPECT_EQ(bitsOf(pieces.delayLine()), bitsOf(whole.delayLine()));
                } else {
                    std::vector<double> expectedAsDouble(expected.begin(), expected.end());
                    EXPECT_LE(relativeError(out, expectedAsDouble), 2 * tolerance);
                }
            }
        }
    }
}

// The same data at every alignment of input, output and delay line gives the
// same bits: no path depends on where the arrays lie.
TEST(IirFilterState, AlignmentChangesNoBit) {
    std::mt19937 rng(5);
    for (const FilterCase& c : randomCases) {
        const std::vector<float> taps = callerTaps(c, rng);
        const std::vector<float> signal = randomSignal(67, rng);
        for (int iirType : {0, 2}) {
            LowLevelFilter reference(c.kind, iirType, taps);
            const std::vector<float> expected = reference.run(signal);
            for (size_t offset : {4, 8, 12}) {
                SCOPED_TRACE(describe(c) + " iirType " + std::to_string(iirType) + " offset " + std::to_string(offset));
                LowLevelFilter filter(c.kind, iirType, taps);
                GuardedFloats in(signal.size(), offset), out(signal.size(), 16 - offset);
                GuardedFloats line((size_t)filter.tapState().order, offset);
                in.fill(signal);
                kavsIirlInitDlyl(&filter.tapState(), line.data(), &filter.delayState());
                filter.run(in.data(), out.data(), (int)signal.size());
                EXPECT_EQ(bitsOf(out.values()), bitsOf(expected));
                EXPECT_EQ(bitsOf(line.values()), bitsOf(reference.delayLine()));
                EXPECT_TRUE(out.guardsIntact());
                EXPECT_TRUE(line.guardsIntact());
            }
        }
    }
}

// ---- what a call touches ----------------------------------------------------------

std::vector<FilterCase> everyPath() {
    std::vector<FilterCase> cases(std::begin(randomCases), std::end(randomCases));
    cases.push_back({FilterKind::direct, 0});
    return cases;
}

TEST(IirFilterState, ZeroSamplesTouchNothing) {
    std::mt19937 rng(11);
    for (const FilterCase& c : everyPath()) {
        for (int iirType : {0, 2}) {
            SCOPED_TRACE(describe(c) + " iirType " + std::to_string(iirType));
            LowLevelFilter filter(c.kind, iirType, callerTaps(c, rng));
            filter.run(randomSignal(9, rng));  // some state to keep
            const std::vector<uint32_t> line = bitsOf(filter.delayLine());
            GuardedFloats in(4), out(4);
            for (size_t i = 0; i < 4; ++i) {
                in.set(i, 1.0f);
                out.set(i, floatFromBits(GuardedFloats::canaryBits));
            }
            filter.run(in.data(), out.data(), 0);
            for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out.bits(i), GuardedFloats::canaryBits);
            EXPECT_EQ(bitsOf(filter.delayLine()), line);
            // Not a sample is read either: the input may be an inaccessible page.
            InaccessiblePage page;
            ASSERT_TRUE(page.valid());
            filter.run(page.floats(), out.data(), 0);
            EXPECT_EQ(bitsOf(filter.delayLine()), line);
        }
    }
}

// Outputs are written exactly numIters wide, and the delay line exactly
// order wide, for every remainder of the blocking.
TEST(IirFilterState, NothingWrittenPastOutputsOrDelayLine) {
    std::mt19937 rng(12);
    for (const FilterCase& c : everyPath()) {
        for (int iirType : {0, 2}) {
            for (int numIters : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
                SCOPED_TRACE(describe(c) + " iirType " + std::to_string(iirType) + " numIters " +
                             std::to_string(numIters));
                LowLevelFilter filter(c.kind, iirType, callerTaps(c, rng));
                GuardedFloats line((size_t)filter.tapState().order, 4);
                kavsIirlInitDlyl(&filter.tapState(), filter.tapState().order ? line.data() : nullptr,
                                 &filter.delayState());
                GuardedFloats in((size_t)numIters), out((size_t)numIters, 4);
                in.fill(randomSignal((size_t)numIters, rng));
                filter.run(in.data(), out.data(), numIters);
                EXPECT_TRUE(out.guardsIntact());
                EXPECT_TRUE(line.guardsIntact());
                for (size_t i = 0; i < (size_t)numIters; ++i) EXPECT_TRUE(std::isfinite(out.get(i))) << i;
            }
        }
    }
}

TEST(IirFilterState, OrderZeroRunsWithoutADelayLine) {
    RecordingErrors errors;
    for (int iirType : {0, 1, 2}) {
        std::vector<float> taps = {3, 4};
        float* pointer = taps.data();
        KavIirTapState st{};
        kavsIirlInit(iirType, iirType == 2 ? (float*)&pointer : taps.data(), 0, &st);
        KavIirDlyState dly{};
        kavsIirlInitDlyl(&st, nullptr, &dly);
        const std::vector<float> in = {1, -2, 0.5f};
        std::vector<float> out(3);
        kavsbIirl(&st, &dly, in.data(), out.data(), 3);
        EXPECT_TRUE(errors.reports().empty());
        EXPECT_EQ(out, (std::vector<float>{0.75f, -1.5f, 0.375f}));
        if (iirType == 2) kavFree(st.taps);
    }
}

// Nothing is checked on the data: a NaN input runs into the delay line and
// stays there until the line is initialised again.
TEST(IirFilterState, NotANumberPropagatesUntilTheLineIsCleared) {
    std::mt19937 rng(13);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const FilterCase& c : everyPath()) {
        if (c.count == 0) continue;
        for (int iirType : {0, 2}) {
            SCOPED_TRACE(describe(c) + " iirType " + std::to_string(iirType));
            LowLevelFilter filter(c.kind, iirType, callerTaps(c, rng));
            std::vector<float> in = randomSignal(40, rng);
            const std::vector<float> clean = in;
            in[5] = nan;
            const std::vector<float> out = filter.run(in);
            for (int i = 0; i < 5; ++i) EXPECT_FALSE(std::isnan(out[i])) << i;
            for (int i = 5; i < 40; ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
            EXPECT_TRUE(std::any_of(filter.delayLine().begin(), filter.delayLine().end(),
                                    [](float v) { return std::isnan(v); }));
            EXPECT_TRUE(std::isnan(filter.run(clean)[39]));
            filter.clear();
            const std::vector<float> after = filter.run(clean);
            EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](float v) { return std::isnan(v); }));
        }
    }
}

// ---- checks --------------------------------------------------------------------

// The same checks, in the same order, for real and complex samples, each
// reported under its own operation's name.
TEST(IirFilterChecks, RunsOfChecksReportEveryFailureAndTouchNothing) {
    RecordingErrors errors;
    const char* tapsNotInitialised = "structure *tapStPtr wasn't initialized";
    const char* lineNotInitialised = "structure *dlyStPtr wasn't initialized";
    float taps[8] = {1, 0.5f, 0.25f, 0.1f, 0.2f, 0, 0, 0};
    float line[2] = {9, 9};
    struct Case {
        bool nullTapState, nullDelayState, nullIn, nullOut;
        float* tapsField;
        int form, order;
        bool nullLine;
        int numIters;
        std::vector<std::string> messages;
    } cases[] = {
        // clang-format would join each case onto one line past the column limit.
        // clang-format off
        {true, false, false, false, taps, 0, 2, false, 4, {"tapStPtr==0"}},
        {false, true, false, false, taps, 0, 2, false, 4, {"dlyStPtr==0"}},
        {false, false, true, false, taps, 0, 2, false, 4, {"inSamps==0"}},
        {false, false, false, true, taps, 0, 2, false, 4, {"outSamps==0"}},
        {true, true, true, true, nullptr, 7, 2, true, -1, {"tapStPtr==0", "dlyStPtr==0", "inSamps==0", "outSamps==0"}},
        {false, false, false, false, nullptr, 0, 2, false, 4, {tapsNotInitialised}},
        {false, false, false, false, taps, 5, 2, false, 4, {tapsNotInitialised}},
        {false, false, false, false, taps, 0, 2, true, 4, {lineNotInitialised}},
        {false, false, false, false, taps, 0, 2, false, -1, {"numIters < 0"}},
        {false, false, false, false, nullptr, 4, 1, true, -5,
         {tapsNotInitialised, tapsNotInitialised, lineNotInitialised, "numIters < 0"}},
        {false, false, true, false, nullptr, 4, 1, true, -5, {"inSamps==0"}},  // the second run is not reached
        // clang-format on
    };
    for (bool complex : {false, true}) {
        const char* operation = complex ? "kavcsbIirl" : "kavsbIirl";
        for (const Case& c : cases) {
            KavIirTapState tapSt{c.order, c.tapsField, 0, c.form};
            KavIirDlyState dlySt{c.nullLine ? nullptr : line};
            std::vector<float> in(8, 1.0f), out(8, 7.0f);
            KavIirTapState* const tapArgument = c.nullTapState ? nullptr : &tapSt;
            KavIirDlyState* const dlyArgument = c.nullDelayState ? nullptr : &dlySt;
            float* const inArgument = c.nullIn ? nullptr : in.data();
            float* const outArgument = c.nullOut ? nullptr : out.data();
            errors.clear();
            if (complex) {
                kavcsbIirl(tapArgument, dlyArgument, (const KavCplxFloat*)inArgument, (KavCplxFloat*)outArgument,
                           c.numIters);
            } else {
                kavsbIirl(tapArgument, dlyArgument, inArgument, outArgument, c.numIters);
            }
            std::vector<Report> expected;
            for (const std::string& m : c.messages) expected.push_back({kavStsBadArg, operation, m});
            EXPECT_EQ(errors.reports(), expected);
            EXPECT_EQ(out, std::vector<float>(8, 7.0f));
            EXPECT_EQ(line[0], 9.0f);
            EXPECT_EQ(line[1], 9.0f);
        }
    }
}

TEST(IirFilterChecks, FailedCheckEndsTheProcessSilently) {
    float in[1] = {1}, out[1];
    EXPECT_EXIT(kavsbIirl(nullptr, nullptr, in, out, 1), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
