// kavcsbIirl: complex samples through real taps. Path choice, exact impulse
// responses through every path, agreement with the real-sample filter run on
// each part, state across calls, and what a call may and may not touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "iir/kav_iir.h"
#include "iir/kav_iir_paths.h"
#include "iir_test_filters.h"
#include "recording_handler.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

// A complex delay line of order complex samples on the tap state of a
// LowLevelFilter, which keeps its own real line beside it.
class ComplexLine {
public:
    explicit ComplexLine(LowLevelFilter& filter)
        : filter_(filter), floats_(2 * (size_t)std::max(filter.tapState().order, 1), 1234.0f) {
        clear();
    }
    void clear() { kavcIirlInitDlyl(&filter_.tapState(), (KavCplxFloat*)floats_.data(), &state_); }
    void run(const float* in, float* out, int count) {
        kavcsbIirl(&filter_.tapState(), &state_, (const KavCplxFloat*)in, (KavCplxFloat*)out, count);
    }
    // in: interleaved (re, im) floats.
    std::vector<float> run(const std::vector<float>& in) {
        std::vector<float> out(in.size());
        run(in.data(), out.data(), (int)in.size() / 2);
        return out;
    }
    KavIirDlyState& state() { return state_; }
    std::vector<float>& floats() { return floats_; }

private:
    LowLevelFilter& filter_;
    std::vector<float> floats_;
    KavIirDlyState state_{};
};

std::vector<float> part(const std::vector<float>& interleaved, size_t which) {
    std::vector<float> values(interleaved.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) values[i] = interleaved[2 * i + which];
    return values;
}

std::vector<float> interleave(const std::vector<float>& re, const std::vector<float>& im) {
    std::vector<float> values;
    for (size_t i = 0; i < re.size(); ++i) values.insert(values.end(), {re[i], im[i]});
    return values;
}

// As for real samples (the filters' poles lie within radius 0.8): a few
// hundred units of 2^-24 of the peak; a wrong coefficient, a lost state term
// or parts that mix give 1e-3 and more.
constexpr double tolerance = 1e-5;

// Every path: gain, order 1, scalar and vector direct forms (odd and even
// orders, the pair tails of both), scalar and vector cascades.
const FilterCase everyPath[] = {
    {FilterKind::direct, 0},
    {FilterKind::direct, 1},
    {FilterKind::direct, 2},
    {FilterKind::direct, 3},
    {FilterKind::direct, 4},
    {FilterKind::direct, 5},
    {FilterKind::direct, 8},
    {FilterKind::direct, 9},
    {FilterKind::cascade, 1},
    {FilterKind::cascade, 2},
    {FilterKind::cascade, 3},
    {FilterKind::cascade, 5},
};

// ---- path choice --------------------------------------------------------------

TEST(IirComplexPaths, ChosenByFormAndOrderAlone) {
    struct Case {
        int form, order;
        KavIirComplexPath path;
    } cases[] = {
        {0, 0, kavIirComplexPathScalarGain},
        {1, 0, kavIirComplexPathScalarGain},
        {0, 1, kavIirComplexPathScalarOrder1},
        {1, 1, kavIirComplexPathScalarOrder1},
        {0, 2, kavIirComplexPathScalarDirect},
        {0, 7, kavIirComplexPathScalarDirect},
        {1, 2, kavIirComplexPathScalarDirect},
        {1, 3, kavIirComplexPathDirect},
        {1, 4, kavIirComplexPathDirect},
        {1, 17, kavIirComplexPathDirect},
        {2, 2, kavIirComplexPathScalarCascade},
        {2, 8, kavIirComplexPathScalarCascade},
        {3, 2, kavIirComplexPathCascade},
        {3, 4, kavIirComplexPathCascade},
        {3, 16, kavIirComplexPathCascade},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kavIirSelectComplexPath(c.form, c.order), c.path) << c.form << " " << c.order;
}

// ---- exact responses -------------------------------------------------------------

