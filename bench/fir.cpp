// kavsbFirl against FIRs built the plain way, per output a dot product over
// a linear history (the last T - 1 inputs copied in front of each block):
//   Plain  - a C++ loop in float, taps in order;
//   Volk   - VOLK's volk_32f_x2_dot_prod_32f against the reversed taps (when
//            VOLK is installed);
//   Liquid - liquid-dsp's firdecim_rrrf and firinterp_rrrf (when installed).
// Single-rate: T = 8, 32, 64, 128, 512 on 4,096-sample blocks, and T = 64,
// 512 on blocks of T + 2 samples, where the x87 tail weighs most. Multi-rate
// with 64 taps: decimation by 4 (4,096 inputs -> 1,024 outputs per block) and
// interpolation by 4 (1,024 inputs -> 4,096 outputs, polyphase: each output
// sums its 16 taps). Every filter streams one long signal across calls.
// Items are multiply-adds: ns per multiply-add = time / items.
//
// The kav cases run under x87 control word 0x027F (pc53, sums in SSE2 double
// exactly) and 0x037F (pc64, sums in double where a rounding margin shows
// they give the x87 bits), set around the measured loop; the X87 cases force
// the x87 sums through the test seam (multi-rate sums and the single-rate
// tail as they were). The counters
// rechecked and fallback are per output: outputs the block-wide bound left
// open, and outputs summed again on the x87 unit. Random data: taps and
// samples uniform in [-1, 1]. Structured: a windowed-sinc low-pass (cutoff
// at the output rate's band edge) over three tones with a slow fade, a
// stretch of silence in every block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fir/kav_fir_sums_seam.h"
#include "kav.h"
#include "random_floats.h"
#include "x87_control.h"

#if defined(KAV_BENCH_HAVE_VOLK)
#include <volk/volk.h>
#endif
#if defined(KAV_BENCH_HAVE_LIQUID)
#include <liquid/liquid.h>
#endif

namespace {

constexpr int blockLength = 4096;
constexpr int signalBlocks = 8;  // the stream cycles through this much signal
constexpr int rateFactor = 4;
constexpr int multiRateTaps = 64;

// Three tones under a slow fade, silent over the last eighth of every block.
std::vector<float> tones(size_t count, int blockInputs) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = (double)i, phase = (double)(i % (size_t)blockInputs) / blockInputs;
        const double fade = phase < 0.875 ? 1.0 - phase : 0.0;
        v[i] = (float)(fade * (0.5 * std::sin(0.01 * t) + 0.3 * std::sin(0.37 * t + 1.0) + 0.1 * std::sin(2.1 * t)));
    }
    return v;
}

// A windowed-sinc low-pass of `count` taps with its cutoff at 1 / (2 factor)
// of the sampling rate.
std::vector<float> lowPassTaps(int count, int factor) {
    const double pi = 3.14159265358979323846;
    std::vector<float> h((size_t)count);
    for (int i = 0; i < count; ++i) {
        const double t = i - (count - 1) / 2.0, window = 0.54 - 0.46 * std::cos(2 * pi * i / (count - 1));
        h[(size_t)i] = (float)(window * (t == 0 ? 1.0 / factor : std::sin(pi * t / factor) / (pi * t)));
    }
    return h;
}

enum class Data {
    Random,
    Structured
};

// Successive blocks of one long signal, wrapping around.
class Signal {
public:
    explicit Signal(int blockInputs, Data data = Data::Random)
        : samples_(data == Data::Random ? randomFloats((size_t)blockInputs * signalBlocks, 1)
                                        : tones((size_t)blockInputs * signalBlocks, blockInputs)),
          block_(blockInputs) {}
    const float* next() {
        const float* at = samples_.data() + (size_t)next_ * block_;
        next_ = (next_ + 1) % signalBlocks;
        return at;
    }

private:
    std::vector<float> samples_;
    int block_;
    int next_ = 0;
};

template <class Body>
void timeBlocks(benchmark::State& state, const std::vector<float>& out, int64_t macsPerBlock, Body body) {
    for (auto _ : state) {
        body();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * macsPerBlock);
}

