// The cost of subnormal numbers in an IIR cascade, and what the caller's
// flush-to-zero (FTZ) and denormals-are-zero (DAZ) settings do about it. The
// library never touches MXCSR or the x87 control word; these cases set the
// SSE bits the way a caller would, around the calls.
//
// Each iteration clears the delay line and filters one 4,096-sample block
// holding an impulse: four biquads with poles at radius 0.99. From an impulse
// of 1e-30 the response decays below FLT_MIN after about 1,400 samples and
// stays subnormal (a rounding limit cycle) for the rest of the block; from
// an impulse of 1 every value stays normal. The counter `subnormal_outputs`
// is the share of outputs that are subnormal with FTZ/DAZ off.
//   Kernel - iirType 2: the SSE kernels, which FTZ/DAZ govern.
//   Scalar - iirType 0: intermediates on the x87 unit, which FTZ/DAZ do not
//            govern; stores of subnormal results remain.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <vector>

#include "frame/kav_fp_environment.h"
#include "frame/kav_memory.h"
#include "kav.h"

namespace {

constexpr int blockLength = 4096;
constexpr int sectionCount = 4;

std::vector<float> decayingCascade() {
    std::vector<float> taps;
    const double radius = 0.99;
    for (int k = 0; k < sectionCount; ++k) {
        const double angle = 0.3 + 0.6 * k;
        taps.insert(taps.end(), {0.2f, 0.1f, 0.2f, 1.0f, (float)(-2 * radius * std::cos(angle)),
                                 (float)(radius * radius)});
    }
    return taps;
}

// RAII: MXCSR with FTZ and DAZ set (or as it was) for one benchmark case.
class ScopedFlushToZero {
public:
    explicit ScopedFlushToZero(bool on) : saved_(_mm_getcsr()) {
        if (on) _mm_setcsr(saved_ | kavMxcsrFlushToZero | kavMxcsrDenormalsAreZero);
    }
    ~ScopedFlushToZero() { _mm_setcsr(saved_); }
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    unsigned saved_;
};

void decayBlock(benchmark::State& state, int iirType, float impulse, bool flushToZero) {
    std::vector<float> taps = decayingCascade();
    float* block = taps.data();
    KavIirTapState tapSt;
    kavsIirlInitBq(iirType, iirType == 2 ? (float*)&block : taps.data(), sectionCount, &tapSt);
    std::vector<float> line((size_t)tapSt.order), in(blockLength, 0.0f), out(blockLength);
    in[0] = impulse;
    KavIirDlyState dlySt;
    kavsIirlInitDlyl(&tapSt, line.data(), &dlySt);
    kavsbIirl(&tapSt, &dlySt, in.data(), out.data(), blockLength);
    int subnormal = 0;
    for (float v : out) subnormal += std::fpclassify(v) == FP_SUBNORMAL;
    {
        ScopedFlushToZero mode(flushToZero);
        for (auto _ : state) {
            kavsIirlInitDlyl(&tapSt, line.data(), &dlySt);
            kavsbIirl(&tapSt, &dlySt, in.data(), out.data(), blockLength);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * blockLength);
    state.counters["subnormal_outputs"] = (double)subnormal / blockLength;
    if (iirType == 2) kavFree(tapSt.taps);
}

constexpr float normalImpulse = 1.0f, decayingImpulse = 1e-30f;

BENCHMARK_CAPTURE(decayBlock, Kernel/Normal, 2, normalImpulse, false);
BENCHMARK_CAPTURE(decayBlock, Kernel/Subnormal, 2, decayingImpulse, false);
BENCHMARK_CAPTURE(decayBlock, Kernel/SubnormalFtzDaz, 2, decayingImpulse, true);
BENCHMARK_CAPTURE(decayBlock, Kernel/NormalFtzDaz, 2, normalImpulse, true);
BENCHMARK_CAPTURE(decayBlock, Scalar/Normal, 0, normalImpulse, false);
BENCHMARK_CAPTURE(decayBlock, Scalar/Subnormal, 0, decayingImpulse, false);
BENCHMARK_CAPTURE(decayBlock, Scalar/SubnormalFtzDaz, 0, decayingImpulse, true);
BENCHMARK_CAPTURE(decayBlock, Scalar/NormalFtzDaz, 0, normalImpulse, true);

}  // namespace

BENCHMARK_MAIN();