// Dyadic taps and impulses (1, 2) and (-0.5, 0.25): over these samples every
// value is a small multiple of a power of two, so every path must give the
// real response times each part exactly; the repeated poles of
// iir_test_filters.h let every denominator tap shape the response.
TEST(IirComplexImpulse, ExactResponsesThroughEveryPath) {
    struct Case {
        std::string name;
        FilterKind kind;
        ExactResponse exact;
    };
    std::vector<Case> cases = {
        {"order-1 pole", FilterKind::direct, {{1, 0, 1, -0.5f}, {1, 0.5f, 0.25f, 0.125f, 0.0625f}}},
        {"pure gain", FilterKind::direct, {{3, 2}, {1.5f, 0, 0}}},
        {"gain section", FilterKind::cascade, {{2, 0, 0, 1, -0.5f, 0}, {2, 1, 0.5f, 0.25f}}},
    };
    for (int order : {2, 3, 4, 5, 6, 8, 9, 16, 17, 18})
        cases.push_back({"repeated poles, order " + std::to_string(order), FilterKind::direct,
                         repeatedPolesDirect(order)});
    for (int sections : {1, 2, 3, 4, 9}) {
        cases.push_back(
            {"repeated poles, sections " + std::to_string(sections), FilterKind::cascade,
             repeatedPolesCascade(sections)});
    }
    const float impulses[][2] = {{1, 2}, {-0.5f, 0.25f}};
    for (const Case& c : cases) {
        for (const auto& unit : impulses) {
            for (int iirType : {0, 2}) {
                for (size_t numIters : {c.exact.response.size(), size_t{1}, size_t{3}}) {
                    SCOPED_TRACE(c.name + " iirType " + std::to_string(iirType) + " in calls of " +
                                 std::to_string(numIters));
                    LowLevelFilter filter(c.kind, iirType, c.exact.taps);
                    ComplexLine line(filter);
                    const size_t n = c.exact.response.size();
                    std::vector<float> in(2 * n, 0.0f), out(2 * n), expected;
                    in[0] = unit[0];
                    in[1] = unit[1];
                    for (float r : c.exact.response) expected.insert(expected.end(), {r * unit[0], r * unit[1]});
                    for (size_t i = 0; i < n; i += numIters)
                        line.run(in.data() + 2 * i, out.data() + 2 * i, (int)std::min(numIters, n - i));
                    EXPECT_EQ(out, expected);
                }
            }
        }
    }
}

// ---- agreement with the real filter on each part ----------------------------------

// The scalar paths run the real scalar recurrences on each part: filtering
// the parts one by one with kavsbIirl (same block cuts) gives the same bits,
// under both x87 precisions.
TEST(IirComplexAgreement, ScalarPathsEqualTheRealFilterOnEachPartBitForBit) {
    std::mt19937 rng(21);
    for (const FilterCase& c : everyPath) {
        const std::vector<float> taps = callerTaps(c, rng);
        const std::vector<float> signal = randomSignal(2 * 301, rng);
        forEachX87Precision([&](uint16_t controlWord) {
            for (int numIters : {1, 2, 7, 301}) {
                SCOPED_TRACE(describe(c) + " control word " + std::to_string(controlWord) + " numIters " +
                             std::to_string(numIters));
                LowLevelFilter complexFilter(c.kind, 0, taps), realPart(c.kind, 0, taps), imagPart(c.kind, 0, taps);
                ComplexLine line(complexFilter);
                const std::vector<float> re = part(signal, 0), im = part(signal, 1);
                std::vector<float> out(signal.size()), outRe(re.size()), outIm(im.size());
                for (size_t i = 0; i < re.size(); i += (size_t)numIters) {
                    const int n = (int)std::min<size_t>((size_t)numIters, re.size() - i);
                    line.run(signal.data() + 2 * i, out.data() + 2 * i, n);
                    realPart.run(re.data() + i, outRe.data() + i, n);
                    imagPart.run(im.data() + i, outIm.data() + i, n);
                }
                EXPECT_EQ(bitsOf(out), bitsOf(interleave(outRe, outIm)));
                if (complexFilter.tapState().order > 0) {
                    EXPECT_EQ(bitsOf(line.floats()),
                              bitsOf(interleave(realPart.delayLine(), imagPart.delayLine())));
                }
            }
        });
    }
}