// ---- the library -------------------------------------------------------------------

struct LibraryFilter {
    std::vector<float> taps, line;
    KavFirTapState tapState;
    KavFirDlyState dlyState;

    LibraryFilter(std::vector<float> h, int up, int down) : taps(std::move(h)), line(taps.size()) {
        kavsFirlInit(taps.data(), (int)taps.size(), &tapState);
        if (up != 1 || down != 1) {
            tapState.multiRate = 1;
            tapState.upFactor = up;
            tapState.downFactor = down;
        }
        kavsFirlInitDlyl(&tapState, line.data(), &dlyState);
        kavsFirlSetDlyl(&tapState, nullptr, &dlyState);
    }
};

struct KavCase {
    uint16_t controlWord;
    KavFirSumsPath path;
    Data data;
};

void runLibrary(benchmark::State& state, const KavCase& c, int tapsLen, int up, int down, int cycles, int64_t macs) {
    const std::vector<float> taps =
        c.data == Data::Random ? randomFloats((size_t)tapsLen, 2) : lowPassTaps(tapsLen, up > down ? up : down);
    LibraryFilter f(taps, up, down);
    Signal signal(cycles * down, c.data);
    std::vector<float> out((size_t)cycles * up);
    ScopedX87ControlWord precision(c.controlWord);
    kavFirSumsForce(c.path);
    const KavFirSumsCounts before = kavFirSumsCounts();
    timeBlocks(state, out, macs, [&] { kavsbFirl(&f.tapState, &f.dlyState, signal.next(), out.data(), cycles); });
    const KavFirSumsCounts after = kavFirSumsCounts();
    kavFirSumsForce(KavFirSumsPath::chosen);
    const double outputs = (double)state.iterations() * (double)out.size();
    if (up != 1 || down != 1) {
        state.counters["rechecked"] = (double)(after.rechecked - before.rechecked) / outputs;
        state.counters["fallback"] = (double)(after.fallbacks - before.fallbacks) / outputs;
    }
}

void SingleRateKav(benchmark::State& state, uint16_t controlWord) {
    const int tapsLen = (int)state.range(0);
    runLibrary(state, {controlWord, KavFirSumsPath::chosen, Data::Random}, tapsLen, 1, 1, blockLength,
               (int64_t)blockLength * tapsLen);
}
// Blocks of T + 2 samples: the start (T - 1 outputs) and a tail of 3, the
// block length at which the tail weighs most.
void SingleRateKavShortBlocks(benchmark::State& state, KavCase c) {
    const int tapsLen = (int)state.range(0);
    runLibrary(state, c, tapsLen, 1, 1, tapsLen + 2, (int64_t)(tapsLen + 2) * tapsLen);
}
void DecimateKav(benchmark::State& state, KavCase c) {
    runLibrary(state, c, multiRateTaps, 1, rateFactor, blockLength / rateFactor,
               (int64_t)blockLength / rateFactor * multiRateTaps);
}
void InterpolateKav(benchmark::State& state, KavCase c) {
    runLibrary(state, c, multiRateTaps, rateFactor, 1, blockLength / rateFactor,
               (int64_t)blockLength / rateFactor * multiRateTaps);
}

// ---- plain FIRs over a linear history -------------------------------------------

// The last `keep` inputs, then the block: history[keep - 1 + n] is input n.
class LinearHistory {
public:
    LinearHistory(int keep, int blockInputs) : keep_(keep), block_(blockInputs), samples_((size_t)keep + blockInputs) {}
    const float* take(const float* block) {
        std::copy(samples_.end() - keep_, samples_.end(), samples_.begin());
        std::copy(block, block + block_, samples_.begin() + keep_);
        return samples_.data() + keep_;  // input 0; inputs -keep .. -1 before it
    }

private:
    int keep_, block_;
    std::vector<float> samples_;
};

float plainDot(const float* h, int n, const float* newest, int tapStride) {
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += h[k * tapStride] * newest[-k];
    return sum;
}

