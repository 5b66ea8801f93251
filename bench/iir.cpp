// kavsbIirl on 4,096-sample blocks: the kernels (iirType 2) and the scalar
// paths (iirType 0) for cascades of 1, 2, 4 and 8 biquads and direct forms of
// order 4 and 8, next to two plain transposed-direct-form-II loops in float
// on the same normalised coefficients:
//   PlainArrayState  - sample by sample through every section, the state in
//                      an array (the loop a user writes first);
//   PlainLocalState  - section by section over the whole block, each
//                      section's state in local variables throughout.
// The filter objects on the same filters: kavsbIir (real) and kavcsbIir
// (complex, 4,096 complex samples a block), the plain loops on
// std::complex<float> samples (Complex...Plain...), and liquid-dsp's
// iirfilt_crcf (complex samples, real taps) when it is installed.
// Time per iteration is one 4,096-sample block; ns per sample = time / 4096.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <type_traits>
#include <vector>

#include <xmmintrin.h>

#include "frame/kav_memory.h"
#include "kav.h"
#include "random_floats.h"
#if defined(KAV_BENCH_HAVE_LIQUID)
#include <liquid/liquid.h>
#endif

namespace {

constexpr int blockLength = 4096;

// Stable sections: poles at radius 0.9, zeros on the unit circle, at angles
// spread over the band; b0 = 0.2, a0 = 1.
std::vector<float> sectionTaps(int numQuads) {
    std::vector<float> taps;
    for (int k = 0; k < numQuads; ++k) {
        const double angle = 0.3 + 2.5 * k / (numQuads + 1.0);
        const double pole = 0.9, zeroAngle = angle + 0.4;
        taps.insert(taps.end(), {0.2f, (float)(-0.4 * std::cos(zeroAngle)), 0.2f, 1.0f,
                                 (float)(-2 * pole * std::cos(angle)), (float)(pole * pole)});
    }
    return taps;
}

// The same filter multiplied out into one direct form of order 2 numQuads.
std::vector<float> directTaps(int order) {
    const std::vector<float> sections = sectionTaps(order / 2);
    std::vector<double> b(1, 1.0), a(1, 1.0);
    auto multiply = [](std::vector<double>& p, const float* q) {
        std::vector<double> r(p.size() + 2, 0.0);
        for (size_t i = 0; i < p.size(); ++i)
            for (int j = 0; j < 3; ++j) r[i + j] += p[i] * q[j];
        p = r;
    };
    for (int k = 0; k < order / 2; ++k) {
        multiply(b, &sections[6 * k]);
        multiply(a, &sections[6 * k + 3]);
    }
    std::vector<float> taps;
    for (double v : b) taps.push_back((float)v);
    for (double v : a) taps.push_back((float)v);
    return taps;
}

typedef std::complex<float> Complex;

// One block of samples uniform in [-1, 1) (both parts of a complex one).
template <class Sample = float>
std::vector<Sample> noise() {
    if constexpr (std::is_same<Sample, float>::value)
        return randomFloats(blockLength, 3);
    else
        return randomComplex<Sample>(blockLength, 3);
}

// Times body() once per iteration, one 4,096-sample block each.
template <class Sample, class Body>
void timeBlocks(benchmark::State& state, const std::vector<Sample>& out, Body body) {
    for (auto _ : state) {
        body();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * blockLength);
}

// ---- the library -----------------------------------------------------------------

void runLibrary(benchmark::State& state, bool cascade, int count, int iirType) {
    std::vector<float> taps = cascade ? sectionTaps(count) : directTaps(count);
    float* pointer = taps.data();
    KavIirTapState tapSt;
    if (cascade)
        kavsIirlInitBq(iirType, iirType == 2 ? (float*)&pointer : taps.data(), count, &tapSt);
    else
        kavsIirlInit(iirType, iirType == 2 ? (float*)&pointer : taps.data(), count, &tapSt);
    std::vector<float> line((size_t)tapSt.order);
    KavIirDlyState dlySt;
    kavsIirlInitDlyl(&tapSt, line.data(), &dlySt);
    const std::vector<float> in = noise();
    std::vector<float> out(blockLength);
    timeBlocks(state, out, [&] { kavsbIirl(&tapSt, &dlySt, in.data(), out.data(), blockLength); });
    if (iirType == 2) kavFree(tapSt.taps);
}

void CascadeKernel(benchmark::State& state) { runLibrary(state, true, (int)state.range(0), 2); }
void CascadeScalar(benchmark::State& state) { runLibrary(state, true, (int)state.range(0), 0); }
void DirectKernel(benchmark::State& state) { runLibrary(state, false, (int)state.range(0), 2); }
void DirectScalar(benchmark::State& state) { runLibrary(state, false, (int)state.range(0), 0); }

// ---- plain loops ---------------------------------------------------------------------

// Normalised coefficients b0 b1 b2 a1 a2 per section.
std::vector<float> normalisedSections(int numQuads) {
    const std::vector<float> taps = sectionTaps(numQuads);
    std::vector<float> c;
    for (int k = 0; k < numQuads; ++k) {
        const float* s = &taps[6 * k];
        c.insert(c.end(), {s[0] / s[3], s[1] / s[3], s[2] / s[3], s[4] / s[3], s[5] / s[3]});
    }
    return c;
}

template <class Sample>
void CascadePlainArrayState(benchmark::State& state) {
    const int sections = (int)state.range(0);
    const std::vector<float> c = normalisedSections(sections);
    std::vector<Sample> s((size_t)2 * sections, Sample(0.0f));
    const std::vector<Sample> in = noise<Sample>();
    std::vector<Sample> out(blockLength);
    timeBlocks(state, out, [&] {
        for (int n = 0; n < blockLength; ++n) {
            Sample x = in[n];
            for (int k = 0; k < sections; ++k) {
                const float* q = &c[5 * k];
                const Sample y = q[0] * x + s[2 * k];
                s[2 * k] = s[2 * k + 1] + q[1] * x - q[3] * y;
                s[2 * k + 1] = q[2] * x - q[4] * y;
                x = y;
            }
            out[n] = x;
        }
    });
}

template <class Sample>
void CascadePlainLocalState(benchmark::State& state) {
    const int sections = (int)state.range(0);
    const std::vector<float> c = normalisedSections(sections);
    std::vector<Sample> s((size_t)2 * sections, Sample(0.0f));
    const std::vector<Sample> in = noise<Sample>();
    std::vector<Sample> out(blockLength);
    timeBlocks(state, out, [&] {
        const Sample* source = in.data();
        for (int k = 0; k < sections; ++k) {
            const float b0 = c[5 * k], b1 = c[5 * k + 1], b2 = c[5 * k + 2], a1 = c[5 * k + 3], a2 = c[5 * k + 4];
            Sample s1 = s[2 * k], s2 = s[2 * k + 1];
            for (int n = 0; n < blockLength; ++n) {
                const Sample x = source[n];
                const Sample y = b0 * x + s1;
                s1 = s2 + b1 * x - a1 * y;
                s2 = b2 * x - a2 * y;
                out[n] = y;
            }
            s[2 * k] = s1;
            s[2 * k + 1] = s2;
            source = out.data();
        }
    });
}

// Direct form of order N: b'0..b'N and a'1..a'N from the normalised filter.
void normalisedDirect(int order, std::vector<float>& b, std::vector<float>& a) {
    const std::vector<float> taps = directTaps(order);
    const float a0 = taps[order + 1];
    b.assign(taps.begin(), taps.begin() + order + 1);
    a.assign(taps.begin() + order + 1, taps.end());
    for (float& v : b) v /= a0;
    for (float& v : a) v /= a0;
}

template <class Sample>
void DirectPlainArrayState(benchmark::State& state) {
    const int order = (int)state.range(0);
    std::vector<float> b, a;
    normalisedDirect(order, b, a);
    std::vector<Sample> s((size_t)order, Sample(0.0f));
    const std::vector<Sample> in = noise<Sample>();
    std::vector<Sample> out(blockLength);
    timeBlocks(state, out, [&] {
        for (int n = 0; n < blockLength; ++n) {
            const Sample x = in[n];
            const Sample y = b[0] * x + s[0];
            for (int k = 0; k + 1 < order; ++k) s[k] = s[k + 1] + b[k + 1] * x - a[k + 1] * y;
            s[order - 1] = b[order] * x - a[order] * y;
            out[n] = y;
        }
    });
}

// The order fixed at compile time so that the whole state lives in local
// variables (registers) for the block.
template <class Sample, int Order>
void DirectPlainLocalState(benchmark::State& state) {
    std::vector<float> bv, av;
    normalisedDirect(Order, bv, av);
    float b[Order + 1], a[Order + 1];
    Sample s[Order] = {};
    for (int k = 0; k <= Order; ++k) {
        b[k] = bv[k];
        a[k] = av[k];
    }
    const std::vector<Sample> in = noise<Sample>();
    std::vector<Sample> out(blockLength);
    timeBlocks(state, out, [&] {
        Sample local[Order];
#pragma GCC unroll 16
        for (int k = 0; k < Order; ++k) local[k] = s[k];
        for (int n = 0; n < blockLength; ++n) {
            const Sample x = in[n];
            const Sample y = b[0] * x + local[0];
#pragma GCC unroll 16
            for (int k = 0; k + 1 < Order; ++k) local[k] = local[k + 1] + b[k + 1] * x - a[k + 1] * y;
            local[Order - 1] = b[Order] * x - a[Order] * y;
            out[n] = y;
        }
#pragma GCC unroll 16
        for (int k = 0; k < Order; ++k) s[k] = local[k];
    });
}

// ---- the filter objects ----------------------------------------------------------

template <class Sample>
void runObject(benchmark::State& state, bool cascade) {
    const int count = (int)state.range(0);
    const std::vector<float> taps = cascade ? sectionTaps(count) : directTaps(count);
    const bool complex = sizeof(Sample) == sizeof(Complex);
    KavIirState object = {};
    if (cascade)
        (complex ? kavcsIirInitBq : kavsIirInitBq)(0, taps.data(), count, &object);
    else
        (complex ? kavcsIirInit : kavsIirInit)(0, taps.data(), count, &object);
    const std::vector<Sample> in = noise<Sample>();
    std::vector<Sample> out(blockLength);
    timeBlocks(state, out, [&] {
        if (complex)
            kavcsbIir(&object, (const KavCplxFloat*)in.data(), (KavCplxFloat*)out.data(), blockLength);
        else
            kavsbIir(&object, (const float*)in.data(), (float*)out.data(), blockLength);
    });
    kavIirFree(&object);
}

// The object layer and the complex samples, measured pairwise: every
// iteration runs kavsbIirl, kavsbIir and kavcsbIir on one block each, one
// after the other, and times each call, so that load from other processes
// falls on all three alike. Counters: the summed times' ratios kavsbIir /
// kavsbIirl and kavcsbIir / kavsbIir.
void runObjectsPaired(benchmark::State& state, bool cascade) {
    const int count = (int)state.range(0);
    std::vector<float> taps = cascade ? sectionTaps(count) : directTaps(count);
    std::vector<float> lowTaps = taps;
    float* pointer = lowTaps.data();
    KavIirTapState tapSt;
    if (cascade)
        kavsIirlInitBq(2, (float*)&pointer, count, &tapSt);
    else
        kavsIirlInit(2, (float*)&pointer, count, &tapSt);
    std::vector<float> line((size_t)tapSt.order);
    KavIirDlyState dlySt;
    kavsIirlInitDlyl(&tapSt, line.data(), &dlySt);
    KavIirState real = {}, complex = {};
    (cascade ? kavsIirInitBq : kavsIirInit)(0, taps.data(), count, &real);
    (cascade ? kavcsIirInitBq : kavcsIirInit)(0, taps.data(), count, &complex);
    const std::vector<float> in = noise();
    const std::vector<Complex> complexIn = noise<Complex>();
    std::vector<float> out(blockLength);
    std::vector<Complex> complexOut(blockLength);
    double lowTime = 0, realTime = 0, complexTime = 0;
    typedef std::chrono::steady_clock Clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    timeBlocks(state, out, [&] {
        const Clock::time_point t0 = Clock::now();
        kavsbIirl(&tapSt, &dlySt, in.data(), out.data(), blockLength);
        const Clock::time_point t1 = Clock::now();
        kavsbIir(&real, in.data(), out.data(), blockLength);
        const Clock::time_point t2 = Clock::now();
        kavcsbIir(&complex, (const KavCplxFloat*)complexIn.data(), (KavCplxFloat*)complexOut.data(), blockLength);
        const Clock::time_point t3 = Clock::now();
        lowTime += seconds(t0, t1);
        realTime += seconds(t1, t2);
        complexTime += seconds(t2, t3);
        benchmark::DoNotOptimize(complexOut.data());
    });
    state.counters["object/low"] = realTime / lowTime;
    state.counters["complex/real"] = complexTime / realTime;
    kavIirFree(&real);
    kavIirFree(&complex);
    kavFree(tapSt.taps);
}

void CascadeObjectsPaired(benchmark::State& state) { runObjectsPaired(state, true); }
void DirectObjectsPaired(benchmark::State& state) { runObjectsPaired(state, false); }

void CascadeObject(benchmark::State& state) { runObject<float>(state, true); }
void CascadeObjectComplex(benchmark::State& state) { runObject<Complex>(state, true); }
void DirectObject(benchmark::State& state) { runObject<float>(state, false); }
void DirectObjectComplex(benchmark::State& state) { runObject<Complex>(state, false); }

// ---- the unit the recurrences share --------------------------------------------------

// 4,096 dependent 4-wide single-precision operations per iteration (0: sub,
// 1: mul), by an operand that keeps every value normal: time / 4096 is the
// latency of one operation, the unit of a recurrence's floor.
template <bool Multiply>
void runDependentOperations(benchmark::State& state) {
    __m128 value = _mm_set1_ps(1.5f);
    __m128 operand = _mm_set1_ps(Multiply ? 1.0f : 0.0f);
    __asm__(""
            : "+x"(operand));
    for (auto _ : state) {
        __m128 chain = value;  // in a register for the whole block
        for (int n = 0; n < blockLength; ++n) {
            chain = Multiply ? _mm_mul_ps(chain, operand) : _mm_sub_ps(chain, operand);
            __asm__(""
                    : "+x"(chain));
        }
        value = chain;
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * blockLength);
}

void DependentSseOperations(benchmark::State& state) {
    if (state.range(0))
        runDependentOperations<true>(state);
    else
        runDependentOperations<false>(state);
}

#if defined(KAV_BENCH_HAVE_LIQUID)
// iirfilt_crcf: complex samples through real taps, as second-order sections
// (b0 b1 b2 and a0 a1 a2 of each) or as one direct form (b0..bN, a0..aN).
void runLiquid(benchmark::State& state, bool cascade) {
    const int count = (int)state.range(0);
    std::vector<float> taps = cascade ? sectionTaps(count) : directTaps(count);
    iirfilt_crcf filter;
    if (cascade) {
        std::vector<float> b, a;
        for (int k = 0; k < count; ++k) {
            b.insert(b.end(), taps.begin() + 6 * k, taps.begin() + 6 * k + 3);
            a.insert(a.end(), taps.begin() + 6 * k + 3, taps.begin() + 6 * k + 6);
        }
        filter = iirfilt_crcf_create_sos(b.data(), a.data(), (unsigned)count);
    } else {
        const unsigned length = (unsigned)count + 1;
        filter = iirfilt_crcf_create(taps.data(), length, taps.data() + length, length);
    }
    std::vector<Complex> in = noise<Complex>();
    std::vector<Complex> out(blockLength);
    timeBlocks(state, out, [&] { iirfilt_crcf_execute_block(filter, in.data(), blockLength, out.data()); });
    iirfilt_crcf_destroy(filter);
}

void CascadeLiquidComplex(benchmark::State& state) { runLiquid(state, true); }
void DirectLiquidComplex(benchmark::State& state) { runLiquid(state, false); }
#endif

// The cascade benchmarks' numbers of sections.
void sectionCounts(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(2)->Arg(4)->Arg(8); }

}  // namespace

