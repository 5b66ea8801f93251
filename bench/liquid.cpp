// kav's filters beside liquid-dsp's: kavsbFirl against firfilt_rrrf, the
// IIR filter object (biquad cascade) against iirfilt_rrrf from second-order
// sections, and kavsbFirl's multi-rate mode (up 3, down 2, 144 taps) against
// rresamp_rrrf with the same taps. Blocks of 4096 input samples; the
// counters give input samples per second. Without liquid-dsp only kav's
// cases run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kav.h"
#include "random_floats.h"

#ifdef KAV_BENCH_HAVE_LIQUID
#include <liquid/liquid.h>
#endif

namespace {

// Must stay a multiple of resampleDown: the resampling cases divide it into whole cycles, and a
// remainder would be counted by setRate without being filtered.
constexpr int blockLength = 4096;
constexpr double pi = 3.14159265358979323846;

// Low-pass taps with a gentle decay: the values matter only in that they are finite.
std::vector<float> firTaps(int count) {
    std::vector<float> taps(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // t is the distance from the centre of the filter. With an even count such as 32 it runs
        // from -15.5 to 15.5 and never reaches zero; an odd count hits the centre, where the
        // quotient would be 0/0 and its limit 0.25 is used instead.
        double t = i - (count - 1) / 2.0;
        taps[std::size_t(i)] = float(t == 0.0 ? 0.25 : std::sin(0.25 * pi * t) / (pi * t));
    }
    return taps;
}

// Stable biquads b0 b1 b2 a0 a1 a2, section after section.
std::vector<float> biquadTaps(int sections) {
    std::vector<float> taps;
    for (int k = 0; k < sections; ++k) {
        // r is the pole radius of the section, since the last coefficient is r * r. Four sections
        // give 0.5, 0.6, 0.7 and 0.8; a sixth would reach 1.0 and no longer be stable.
        float r = 0.5f + 0.1f * float(k);
        taps.insert(taps.end(), {0.2f, 0.4f, 0.2f, 1.0f, -2.0f * r * 0.8f, r * r});
    }
    return taps;
}

// Call this after the timing loop, when the iteration count is final. It takes input samples, so a
// resampler is rated by the 4096 it reads and not by the 6144 it writes.
void setRate(benchmark::State& state, int inputsPerIteration) {
    state.SetItemsProcessed(state.iterations() * inputsPerIteration);
}

struct KavFir {
    std::vector<float> taps, line;
    KavFirTapState tapState{};
    KavFirDlyState dlyState{};
    // taps must be declared before line: members are initialised in declaration order, and line
    // takes its length from the taps already moved in.
    KavFir(std::vector<float> t, int up, int down) : taps(std::move(t)), line(taps.size()) {
        kavsFirlInit(taps.data(), int(taps.size()), &tapState);
        // The rate fields are set after kavsFirlInit and before the delay line calls, so that
        // those receive the final tap state. At 1:1 the fields keep what kavsFirlInit left in
        // them.
        if (up != 1 || down != 1) {
            tapState.upFactor = up;
            tapState.downFactor = down;
            tapState.multiRate = 1;
        }
        kavsFirlInitDlyl(&tapState, line.data(), &dlyState);
        kavsFirlSetDlyl(&tapState, nullptr, &dlyState);
    }
};

void FirKav(benchmark::State& state) {
    // The filter is built once, outside the timed loop, and its delay state runs on from one block
    // to the next.
    KavFir fir(firTaps(int(state.range(0))), 1, 1);
    std::vector<float> in = randomFloats(blockLength, 1), out(blockLength);
    for (auto _ : state) {
        kavsbFirl(&fir.tapState, &fir.dlyState, in.data(), out.data(), blockLength);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, blockLength);
}

void IirKav(benchmark::State& state) {
    int sections = int(state.range(0));
    std::vector<float> taps = biquadTaps(sections);
    KavIirState iir{};
    kavsIirInitBq(KAV_IIR_IN_PLACE, taps.data(), sections, &iir);
    std::vector<float> in = randomFloats(blockLength, 2), out(blockLength);
    for (auto _ : state) {
        kavsbIir(&iir, in.data(), out.data(), blockLength);
        benchmark::DoNotOptimize(out.data());
    }
    kavIirFree(&iir);
    setRate(state, blockLength);
}

constexpr int resampleUp = 3, resampleDown = 2, resampleTaps = 144;  // 144 = 2 * 3 * 24 for rresamp

void Resample3Over2Kav(benchmark::State& state) {
    KavFir fir(firTaps(resampleTaps), resampleUp, resampleDown);
    // One cycle reads 2 samples and writes 3: 4096 inputs make 2048 cycles and 6144 outputs.
    int cycles = blockLength / resampleDown;
    std::vector<float> in = randomFloats(blockLength, 3), out(std::size_t(cycles * resampleUp));
    for (auto _ : state) {
        // The last argument is the number of cycles here, not of samples as in FirKav.
        kavsbFirl(&fir.tapState, &fir.dlyState, in.data(), out.data(), cycles);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, blockLength);
}

#ifdef KAV_BENCH_HAVE_LIQUID
void FirLiquid(benchmark::State& state) {
    std::vector<float> taps = firTaps(int(state.range(0)));
    firfilt_rrrf filter = firfilt_rrrf_create(taps.data(), unsigned(taps.size()));
    std::vector<float> in = randomFloats(blockLength, 1), out(blockLength);
    for (auto _ : state) {
        firfilt_rrrf_execute_block(filter, in.data(), blockLength, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    firfilt_rrrf_destroy(filter);
    setRate(state, blockLength);
}

void IirLiquid(benchmark::State& state) {
    int sections = int(state.range(0));
    std::vector<float> taps = biquadTaps(sections), b, a;
    // Splits the interleaved sections into separate numerator and denominator arrays: for k = 1,
    // taps 6 to 8 go to b and 9 to 11 to a.
    for (int k = 0; k < sections; ++k) {
        b.insert(b.end(), taps.begin() + 6 * k, taps.begin() + 6 * k + 3);
        a.insert(a.end(), taps.begin() + 6 * k + 3, taps.begin() + 6 * k + 6);
    }
    iirfilt_rrrf filter = iirfilt_rrrf_create_sos(b.data(), a.data(), unsigned(sections));
    std::vector<float> in = randomFloats(blockLength, 2), out(blockLength);
    for (auto _ : state) {
        iirfilt_rrrf_execute_block(filter, in.data(), blockLength, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    iirfilt_rrrf_destroy(filter);
    setRate(state, blockLength);
}

void Resample3Over2Liquid(benchmark::State& state) {
    std::vector<float> taps = firTaps(resampleTaps);
    // The third argument is the filter's half-length per phase, 144 / (2 * 3) = 24. The tap count
    // must divide evenly, or the truncated quotient would describe a shorter filter than taps
    // holds.
    rresamp_rrrf resampler = rresamp_rrrf_create(resampleUp, resampleDown, resampleTaps / (2 * resampleUp),
                                                 taps.data());
    int cycles = blockLength / resampleDown;
    std::vector<float> in = randomFloats(blockLength, 3), out(std::size_t(cycles * resampleUp));
    for (auto _ : state) {
        rresamp_rrrf_execute_block(resampler, in.data(), unsigned(cycles), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    rresamp_rrrf_destroy(resampler);
    setRate(state, blockLength);
}
#endif

BENCHMARK(FirKav)->Arg(32)->Arg(128);
BENCHMARK(IirKav)->Arg(2)->Arg(4);
BENCHMARK(Resample3Over2Kav);
#ifdef KAV_BENCH_HAVE_LIQUID
// Same arguments as the kav cases above, so the results compare pair by pair.
BENCHMARK(FirLiquid)->Arg(32)->Arg(128);
BENCHMARK(IirLiquid)->Arg(2)->Arg(4);
BENCHMARK(Resample3Over2Liquid);
#endif

}  // namespace

// Stays outside the unnamed namespace, because the main it defines must have global scope.
BENCHMARK_MAIN();