#if defined(KAV_BENCH_HAVE_VOLK)
// reversed[k] = taps[(n - 1 - k) stride]: a forward dot product over the
// history ending at the newest input.
std::vector<float> reversedTaps(const std::vector<float>& taps, int first, int stride, int n) {
    std::vector<float> r((size_t)n);
    for (int k = 0; k < n; ++k) r[(size_t)k] = taps[(size_t)(first + (n - 1 - k) * stride)];
    return r;
}

float volkDot(const float* reversed, int n, const float* newest) {
    float result;
    volk_32f_x2_dot_prod_32f(&result, newest - (n - 1), reversed, (unsigned)n);
    return result;
}
#endif

enum class Method {
    Plain,
    Volk
};

// Single-rate and decimation: output r is sum_k h[k] x[r D - k].
void runDecimating(benchmark::State& state, Method method, int tapsLen, int down) {
    const std::vector<float> taps = randomFloats((size_t)tapsLen, 2);
    const int inputs = blockLength, outputs = blockLength / down;
    Signal signal(inputs);
    LinearHistory history(tapsLen - 1, inputs);
    std::vector<float> out((size_t)outputs);
    const int64_t macs = (int64_t)outputs * tapsLen;
    if (method == Method::Plain) {
        timeBlocks(state, out, macs, [&] {
            const float* x = history.take(signal.next());
            for (int r = 0; r < outputs; ++r) out[(size_t)r] = plainDot(taps.data(), tapsLen, x + r * down, 1);
        });
        return;
    }
#if defined(KAV_BENCH_HAVE_VOLK)
    const std::vector<float> reversed = reversedTaps(taps, 0, 1, tapsLen);
    timeBlocks(state, out, macs, [&] {
        const float* x = history.take(signal.next());
        for (int r = 0; r < outputs; ++r) out[(size_t)r] = volkDot(reversed.data(), tapsLen, x + r * down);
    });
#else
    state.SkipWithError("VOLK not found");
#endif
}

// Interpolation, polyphase: output U J + p is sum_k h[p + k U] x[J - k].
void runInterpolating(benchmark::State& state, Method method) {
    const int tapsLen = multiRateTaps, up = rateFactor, phaseTaps = tapsLen / up;
    const std::vector<float> taps = randomFloats((size_t)tapsLen, 2);
    const int inputs = blockLength / up;
    Signal signal(inputs);
    LinearHistory history(phaseTaps - 1, inputs);
    std::vector<float> out((size_t)blockLength);
    const int64_t macs = (int64_t)blockLength * phaseTaps;
    if (method == Method::Plain) {
        timeBlocks(state, out, macs, [&] {
            const float* x = history.take(signal.next());
            for (int j = 0; j < inputs; ++j)
                for (int p = 0; p < up; ++p)
                    out[(size_t)(j * up + p)] = plainDot(taps.data() + p, phaseTaps, x + j, up);
        });
        return;
    }
#if defined(KAV_BENCH_HAVE_VOLK)
    std::vector<std::vector<float>> phases;
    for (int p = 0; p < up; ++p) phases.push_back(reversedTaps(taps, p, up, phaseTaps));
    timeBlocks(state, out, macs, [&] {
        const float* x = history.take(signal.next());
        for (int j = 0; j < inputs; ++j)
            for (int p = 0; p < up; ++p)
                out[(size_t)(j * up + p)] = volkDot(phases[(size_t)p].data(), phaseTaps, x + j);
    });
#else
    state.SkipWithError("VOLK not found");
#endif
}

#if defined(KAV_BENCH_HAVE_LIQUID)
void DecimateLiquid(benchmark::State& state) {
    std::vector<float> taps = randomFloats(multiRateTaps, 2);
    firdecim_rrrf q = firdecim_rrrf_create(rateFactor, taps.data(), multiRateTaps);
    Signal signal(blockLength);
    std::vector<float> out((size_t)blockLength / rateFactor);
    timeBlocks(state, out, (int64_t)blockLength / rateFactor * multiRateTaps, [&] {
        firdecim_rrrf_execute_block(q, const_cast<float*>(signal.next()), blockLength / rateFactor, out.data());
    });
    firdecim_rrrf_destroy(q);
}
void InterpolateLiquid(benchmark::State& state) {
    std::vector<float> taps = randomFloats(multiRateTaps, 2);
    firinterp_rrrf q = firinterp_rrrf_create(rateFactor, taps.data(), multiRateTaps);
    Signal signal(blockLength / rateFactor);
    std::vector<float> out((size_t)blockLength);
    timeBlocks(state, out, (int64_t)blockLength / rateFactor * multiRateTaps, [&] {
        firinterp_rrrf_execute_block(q, const_cast<float*>(signal.next()), blockLength / rateFactor, out.data());
    });
    firinterp_rrrf_destroy(q);
}
BENCHMARK(DecimateLiquid);
BENCHMARK(InterpolateLiquid);
#endif

