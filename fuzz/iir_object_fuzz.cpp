// IIR filter objects, real and complex: initialisers with every iirType,
// designed or raw taps and failing allocations; filtering in block cuts;
// filtering, initialising and freeing in the wrong state; objects passed to
// the other kind's filter. A real object must give the bits of the
// low-level filter it wraps, a complex one the real filter's outputs on each
// part to within rounding; nothing may stay allocated after kavIirFree.
#include <vector>

#include "frame/kav_memory.h"
#include "fuzz_support.h"
#include "iir_designs.h"
#include "kav.h"

namespace {

using namespace iir_designs;

constexpr int largestOrder = 24;
constexpr int largestSections = 8;
constexpr size_t largestSignal = 300;

void initialise(bool complex, bool cascade, int iirType, const float* taps, int count, KavIirState* state) {
    if (cascade) {
        (complex ? kavcsIirInitBq : kavsIirInitBq)(iirType, taps, count, state);
    } else {
        (complex ? kavcsIirInit : kavsIirInit)(iirType, taps, count, state);
    }
}

void filter(bool complex, KavIirState* state, const float* in, float* out, int count) {
    if (complex) {
        kavcsbIir(state, (const KavCplxFloat*)in, (KavCplxFloat*)out, count);
    } else {
        kavsbIir(state, in, out, count);
    }
}

// The low-level filter an object wraps: iirType 2 on a copy of the taps.
struct LowLevel {
    KavIirTapState tapSt{};
    KavIirDlyState dlySt{};
    float* block = nullptr;
    std::vector<float> line;
    LowLevel(const Design& design) {
        std::vector<float> taps = design.taps;
        block = taps.data();
        if (design.cascade) {
            kavsIirlInitBq(2, (float*)&block, design.count, &tapSt);
        } else {
            kavsIirlInit(2, (float*)&block, design.count, &tapSt);
        }
        line.resize((size_t)tapSt.order + 1);
        kavsIirlInitDlyl(&tapSt, line.data(), &dlySt);
    }
    ~LowLevel() { kavFree(block); }
    void run(const float* in, float* out, int count) { kavsbIirl(&tapSt, &dlySt, in, out, count); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installRecordingErrors();
    installExactHeap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool complex = input.ConsumeBool(), cascade = input.ConsumeBool(), designed = input.ConsumeBool();
    const int iirType = input.ConsumeIntegralInRange<int>(-1, 2);
    int count = cascade ? input.ConsumeIntegralInRange<int>(0, largestSections)
                        : input.ConsumeIntegralInRange<int>(-1, largestOrder);
    if (designed)
        count = std::max(cascade ? 1 : 0, std::min(count, cascade ? largestDesignedSections : largestDesignedOrder));
    const uint8_t failure = input.ConsumeIntegral<uint8_t>();

    Design design{cascade, count, {}};
    const int tapCount = count < 0 ? 0 : (cascade ? 6 * count : 2 * count + 2);
    if (designed) {
        design = stableDesign(input, cascade, count);
    } else {
        for (int i = 0; i < tapCount; ++i) design.taps.push_back(floatOf(drawFloatBits(input)));
    }
    ExactFloats taps((size_t)tapCount, input.ConsumeIntegralInRange<size_t>(0, 3));
    for (int i = 0; i < tapCount; ++i) taps.setBits(i, bitsOf(design.taps[i]));

    KavIirState state;
    std::memset(&state, 0, sizeof state);
    // Filtering and freeing a record that was never initialised are refused.
    float probe[4] = {1, 2, 3, 4}, probeOut[4] = {9, 9, 9, 9};
    clearReports();
    filter(complex, &state, probe, probeOut, 1);
    kavIirFree(&state);
    KAV_FUZZ_CHECK(reportCount() == 2 && probeOut[0] == 9 && probeOut[1] == 9, reportCount());

    const long requestsBefore = exactHeapRequests();
    if (failure < 40) exactHeapFailOnly(requestsBefore + failure % 2);
    clearReports();
    initialise(complex, cascade, iirType, taps.data(), count, &state);
    exactHeapFailOnly(-1);
    for (int i = 0; i < tapCount; ++i) KAV_FUZZ_CHECK(taps.bits(i) == bitsOf(design.taps[i]), i);
    const bool argumentsValid = (iirType == 0 || iirType == 1) && (cascade ? count > 0 : count >= 0);
    if (!argumentsValid) KAV_FUZZ_CHECK(reportCount() >= 1, reportCount());
    if (reportCount() > 0) {
        KAV_FUZZ_CHECK(state.initMark != KAV_IIR_INIT_MARK && exactHeapLive() == 0, exactHeapLive());
        return 0;
    }
    KAV_FUZZ_CHECK(state.initMark == KAV_IIR_INIT_MARK && exactHeapLive() == 2, exactHeapLive());
    KAV_FUZZ_CHECK(exactHeapRequests() - requestsBefore == 2, exactHeapRequests() - requestsBefore);

    // A second initialisation of a live object is refused and changes nothing.
    const KavIirState live = state;
    initialise(complex, cascade, 0, taps.data(), count, &state);
    KAV_FUZZ_CHECK(reportCount() == 1 && std::memcmp(&live, &state, sizeof state) == 0 && exactHeapLive() == 2, 0);
    clearReports();

    const size_t length = input.ConsumeIntegralInRange<size_t>(0, largestSignal);
    const size_t width = complex ? 2 : 1;  // floats per sample
    std::vector<float> signal(length * width);
    for (float& v : signal) v = designed ? drawModerateFloat(input, 10.0f) : floatOf(drawFloatBits(input));
    ExactFloats in(signal.size(), 1), out(signal.size(), 2);
    for (size_t i = 0; i < signal.size(); ++i) in.setBits(i, bitsOf(signal[i]));
    for (size_t done = 0; done < length;) {
        size_t block = 4 * input.ConsumeIntegralInRange<size_t>(0, 20);  // a multiple of every path's step
        if (input.remaining_bytes() == 0) block = length - done;
        block = std::min(block, length - done);
        filter(complex, &state, in.data() + done * width, out.data() + done * width, (int)block);
        KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
        done += block;
    }

    if (!complex && input.ConsumeBool()) {
        // The object filters as the low-level filter it wraps, bit for bit.
        LowLevel reference(design);
        ExactFloats again(length, 0);
        if (length) reference.run(in.data(), again.data(), (int)length);
        KAV_FUZZ_CHECK(reportCount() == 0 && sameBitsOrBothNaN(again, out), reportCount());
    } else if (designed) {
        // Each part through the filter in double.
        std::vector<float> part(length);
        for (size_t w = 0; w < width; ++w) {
            for (size_t i = 0; i < length; ++i) part[i] = signal[i * width + w];
            std::vector<float> got(length);
            for (size_t i = 0; i < length; ++i) got[i] = floatOf(out.bits(i * width + w));
            KAV_FUZZ_CHECK(withinReference(got.data(), iir_designs::reference(design, part)), (long)w);
        }
    }

    if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
        // An object of the other kind: meaningless output, but no access
        // outside the object's blocks or the arrays (complex arrays for both).
        ExactFloats wrongIn(8, 0), wrongOut(8, 0);
        for (size_t i = 0; i < 8; ++i) wrongIn.setBits(i, 0);
        filter(!complex, &state, wrongIn.data(), wrongOut.data(), complex ? 8 : 4);
        KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
    }

    kavIirFree(&state);
    KAV_FUZZ_CHECK(reportCount() == 0 && state.initMark != KAV_IIR_INIT_MARK && exactHeapLive() == 0, exactHeapLive());
    // A second free and filtering after the free are refused, touching nothing.
    kavIirFree(&state);
    filter(complex, &state, probe, probeOut, 1);
    KAV_FUZZ_CHECK(reportCount() == 2 && probeOut[0] == 9, reportCount());
    return 0;
}