BENCHMARK(CascadeKernel)->Apply(sectionCounts);
BENCHMARK(CascadeScalar)->Apply(sectionCounts);
BENCHMARK_TEMPLATE(CascadePlainArrayState, float)->Name("CascadePlainArrayState")->Apply(sectionCounts);
BENCHMARK_TEMPLATE(CascadePlainLocalState, float)->Name("CascadePlainLocalState")->Apply(sectionCounts);
BENCHMARK(DirectKernel)->Arg(4)->Arg(8)->Arg(12);
BENCHMARK(DirectScalar)->Arg(4)->Arg(8);
BENCHMARK_TEMPLATE(DirectPlainArrayState, float)->Name("DirectPlainArrayState")->Arg(4)->Arg(8)->Arg(12);
BENCHMARK_TEMPLATE(DirectPlainLocalState, float, 4)->Name("DirectPlainLocalState")->Arg(4);
BENCHMARK_TEMPLATE(DirectPlainLocalState, float, 8)->Name("DirectPlainLocalState")->Arg(8);
BENCHMARK_TEMPLATE(DirectPlainLocalState, float, 12)->Name("DirectPlainLocalState")->Arg(12);

BENCHMARK(CascadeObject)->Apply(sectionCounts);
BENCHMARK(CascadeObjectComplex)->Apply(sectionCounts);
BENCHMARK_TEMPLATE(CascadePlainArrayState, Complex)->Name("CascadeComplexPlainArrayState")->Apply(sectionCounts);
BENCHMARK_TEMPLATE(CascadePlainLocalState, Complex)->Name("CascadeComplexPlainLocalState")->Apply(sectionCounts);
BENCHMARK(DirectObject)->Arg(4)->Arg(8);
BENCHMARK(DirectObjectComplex)->Arg(4)->Arg(8);
BENCHMARK_TEMPLATE(DirectPlainArrayState, Complex)->Name("DirectComplexPlainArrayState")->Arg(4)->Arg(8);
BENCHMARK_TEMPLATE(DirectPlainLocalState, Complex, 4)->Name("DirectComplexPlainLocalState")->Arg(4);
BENCHMARK_TEMPLATE(DirectPlainLocalState, Complex, 8)->Name("DirectComplexPlainLocalState")->Arg(8);
BENCHMARK(CascadeObjectsPaired)->Apply(sectionCounts);
BENCHMARK(DirectObjectsPaired)->Arg(4)->Arg(8);
BENCHMARK(DependentSseOperations)->Arg(0)->Arg(1);
#if defined(KAV_BENCH_HAVE_LIQUID)
BENCHMARK(CascadeLiquidComplex)->Apply(sectionCounts);
BENCHMARK(DirectLiquidComplex)->Arg(4)->Arg(8);
#endif

BENCHMARK_MAIN();