// Zero imaginary parts: the real parts follow kavsbIirl on the real parts to
// within rounding and the imaginary parts stay zero; on every path.
TEST(IirComplexAgreement, ZeroImaginaryPartsGiveTheRealFilter) {
    std::mt19937 rng(22);
    for (const FilterCase& c : everyPath) {
        for (int iirType : {0, 2}) {
            SCOPED_TRACE(describe(c) + " iirType " + std::to_string(iirType));
            const std::vector<float> taps = callerTaps(c, rng);
            const std::vector<float> re = randomSignal(257, rng);
            LowLevelFilter complexFilter(c.kind, iirType, taps), real(c.kind, iirType, taps);
            ComplexLine line(complexFilter);
            const std::vector<float> out = line.run(interleave(re, std::vector<float>(re.size(), 0.0f)));
            EXPECT_LE(relativeError(part(out, 0), asDouble(real.run(re))), tolerance);
            for (float v : part(out, 1)) ASSERT_EQ(v, 0.0f);
        }
    }
}

// The kernel paths (iirType 2) against the scalar paths (iirType 0) and a
// double reference on each part, for every remainder of their steps.
TEST(IirComplexAgreement, KernelTablesAgreeWithScalarPathsAndReference) {
    std::mt19937 rng(23);
    const FilterCase cases[] = {
        {FilterKind::cascade, 1},
        {FilterKind::cascade, 2},
        {FilterKind::cascade, 3},
        {FilterKind::cascade, 4},
        {FilterKind::direct, 3},
        {FilterKind::direct, 4},
        {FilterKind::direct, 5},
        {FilterKind::direct, 8},
        {FilterKind::direct, 9},
        {FilterKind::direct, 18},
    };
    for (const FilterCase& c : cases) {
        for (int design = 0; design < 3; ++design) {
            const std::vector<float> taps = callerTaps(c, rng);
            const std::vector<float> signal = randomSignal(2 * 400, rng);
            for (int numIters : {1, 2, 3, 4, 400}) {
                SCOPED_TRACE(describe(c) + " design " + std::to_string(design) + " numIters " +
                             std::to_string(numIters));
                LowLevelFilter scalar(c.kind, 0, taps), kernel(c.kind, 2, taps);
                ComplexLine scalarLine(scalar), kernelLine(kernel);
                std::vector<float> scalarOut(signal.size()), kernelOut(signal.size());
                for (size_t i = 0; 2 * i < signal.size(); i += (size_t)numIters) {
                    const int n = (int)std::min<size_t>((size_t)numIters, signal.size() / 2 - i);
                    scalarLine.run(signal.data() + 2 * i, scalarOut.data() + 2 * i, n);
                    kernelLine.run(signal.data() + 2 * i, kernelOut.data() + 2 * i, n);
                }
                EXPECT_LE(relativeError(kernelOut, asDouble(scalarOut)), 2 * tolerance);
                for (size_t which : {0, 1}) {
                    const std::vector<double> ref = reference(kernel, part(signal, which));
                    EXPECT_LE(relativeError(part(kernelOut, which), ref), tolerance) << "part " << which;
                }
            }
        }
    }
}

// ---- state across calls --------------------------------------------------------------

