// FIR records and block filtering: tap counts, single- and multi-rate
// settings (also invalid ones), histories and block cuts from the input.
// Every stream is checked against the definition evaluated in double, the
// delay line against the inputs it must hold, and the records for fields
// the filter must not write.
#include <cmath>
#include <vector>

#include "fuzz_support.h"
#include "kav.h"

namespace {

constexpr int largestTaps = 64;
constexpr int largestFactor = 6;
constexpr size_t largestCycles = 300;
// Each output is a float sum of at most 64 products: its error stays below
// 64 units of 2^-24 of sum |h[k] x|; 1e-5 of sum |h| max |x| leaves room,
// while a wrong tap, sample or phase gives errors of the order of one term.
constexpr double tolerance = 1e-5;

struct Setting {
    int tapsLen;
    bool multiRate;
    int upFactor, upPhase, downFactor, downPhase;
};

bool multiRateValid(const Setting& s) {
    return s.upFactor >= 1 && s.downFactor >= 1 && s.upPhase >= 0 && s.upPhase < s.upFactor && s.downPhase >= 0 &&
           s.downPhase < s.downFactor;
}

int delayLineLength(const Setting& s) {
    return s.multiRate ? (s.tapsLen + s.upFactor - 1) / s.upFactor : s.tapsLen;
}

// Output r of the whole stream from the definition: inputs x[J] (J < 0 from
// the history) sit at up-sampled times J U + upPhase, outputs are taken at
// downPhase + r D, and y[r] = sum of h[i] v[downPhase + r D - i].
double definitionOutput(const Setting& s, const std::vector<float>& h, const std::vector<double>& history,
                        const std::vector<float>& x, long r) {
    const int U = s.multiRate ? s.upFactor : 1, D = s.multiRate ? s.downFactor : 1;
    const int upPhase = s.multiRate ? s.upPhase : 0, downPhase = s.multiRate ? s.downPhase : 0;
    const long t = downPhase + r * D;
    double sum = 0;
    for (int i = 0; i < s.tapsLen; ++i) {
        const long time = t - i - upPhase;
        if (time % U != 0) continue;
        const long J = time / U;  // exact: time is a multiple of U
        if (J >= 0) {
            sum += (double)h[i] * x[(size_t)J];
        } else if (-J <= (long)history.size()) {
            sum += (double)h[i] * history[history.size() + J];
        }
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installRecordingErrors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Setting s;
    s.tapsLen = input.ConsumeIntegralInRange<int>(-1, largestTaps);
    s.multiRate = input.ConsumeBool();
    const bool wild = input.ConsumeIntegralInRange<int>(0, 15) == 0;  // factors or phases out of range
    s.upFactor = wild ? input.ConsumeIntegralInRange<int>(-1, 3) : input.ConsumeIntegralInRange<int>(1, largestFactor);
    s.downFactor =
        wild ? input.ConsumeIntegralInRange<int>(-1, 3) : input.ConsumeIntegralInRange<int>(1, largestFactor);
    s.upPhase = wild ? input.ConsumeIntegralInRange<int>(-1, 4) : input.ConsumeIntegralInRange<int>(0, s.upFactor - 1);
    s.downPhase = wild ? input.ConsumeIntegralInRange<int>(-1, 4)
                       : input.ConsumeIntegralInRange<int>(0, s.downFactor - 1);
    const bool zeroHistory = input.ConsumeBool();

    const size_t tapCount = s.tapsLen > 0 ? (size_t)s.tapsLen : 0;
    ExactFloats taps(tapCount, input.ConsumeIntegralInRange<size_t>(0, 3));
    std::vector<float> h(tapCount);
    for (size_t i = 0; i < tapCount; ++i) {
        h[i] = drawModerateFloat(input, 2.0f);
        taps.setBits(i, bitsOf(h[i]));
    }
    KavFirTapState tapState;
    std::memset(&tapState, 0xA5, sizeof tapState);
    clearReports();
    kavsFirlInit(taps.data(), s.tapsLen, &tapState);
    if (s.tapsLen <= 0) {
        KAV_FUZZ_CHECK(reportCount() == 1, reportCount());
        return 0;
    }
    KAV_FUZZ_CHECK(reportCount() == 0 && tapState.taps == taps.data() && tapState.filterMode == 1, reportCount());
    if (s.multiRate) {
        // The caller's own multi-rate set-up, written into the record.
        tapState.multiRate = 1;
        tapState.upFactor = s.upFactor;
        tapState.upPhase = s.upPhase;
        tapState.downFactor = s.downFactor;
        tapState.downPhase = s.downPhase;
    }
    const bool settingValid = !s.multiRate || multiRateValid(s);

    const int lineLength = settingValid ? delayLineLength(s) : 1;
    ExactFloats dlyl((size_t)lineLength, input.ConsumeIntegralInRange<size_t>(0, 3));
    KavFirDlyState dlyState;
    std::memset(&dlyState, 0x5A, sizeof dlyState);
    kavsFirlInitDlyl(&tapState, dlyl.data(), &dlyState);
    if (!settingValid) {
        KAV_FUZZ_CHECK(reportCount() == 1 && lastReportStatus() == kavStsBadArg, reportCount());
        return 0;
    }
    KAV_FUZZ_CHECK(reportCount() == 0 && dlyState.dlylLen == lineLength && dlyState.filterMode == 0, reportCount());

    // Filtering an attached but unloaded line is refused.
    {
        float source[largestFactor] = {}, destination[largestFactor];
        kavsbFirl(&tapState, &dlyState, source, destination, 1);
        KAV_FUZZ_CHECK(reportCount() == 1, reportCount());
        clearReports();
    }

    // History: n past samples in time order, the newest last.
    const int n = s.multiRate ? lineLength : lineLength - 1;
    std::vector<double> history((size_t)n, 0.0);
    if (zeroHistory) {
        kavsFirlSetDlyl(&tapState, nullptr, &dlyState);
    } else {
        ExactFloats past((size_t)n, 0);
        for (int i = 0; i < n; ++i) {
            const float v = drawModerateFloat(input, 4.0f);
            past.setBits((size_t)i, bitsOf(v));
            history[(size_t)i] = v;
        }
        kavsFirlSetDlyl(&tapState, n ? past.data() : nullptr, &dlyState);
        if (n == 0) history.clear();
    }
    KAV_FUZZ_CHECK(reportCount() == 0 && dlyState.filterMode == 1, reportCount());
    const KavFirTapState tapBefore = tapState;
    const KavFirDlyState dlyBefore = dlyState;

    const int inPerCycle = s.multiRate ? s.downFactor : 1, outPerCycle = s.multiRate ? s.upFactor : 1;
    const size_t cycles = input.ConsumeIntegralInRange<size_t>(1, largestCycles);
    std::vector<float> x(cycles * inPerCycle);
    for (float& v : x) v = drawModerateFloat(input, 4.0f);
    ExactFloats src(x.size(), 1), dst(cycles * outPerCycle, 3);
    for (size_t i = 0; i < x.size(); ++i) src.setBits(i, bitsOf(x[i]));

    for (size_t done = 0; done < cycles;) {
        size_t block = input.ConsumeIntegralInRange<size_t>(1, 2 * largestTaps);
        if (input.remaining_bytes() == 0) block = cycles - done;
        block = std::min(block, cycles - done);
        kavsbFirl(&tapState, &dlyState, src.data() + done * inPerCycle, dst.data() + done * outPerCycle, (int)block);
        KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
        done += block;
    }
    KAV_FUZZ_CHECK(std::memcmp(&tapBefore, &tapState, sizeof tapState) == 0, 0);
    KAV_FUZZ_CHECK(std::memcmp(&dlyBefore, &dlyState, sizeof dlyState) == 0, 0);

    double scale = 0, peak = 4.0;
    for (float v : h) scale += std::fabs(v);
    for (size_t r = 0; r < dst.size(); ++r) {
        const double want = definitionOutput(s, h, history, x, (long)r);
        const double got = floatOf(dst.bits(r));
        KAV_FUZZ_CHECK(std::fabs(got - want) <= tolerance * scale * peak + 1e-30, r);
    }
    // The line holds the newest inputs, newest first; older places keep the
    // history when the stream was shorter.
    for (int k = 0; k < lineLength; ++k) {
        const long J = (long)x.size() - 1 - k;
        if (J >= 0) {
            KAV_FUZZ_CHECK(dlyl.bits((size_t)k) == bitsOf(x[(size_t)J]), k);
        } else if (-J <= (long)history.size()) {
            KAV_FUZZ_CHECK(dlyl.bits((size_t)k) == bitsOf((float)history[history.size() + J]), k);
        }
    }

    // A tap state changed after the line was attached (more taps, or other
    // factors) no longer matches it: the filter refuses the pair and writes
    // nothing.
    const std::vector<uint32_t> dstBefore = dst.allBits(), lineBefore = dlyl.allBits();
    if (s.multiRate && input.ConsumeBool()) {
        tapState.upFactor = s.upFactor + 1;
    } else {
        tapState.tapsLen = s.tapsLen + input.ConsumeIntegralInRange<int>(1, 3) * (s.multiRate ? s.upFactor : 1);
    }
    if (delayLineLength({tapState.tapsLen, s.multiRate, tapState.upFactor, 0, 1, 0}) != lineLength) {
        kavsbFirl(&tapState, &dlyState, src.data(), dst.data(), 1);
        KAV_FUZZ_CHECK(reportCount() == 1 && dst.allBits() == dstBefore && dlyl.allBits() == lineBefore, reportCount());
    }
    return 0;
}
