// Vector operations: lengths, null pointers, element values and array
// offsets from the input; every result checked against its definition.
#include <cmath>

#include "fuzz_support.h"
#include "kav.h"

namespace {

enum Operation { abs1, thresh1, sqrt1, mpy1, operationCount };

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
        FUZZ_CHECK(out == (in == 0x80000000u ? 0x80000000u : 0u), index);
    } else if (std::isnan(x)) {
        FUZZ_CHECK(out == 0u, index);
    } else {
        const double exact = std::sqrt((double)x);
        const double got = floatOf(out);
        // The estimate path is a few units of 2^-24 off; 2^-20 of the root
        // still catches a wrong step or a wrong lane.
        FUZZ_CHECK(exact == got || std::fabs(got - exact) <= std::ldexp(exact, -20), index);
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
        FUZZ_CHECK(reportCount() == 1 && lastReportStatus() == kavStsBadArg, reportCount());
        FUZZ_CHECK(vec.allBits() == before, 0);
        return 0;
    }
    bool anySignBit = false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t in = before[i], out = vec.bits(i);
        anySignBit |= (in & 0x80000000u) != 0;
        switch (call.operation) {
            case abs1: FUZZ_CHECK(out == (in & 0x7FFFFFFFu), i); break;
            case thresh1: FUZZ_CHECK(out == expectedThreshold(in, parameter, call.relation == 0), i); break;
            case sqrt1: checkSquareRoot(in, out, (long)i); break;
            case mpy1: FUZZ_CHECK(isProduct(out, floatOf(in), parameter), i); break;
            default: break;
        }
    }
    // Only the square root reports on the data, after rewriting the vector.
    const size_t expectedReports = call.operation == sqrt1 && anySignBit ? 1 : 0;
    FUZZ_CHECK(reportCount() == expectedReports, reportCount());
    return 0;
}