// A long random complex stream in random blocks equals, to rounding, the real
// and imaginary parts each filtered in one call of kavsbIirl; and cuts at
// multiples of a path's step give the bits of one long complex call.
TEST(IirComplexState, RandomBlocksEqualEachPartThroughTheRealFilter) {
    std::mt19937 rng(24);
    for (const FilterCase& c : everyPath) {
        const std::vector<float> taps = callerTaps(c, rng);
        const std::vector<float> signal = randomSignal(2 * 5000, rng);
        for (int iirType : {0, 2}) {
            LowLevelFilter realPart(c.kind, iirType, taps), imagPart(c.kind, iirType, taps);
            const std::vector<float> expected =
                interleave(realPart.run(part(signal, 0)), imagPart.run(part(signal, 1)));
            LowLevelFilter wholeFilter(c.kind, iirType, taps);
            ComplexLine whole(wholeFilter);
            const std::vector<float> oneCall = whole.run(signal);
            const bool directSteps = c.kind == FilterKind::direct && c.count >= 2;
            for (int cutStep : {1, directSteps ? 2 : 1}) {
                SCOPED_TRACE(describe(c) + " iirType " + std::to_string(iirType) + " cuts at multiples of " +
                             std::to_string(cutStep));
                LowLevelFilter filter(c.kind, iirType, taps);
                ComplexLine pieces(filter);
                std::uniform_int_distribution<int> size(0, 40);
                std::vector<float> out(signal.size());
                for (size_t i = 0; 2 * i < signal.size();) {
                    const int n = (int)std::min<size_t>((size_t)(size(rng) * cutStep), signal.size() / 2 - i);
                    pieces.run(signal.data() + 2 * i, out.data() + 2 * i, n);
                    i += (size_t)n;
                }
                EXPECT_LE(relativeError(out, asDouble(expected)), 2 * tolerance);
                if (cutStep == 2 || !directSteps) {
                    EXPECT_EQ(bitsOf(out), bitsOf(oneCall));
                }
            }
        }
    }
}

// ---- what a call touches ---------------------------------------------------------------

TEST(IirComplexState, ZeroSamplesTouchNothing) {
    std::mt19937 rng(25);
    for (const FilterCase& c : everyPath) {
        for (int iirType : {0, 2}) {
            SCOPED_TRACE(describe(c) + " iirType " + std::to_string(iirType));
            LowLevelFilter filter(c.kind, iirType, callerTaps(c, rng));
            ComplexLine line(filter);
            line.run(randomSignal(2 * 9, rng));
            const std::vector<uint32_t> before = bitsOf(line.floats());
            GuardedFloats out(8);
            for (size_t i = 0; i < 8; ++i) out.set(i, floatFromBits(GuardedFloats::canaryBits));
            InaccessiblePage page;
            ASSERT_TRUE(page.valid());
            line.run(page.floats(), out.data(), 0);
            for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out.bits(i), GuardedFloats::canaryBits);
            EXPECT_EQ(bitsOf(line.floats()), before);
        }
    }
}

// Outputs are written exactly 2 numIters floats wide and the delay line
// exactly 2 order floats (a three-section cascade: twelve), for every
// remainder of the steps, at unaligned addresses.
TEST(IirComplexState, NothingWrittenPastOutputsOrDelayLine) {
    std::mt19937 rng(26);
    for (const FilterCase& c : everyPath) {
        for (int iirType : {0, 2}) {
            for (int numIters : {1, 2, 3, 4, 5}) {
                SCOPED_TRACE(describe(c) + " iirType " + std::to_string(iirType) + " numIters " +
                             std::to_string(numIters));
                LowLevelFilter filter(c.kind, iirType, callerTaps(c, rng));
                const size_t order = (size_t)filter.tapState().order;
                GuardedFloats lineFloats(2 * order, 4);
                KavIirDlyState dlySt{};
                kavcIirlInitDlyl(&filter.tapState(), order ? (KavCplxFloat*)lineFloats.data() : nullptr, &dlySt);
                GuardedFloats in(2 * (size_t)numIters, 8), out(2 * (size_t)numIters, 4);
                in.fill(randomSignal(2 * (size_t)numIters, rng));
                kavcsbIirl(&filter.tapState(), &dlySt, (const KavCplxFloat*)in.data(), (KavCplxFloat*)out.data(),
                           numIters);
                EXPECT_TRUE(out.guardsIntact());
                EXPECT_TRUE(lineFloats.guardsIntact());
                for (size_t i = 0; i < 2 * (size_t)numIters; ++i) EXPECT_TRUE(std::isfinite(out.get(i))) << i;
            }
        }
    }
}

}  // namespace
