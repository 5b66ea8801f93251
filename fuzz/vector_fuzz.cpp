// Vector operations: lengths, null pointers, element values and array
// offsets from the input; every result checked against its definition.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "fuzz_support.h"
#include "kav.h"

namespace {

enum Operation {
    abs1,
    thresh1,
    sqrt1,
    mpy1,
    ln2,
    cartToPolar,
    polarToCart,
    operationCount
};

struct Call {
    Operation operation;
    int len;
    bool nullVector;
    uint32_t parameterBits;  // level or factor
    int relation;
};

bool lengthAndPointerValid(const Call& call) { return call.len > 0 && !call.nullVector; }

uint32_t expectedThreshold(uint32_t elementBits, float level, bool raise) {
    const float v = floatOf(elementBits);
    // Ordered comparisons: an equal, NaN or NaN-level element becomes level.
    return bitsOf(raise ? (v > level ? v : level) : (v < level ? v : level));
}

// One single-precision product. A NaN operand comes through quieted; when
// both are NaNs the processor keeps one of them, chosen by the kernel's
// operand order (which a compiler may commute in any reference product).
bool isProduct(uint32_t out, float x, float factor) {
    const uint32_t quiet = 0x00400000u;
    if (std::isnan(x) || std::isnan(factor)) {
        return (std::isnan(x) && out == (bitsOf(x) | quiet)) || (std::isnan(factor) && out == (bitsOf(factor) | quiet));
    }
    return out == bitsOf(x * factor);
}

void checkSquareRoot(uint32_t in, uint32_t out, long index) {
    const float x = floatOf(in);
    if (in & 0x80000000u) {
        KAV_FUZZ_CHECK(out == (in == 0x80000000u ? 0x80000000u : 0u), index);
    } else if (std::isnan(x)) {
        KAV_FUZZ_CHECK(out == 0u, index);
    } else {
        const double exact = std::sqrt((double)x);
        const double got = floatOf(out);
        // The estimate path is a few units of 2^-24 off; 2^-20 of the root
        // still catches a wrong step or a wrong lane.
        KAV_FUZZ_CHECK(exact == got || std::fabs(got - exact) <= std::ldexp(exact, -20), index);
    }
}

// Distance in units in the last place between two floats of one sign or
// zero, through their ordered integer images.
long ulpDistance(float a, float b) {
    auto ordered = [](float v) {
        const int32_t bits = (int32_t)bitsOf(v);
        return bits < 0 ? (long)INT32_MIN - bits : (long)bits;
    };
    return std::labs(ordered(a) - ordered(b));
}

// A float result against its exact value: NaN for NaN, the same infinity,
// otherwise within `ulps` units (two roundings: the reference's and ours).
bool closeTo(float got, double exact, long ulps) {
    if (std::isnan(exact)) return std::isnan(got);
    const float rounded = (float)exact;
    if (std::isinf(rounded)) return got == rounded || (std::fabs(got) == FLT_MAX && std::fabs(exact) < 3.5e38);
    return !std::isnan(got) && ulpDistance(got, rounded) <= ulps;
}

// The largest error of the SSE logarithm measured over all positive normal
// floats is 4.92 ulp; the reciprocal estimate it refines differs between
// processor makers, so 8 leaves room while a wrong step is far outside.
constexpr long groupPathUlps = 8;

bool within(float value, float low, float high) { return value >= low && value <= high; }

void checkLogarithm(uint32_t in, uint32_t out, bool groupPath, long index) {
    const float x = floatOf(in), got = floatOf(out);
    const uint32_t minusInfinity = 0xFF800000u, defaultNaN = 0xFFC00000u, quiet = 0x00400000u;
    if (in == 0u) {
        KAV_FUZZ_CHECK(out == minusInfinity, index);
    } else if (groupPath) {
        // Sign bit set: negative numbers, -0.0, -inf and negative NaNs alike.
        if (in & 0x80000000u) {
            KAV_FUZZ_CHECK(out == defaultNaN, index);
        } else if (std::isinf(x)) {
            KAV_FUZZ_CHECK(within(got, 88.7228f, 88.7229f), index);
        } else if (std::isnan(x)) {
            KAV_FUZZ_CHECK(within(got, 88.7228f, 89.4160f), index);
        } else if (x < FLT_MIN) {
            KAV_FUZZ_CHECK(within(got, -88.0297f, -87.3365f), index);
        } else {
            KAV_FUZZ_CHECK(closeTo(got, std::log((double)x), groupPathUlps), index);
        }
    } else {
        if (std::isnan(x)) {
            KAV_FUZZ_CHECK(out == (in | quiet), index);
        } else if (in == 0x80000000u) {
            KAV_FUZZ_CHECK(out == minusInfinity, index);
        } else if (x < 0) {
            KAV_FUZZ_CHECK(out == defaultNaN, index);
        } else {
            KAV_FUZZ_CHECK(closeTo(got, std::log((double)x), 1), index);
        }
    }
}

void checkLn2(FuzzedDataProvider& input, int length, int nullArgument, bool inPlace) {
    const size_t count = length > 0 ? (size_t)length : 0;
    ExactFloats src(count, input.ConsumeIntegralInRange<size_t>(0, 3)), separate(count, 2);
    for (size_t i = 0; i < count; ++i) {
        src.setBits(i, drawFloatBits(input));
        separate.setBits(i, 0x7FA5A5A5u);
    }
    const std::vector<uint32_t> in = src.allBits();
    ExactFloats& dst = inPlace ? src : separate;
    const std::vector<uint32_t> dstBefore = dst.allBits();
    clearReports();
    kavsbLn2(nullArgument == 1 ? nullptr : src.data(), nullArgument == 2 ? nullptr : dst.data(), length);
    if (length <= 0 || nullArgument) {
        KAV_FUZZ_CHECK(reportCount() == 1 && dst.allBits() == dstBefore, reportCount());
        return;
    }
    KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
    const size_t scalarCount = count % 4;  // the lowest elements; the rest in groups from the end
    for (size_t i = 0; i < count; ++i) checkLogarithm(in[i], dst.bits(i), i >= scalarCount, (long)i);
}

void checkCartToPolar(FuzzedDataProvider& input, int length, int nullArgument) {
    const size_t count = length > 0 ? (size_t)length : 0;
    ExactFloats src(2 * count, input.ConsumeIntegralInRange<size_t>(0, 3));
    ExactFloats mag(count, input.ConsumeIntegralInRange<size_t>(0, 3)), phase(count, 1);
    for (size_t i = 0; i < 2 * count; ++i) src.setBits(i, drawFloatBits(input));
    for (size_t i = 0; i < count; ++i) mag.setBits(i, 0x7FA5A5A5u), phase.setBits(i, 0x7FA5A5A5u);
    clearReports();
    kavcbCartToPolar(nullArgument == 1 ? nullptr : (const KavCplxFloat*)src.data(),
                     nullArgument == 2 ? nullptr : mag.data(),
                     nullArgument == 3 ? nullptr : phase.data(), length);
    if (length <= 0 || nullArgument) {
        KAV_FUZZ_CHECK(reportCount() == 1, reportCount());
        for (size_t i = 0; i < count; ++i)
            KAV_FUZZ_CHECK(mag.bits(i) == 0x7FA5A5A5u && phase.bits(i) == 0x7FA5A5A5u, i);
        return;
    }
    KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
    const uint32_t pi = 0x40490FDBu;
    for (size_t i = 0; i < count; ++i) {
        const float re = floatOf(src.bits(2 * i)), im = floatOf(src.bits(2 * i + 1));
        if (im == 0.0f || std::isnan(im)) {
            const bool zeroOrNaN = re == 0.0f || std::isnan(re);
            const uint32_t wantMag = zeroOrNaN ? 0u : (re > 0 ? src.bits(2 * i) : (src.bits(2 * i) ^ 0x80000000u));
            const uint32_t wantPhase = !zeroOrNaN && re < 0 ? pi : 0u;
            KAV_FUZZ_CHECK(mag.bits(i) == wantMag && phase.bits(i) == wantPhase, i);
        } else {
            const long double exactMag = std::sqrt((long double)re * re + (long double)im * im);
            KAV_FUZZ_CHECK(closeTo(floatOf(mag.bits(i)), (double)exactMag, 1), i);
            // atan2 rounded to double, then to float: within 1 ulp of ours,
            // and the ends of the range are pi_f.
            const double exactPhase = std::atan2((double)im, (double)re);
            KAV_FUZZ_CHECK(closeTo(floatOf(phase.bits(i)), exactPhase, 1), i);
        }
    }
}

void checkPolarToCart(FuzzedDataProvider& input, int length, int nullArgument) {
    const size_t count = length > 0 ? (size_t)length : 0;
    ExactFloats mag(count, input.ConsumeIntegralInRange<size_t>(0, 3)), phase(count, 2);
    ExactFloats dst(2 * count, input.ConsumeIntegralInRange<size_t>(0, 3));
    const bool moderate = input.ConsumeBool();
    for (size_t i = 0; i < count; ++i) {
        mag.setBits(i, moderate ? bitsOf(drawModerateFloat(input, 1e6f)) : drawFloatBits(input));
        phase.setBits(i, moderate ? bitsOf(drawModerateFloat(input, 1e4f)) : drawFloatBits(input));
    }
    for (size_t i = 0; i < 2 * count; ++i) dst.setBits(i, 0x7FA5A5A5u);
    clearReports();
    kavcbPolarToCart(nullArgument == 1 ? nullptr : mag.data(), nullArgument == 2 ? nullptr : phase.data(),
                     nullArgument == 3 ? nullptr : (KavCplxFloat*)dst.data(), length);
    if (length <= 0 || nullArgument) {
        KAV_FUZZ_CHECK(reportCount() == 1, reportCount());
        for (size_t i = 0; i < 2 * count; ++i) KAV_FUZZ_CHECK(dst.bits(i) == 0x7FA5A5A5u, i);
        return;
    }
    KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
    for (size_t i = 0; i < count; ++i) {
        const double m = floatOf(mag.bits(i)), p = floatOf(phase.bits(i));
        const float re = floatOf(dst.bits(2 * i)), im = floatOf(dst.bits(2 * i + 1));
        if (!std::isfinite(m) || !std::isfinite(p)) continue;
        // The instructions' own reduction below 2^63 errs by up to about
        // 2.5e-21 |phase| absolutely; above, the phase is reduced exactly.
        const double reductionError = std::fabs(p) < 9.2233720368547758e18 ? 3e-21 * std::fabs(p) : 0.0;
        const double bound = std::fabs(m) * (std::ldexp(1.0, -23) + reductionError) + std::ldexp(1.0, -149);
        KAV_FUZZ_CHECK(std::fabs(re - m * std::cos(p)) <= bound, i);
        KAV_FUZZ_CHECK(std::fabs(im - m * std::sin(p)) <= bound, i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installRecordingErrors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Call call;
    call.operation = (Operation)input.ConsumeIntegralInRange<int>(0, operationCount - 1);
    call.len = input.ConsumeIntegralInRange<int>(-2, 300);
    call.nullVector = input.ConsumeIntegralInRange<int>(0, 31) == 0;
    call.parameterBits = drawFloatBits(input);
    call.relation = input.ConsumeIntegralInRange<int>(-1, 2);
    const size_t offset = input.ConsumeIntegralInRange<size_t>(0, 3);

    if (call.operation == ln2 || call.operation == cartToPolar || call.operation == polarToCart) {
        const int nullArgument =
            input.ConsumeIntegralInRange<int>(0, 15) <= 2 ? input.ConsumeIntegralInRange<int>(1, 3) : 0;
        if (call.operation == ln2) {
            checkLn2(input, call.len, nullArgument % 3, input.ConsumeBool());
        } else {
            (call.operation == cartToPolar ? checkCartToPolar : checkPolarToCart)(input, call.len, nullArgument);
        }
        return 0;
    }
    const size_t count = call.len > 0 ? (size_t)call.len : 0;
    ExactFloats vec(count, offset);
    for (size_t i = 0; i < count; ++i) vec.setBits(i, drawFloatBits(input));
    const std::vector<uint32_t> before = vec.allBits();
    float* pointer = call.nullVector ? nullptr : vec.data();
    const float parameter = floatOf(call.parameterBits);

    clearReports();
    switch (call.operation) {
        case abs1: kavsbAbs1(pointer, call.len); break;
        case thresh1: kavsbThresh1(pointer, call.len, parameter, call.relation); break;
        case sqrt1: kavsbSqrt1(pointer, call.len); break;
        case mpy1: kavsbMpy1(parameter, pointer, call.len); break;
        default: break;
    }

    if (!lengthAndPointerValid(call)) {
        KAV_FUZZ_CHECK(reportCount() == 1 && lastReportStatus() == kavStsBadArg, reportCount());
        KAV_FUZZ_CHECK(vec.allBits() == before, 0);
        return 0;
    }
    bool anySignBit = false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t in = before[i], out = vec.bits(i);
        anySignBit |= (in & 0x80000000u) != 0;
        switch (call.operation) {
            case abs1: KAV_FUZZ_CHECK(out == (in & 0x7FFFFFFFu), i); break;
            case thresh1: KAV_FUZZ_CHECK(out == expectedThreshold(in, parameter, call.relation == 0), i); break;
            case sqrt1: checkSquareRoot(in, out, (long)i); break;
            case mpy1: KAV_FUZZ_CHECK(isProduct(out, floatOf(in), parameter), i); break;
            default: break;
        }
    }
    // Only the square root reports on the data, after rewriting the vector.
    const size_t expectedReports = call.operation == sqrt1 && anySignBit ? 1 : 0;
    KAV_FUZZ_CHECK(reportCount() == expectedReports, reportCount());
    return 0;
}
