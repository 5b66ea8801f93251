// Low-level IIR filtering: direct forms of order 0..40 and cascades of up to
// 12 sections, every iirType, taps designed stable (checked against a double
// reference) or taken as raw bits (checked for memory safety only), streams
// cut into blocks from the input, and failing tap-block allocations.
#include <cmath>
#include <vector>

#include "frame/kav_memory.h"
#include "fuzz_support.h"
#include "iir/kav_iir.h"
#include "iir/kav_iir_paths.h"
#include "iir_designs.h"
#include "kav.h"

namespace {

using namespace iir_designs;

constexpr int largestOrder = 40;
constexpr int largestSections = 12;
constexpr size_t largestSignal = 400;

// Samples the path takes per step: a stream cut at multiples of it gives the
// bits of one long call (the direct forms of order 2 and more round their
// partial sums once per step).
size_t pathStep(const KavIirTapState& tapSt) {
    const KavIirRealPath path = kavIirSelectRealPath(tapSt.form, tapSt.order);
    const bool direct = tapSt.form <= kavIirFormDirectTables && tapSt.order >= 2;
    return !direct ? 1 : (path == kavIirPathScalarDirect ? 2 : 4);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installRecordingErrors();
    installExactHeap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool cascade = input.ConsumeBool();
    const bool designed = input.ConsumeBool();
    const int iirType = input.ConsumeIntegralInRange<int>(-1, 3);
    int count = cascade ? input.ConsumeIntegralInRange<int>(-1, largestSections)
                        : input.ConsumeIntegralInRange<int>(-1, largestOrder);
    if (designed)
        count = std::max(cascade ? 1 : 0, std::min(count, cascade ? largestDesignedSections : largestDesignedOrder));
    const uint8_t failure = input.ConsumeIntegral<uint8_t>();

    const int tapCount = count < 0 ? 0 : (cascade ? 6 * count : 2 * count + 2);
    Design design{cascade, count, {}};
    if (designed) {
        design = stableDesign(input, cascade, count);
    } else {
        for (int i = 0; i < tapCount; ++i) design.taps.push_back(floatOf(drawFloatBits(input)));
    }

    ExactFloats taps((size_t)tapCount, input.ConsumeIntegralInRange<size_t>(0, 3));
    for (int i = 0; i < tapCount; ++i) taps.setBits(i, bitsOf(design.taps[i]));
    float* callerPointer = taps.data();
    float* tapsArgument = iirType == 2 ? (float*)&callerPointer : taps.data();

    KavIirTapState tapSt{};
    if (failure < 32) exactHeapFailOnly(exactHeapRequests());
    clearReports();
    if (cascade) {
        kavsIirlInitBq(iirType, tapsArgument, count, &tapSt);
    } else {
        kavsIirlInit(iirType, tapsArgument, count, &tapSt);
    }
    exactHeapFailOnly(-1);
    const bool argumentsValid = iirType >= 0 && iirType <= 2 && (cascade ? count > 0 : count >= 0);
    if (!argumentsValid) KAV_FUZZ_CHECK(reportCount() >= 1, reportCount());
    if (reportCount() > 0) {
        // Nothing may stay allocated, and the caller's pointer may not keep
        // a released block.
        KAV_FUZZ_CHECK(exactHeapLive() == 0, exactHeapLive());
        KAV_FUZZ_CHECK(iirType != 2 || callerPointer == taps.data() || callerPointer == nullptr, 0);
        return 0;
    }
    KAV_FUZZ_CHECK(iirType != 2 || exactHeapLive() == 1, exactHeapLive());
    if (iirType == 2) {
        for (int i = 0; i < tapCount; ++i) KAV_FUZZ_CHECK(taps.bits(i) == bitsOf(design.taps[i]), i);
    }

    const int order = tapSt.order;
    ExactFloats dlyl((size_t)order, input.ConsumeIntegralInRange<size_t>(0, 3));
    KavIirDlyState dlySt{};
    kavsIirlInitDlyl(&tapSt, order ? dlyl.data() : nullptr, &dlySt);
    KAV_FUZZ_CHECK(reportCount() == 0, reportCount());

    const size_t length = input.ConsumeIntegralInRange<size_t>(0, largestSignal);
    std::vector<float> signal(length);
    for (float& v : signal) v = designed ? drawModerateFloat(input, 10.0f) : floatOf(drawFloatBits(input));
    ExactFloats in(length, 1), out(length, 2);
    for (size_t i = 0; i < length; ++i) in.setBits(i, bitsOf(signal[i]));
    const size_t step = pathStep(tapSt);
    for (size_t done = 0; done < length;) {
        size_t block = step * input.ConsumeIntegralInRange<size_t>(0, 20);
        if (input.remaining_bytes() == 0) block = length - done;  // the rest in one call
        block = std::min(block, length - done);
        kavsbIirl(&tapSt, &dlySt, in.data() + done, out.data() + done, (int)block);
        KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
        done += block;
    }
    // One long call on a second delay line of the same tap state.
    ExactFloats wholeDlyl((size_t)order, 0), wholeOut(length, 0);
    KavIirDlyState wholeDlySt{};
    kavsIirlInitDlyl(&tapSt, order ? wholeDlyl.data() : nullptr, &wholeDlySt);
    if (length) kavsbIirl(&tapSt, &wholeDlySt, in.data(), wholeOut.data(), (int)length);
    KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
    KAV_FUZZ_CHECK(sameBitsOrBothNaN(wholeOut, out), step);
    KAV_FUZZ_CHECK(sameBitsOrBothNaN(wholeDlyl, dlyl), step);

    // A negative count is refused and writes nothing.
    const std::vector<uint32_t> outBefore = out.allBits();
    kavsbIirl(&tapSt, &dlySt, in.data(), out.data(), -1);
    KAV_FUZZ_CHECK(reportCount() == 1 && out.allBits() == outBefore, reportCount());

    if (designed) {
        KAV_FUZZ_CHECK(withinReference(out.data(), reference(design, signal)), order);
    }
    if (iirType == 2) kavFree(callerPointer);
    KAV_FUZZ_CHECK(exactHeapLive() == 0, exactHeapLive());
    return 0;
}