void SingleRatePlain(benchmark::State& state) { runDecimating(state, Method::Plain, (int)state.range(0), 1); }
void SingleRateVolk(benchmark::State& state) { runDecimating(state, Method::Volk, (int)state.range(0), 1); }
void DecimatePlain(benchmark::State& state) { runDecimating(state, Method::Plain, multiRateTaps, rateFactor); }
void DecimateVolk(benchmark::State& state) { runDecimating(state, Method::Volk, multiRateTaps, rateFactor); }
void InterpolatePlain(benchmark::State& state) { runInterpolating(state, Method::Plain); }
void InterpolateVolk(benchmark::State& state) { runInterpolating(state, Method::Volk); }

// The library's cases: the x87 precision, the sums the library may choose
// (or the x87 sums alone) and the data.
constexpr KavCase pc53{x87Double, KavFirSumsPath::chosen, Data::Random};
constexpr KavCase pc64{x87Extended, KavFirSumsPath::chosen, Data::Random};
constexpr KavCase pc53Structured{x87Double, KavFirSumsPath::chosen, Data::Structured};
constexpr KavCase pc64Structured{x87Extended, KavFirSumsPath::chosen, Data::Structured};
constexpr KavCase x87Pc53{x87Double, KavFirSumsPath::x87, Data::Random};
constexpr KavCase x87Pc64{x87Extended, KavFirSumsPath::x87, Data::Random};

}  // namespace

BENCHMARK_CAPTURE(SingleRateKav, pc53, x87Double)->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(512);
BENCHMARK_CAPTURE(SingleRateKav, pc64, x87Extended)->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(512);
BENCHMARK_CAPTURE(SingleRateKavShortBlocks, pc53, pc53)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(SingleRateKavShortBlocks, pc64, pc64)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(SingleRateKavShortBlocks, X87_pc53, x87Pc53)->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(SingleRateKavShortBlocks, X87_pc64, x87Pc64)->Arg(64)->Arg(512);
BENCHMARK(SingleRatePlain)->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(512);
BENCHMARK(SingleRateVolk)->Arg(8)->Arg(32)->Arg(64)->Arg(128)->Arg(512);
BENCHMARK_CAPTURE(DecimateKav, pc53, pc53);
BENCHMARK_CAPTURE(DecimateKav, pc64, pc64);
BENCHMARK_CAPTURE(DecimateKav, pc53_structured, pc53Structured);
BENCHMARK_CAPTURE(DecimateKav, pc64_structured, pc64Structured);
BENCHMARK_CAPTURE(DecimateKav, X87_pc53, x87Pc53);
BENCHMARK_CAPTURE(DecimateKav, X87_pc64, x87Pc64);
BENCHMARK(DecimatePlain);
BENCHMARK(DecimateVolk);
BENCHMARK_CAPTURE(InterpolateKav, pc53, pc53);
BENCHMARK_CAPTURE(InterpolateKav, pc64, pc64);
BENCHMARK_CAPTURE(InterpolateKav, pc53_structured, pc53Structured);
BENCHMARK_CAPTURE(InterpolateKav, pc64_structured, pc64Structured);
BENCHMARK_CAPTURE(InterpolateKav, X87_pc53, x87Pc53);
BENCHMARK_CAPTURE(InterpolateKav, X87_pc64, x87Pc64);
BENCHMARK(InterpolatePlain);
BENCHMARK(InterpolateVolk);

BENCHMARK_MAIN();
