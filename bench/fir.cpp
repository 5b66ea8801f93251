// kavsbFirl against two FIRs built the plain way, per output a dot product
// over a linear history (the last T - 1 inputs copied in front of each block):
//   Plain - a C++ loop in float, taps in order;
//   Volk  - VOLK's volk_32f_x2_dot_prod_32f against the reversed taps (when
//           VOLK is installed).
// Single-rate: T = 8, 32, 128, 512 on 4,096-sample blocks. Multi-rate with 64
// taps: decimation by 4 (4,096 inputs -> 1,024 outputs per block) and
// interpolation by 4 (1,024 inputs -> 4,096 outputs, polyphase: each output
// sums its 16 taps). Every filter streams one long signal across calls.
// Items are multiply-adds: ns per multiply-add = time / items.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "kav.h"
#include "random_floats.h"

#if defined(KAV_BENCH_HAVE_VOLK)
#include <volk/volk.h>
#endif

namespace {

constexpr int kBlock = 4096;
constexpr int kSignalBlocks = 8;  // the stream cycles through this much signal
constexpr int kFactor = 4;
constexpr int kMultiRateTaps = 64;

// Successive blocks of one long signal, wrapping around.
class Signal {
public:
    explicit Signal(int blockInputs) : samples_(randomFloats((size_t)blockInputs * kSignalBlocks, 1)), block_(blockInputs) {}
    const float* next() {
        const float* at = samples_.data() + (size_t)next_ * block_;
        next_ = (next_ + 1) % kSignalBlocks;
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

    LibraryFilter(int tapsLen, int up, int down) : taps(randomFloats((size_t)tapsLen, 2)), line((size_t)tapsLen) {
        kavsFirlInit(taps.data(), tapsLen, &tapState);
        if (up != 1 || down != 1) {
            tapState.multiRate = 1;
            tapState.upFactor = up;
            tapState.downFactor = down;
        }
        kavsFirlInitDlyl(&tapState, line.data(), &dlyState);
        kavsFirlSetDlyl(&tapState, nullptr, &dlyState);
    }
};

void runLibrary(benchmark::State& state, int tapsLen, int up, int down, int cycles, int64_t macs) {
    LibraryFilter f(tapsLen, up, down);
    Signal signal(cycles * down);
    std::vector<float> out((size_t)cycles * up);
    timeBlocks(state, out, macs, [&] { kavsbFirl(&f.tapState, &f.dlyState, signal.next(), out.data(), cycles); });
}

void SingleRateKav(benchmark::State& state) {
    const int tapsLen = (int)state.range(0);
    runLibrary(state, tapsLen, 1, 1, kBlock, (int64_t)kBlock * tapsLen);
}
void DecimateKav(benchmark::State& state) {
    runLibrary(state, kMultiRateTaps, 1, kFactor, kBlock / kFactor, (int64_t)kBlock / kFactor * kMultiRateTaps);
}
void InterpolateKav(benchmark::State& state) {
    runLibrary(state, kMultiRateTaps, kFactor, 1, kBlock / kFactor, (int64_t)kBlock / kFactor * kMultiRateTaps);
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

enum class Method { Plain, Volk };

// Single-rate and decimation: output r is sum_k h[k] x[r D - k].
void runDecimating(benchmark::State& state, Method method, int tapsLen, int down) {
    const std::vector<float> taps = randomFloats((size_t)tapsLen, 2);
    const int inputs = kBlock, outputs = kBlock / down;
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
    const int tapsLen = kMultiRateTaps, up = kFactor, phaseTaps = tapsLen / up;
    const std::vector<float> taps = randomFloats((size_t)tapsLen, 2);
    const int inputs = kBlock / up;
    Signal signal(inputs);
    LinearHistory history(phaseTaps - 1, inputs);
    std::vector<float> out((size_t)kBlock);
    const int64_t macs = (int64_t)kBlock * phaseTaps;
    if (method == Method::Plain) {
        timeBlocks(state, out, macs, [&] {
            const float* x = history.take(signal.next());
            for (int j = 0; j < inputs; ++j)
                for (int p = 0; p < up; ++p) out[(size_t)(j * up + p)] = plainDot(taps.data() + p, phaseTaps, x + j, up);
        });
        return;
    }
#if defined(KAV_BENCH_HAVE_VOLK)
    std::vector<std::vector<float>> phases;
    for (int p = 0; p < up; ++p) phases.push_back(reversedTaps(taps, p, up, phaseTaps));
    timeBlocks(state, out, macs, [&] {
        const float* x = history.take(signal.next());
        for (int j = 0; j < inputs; ++j)
            for (int p = 0; p < up; ++p) out[(size_t)(j * up + p)] = volkDot(phases[(size_t)p].data(), phaseTaps, x + j);
    });
#else
    state.SkipWithError("VOLK not found");
#endif
}

void SingleRatePlain(benchmark::State& state) { runDecimating(state, Method::Plain, (int)state.range(0), 1); }
void SingleRateVolk(benchmark::State& state) { runDecimating(state, Method::Volk, (int)state.range(0), 1); }
void DecimatePlain(benchmark::State& state) { runDecimating(state, Method::Plain, kMultiRateTaps, kFactor); }
void DecimateVolk(benchmark::State& state) { runDecimating(state, Method::Volk, kMultiRateTaps, kFactor); }
void InterpolatePlain(benchmark::State& state) { runInterpolating(state, Method::Plain); }
void InterpolateVolk(benchmark::State& state) { runInterpolating(state, Method::Volk); }

// The floor of the multi-rate kernels' arithmetic: the same multiply-adds
// as DecimateKav (1,024 outputs of 64 taps per block), four sums at a time on
// the x87 register stack with nothing else around them: per product one
// load, one multiply, one add (flds, fmul, faddp) on the x87 unit.
#if defined(__x86_64__)
void X87MultiplyAddFloor(benchmark::State& state) {
    const std::vector<float> taps = randomFloats(kMultiRateTaps, 2);
    const std::vector<float> samples = randomFloats(kBlock + kMultiRateTaps, 1);
    std::vector<float> out(kBlock / kFactor);
    const int64_t macs = (int64_t)kBlock / kFactor * kMultiRateTaps;
    timeBlocks(state, out, macs, [&] {
        for (int r = 0; r + 4 <= kBlock / kFactor; r += 4) {
            const float* x = samples.data() + kMultiRateTaps + r * kFactor;  // newest input of output r
            const float* h = taps.data();
            long n = kMultiRateTaps;
            __asm__ __volatile__(
                "fldz\n\tfldz\n\tfldz\n\tfldz\n"
                "1:\n\t"
                "flds (%[h])\n\t"
                "flds (%[x])\n\tfmul %%st(1), %%st\n\tfaddp %%st, %%st(2)\n\t"
                "flds 16(%[x])\n\tfmul %%st(1), %%st\n\tfaddp %%st, %%st(3)\n\t"
                "flds 32(%[x])\n\tfmul %%st(1), %%st\n\tfaddp %%st, %%st(4)\n\t"
                "flds 48(%[x])\n\tfmul %%st(1), %%st\n\tfaddp %%st, %%st(5)\n\t"
                "fstp %%st(0)\n\t"
                "add $4, %[h]\n\tsub $4, %[x]\n\tdec %[n]\n\tjnz 1b\n\t"
                "fstps 12(%[o])\n\tfstps 8(%[o])\n\tfstps 4(%[o])\n\tfstps (%[o])"
                : [h] "+r"(h), [x] "+r"(x), [n] "+r"(n)
                : [o] "r"(out.data() + r)
                : "cc", "memory", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
        }
    });
}
BENCHMARK(X87MultiplyAddFloor);
#endif

}  // namespace

BENCHMARK(SingleRateKav)->Arg(8)->Arg(32)->Arg(128)->Arg(512);
BENCHMARK(SingleRatePlain)->Arg(8)->Arg(32)->Arg(128)->Arg(512);
BENCHMARK(SingleRateVolk)->Arg(8)->Arg(32)->Arg(128)->Arg(512);
BENCHMARK(DecimateKav);
BENCHMARK(DecimatePlain);
BENCHMARK(DecimateVolk);
BENCHMARK(InterpolateKav);
BENCHMARK(InterpolatePlain);
BENCHMARK(InterpolateVolk);

BENCHMARK_MAIN();
