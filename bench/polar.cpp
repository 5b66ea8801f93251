// Cartesian/polar conversion against the single-precision loops an
// application would write instead: glibc's atan2f + hypotf and sincosf one
// element at a time, and, when installed, glibc's four-wide SSE functions
// (libmvec: atan2f + hypotf, sinf + cosf) and SLEEF's (atan2f4_u10 +
// hypotf4_u05, sincosf4_u10). kav's conversions give the bits of FPATAN,
// FSQRT, FCOS and FSIN on the x87 unit; they evaluate in SSE2 double and run
// the instructions only for elements near a rounding boundary (the
// "fallbacks" counter: their share of the elements). kav runs under both x87
// precisions (second argument: the control word), and on the instructions
// alone (the seam the tests use) for comparison. 1,024 samples stay in L1;
// 65,536 (512 KiB of complex input) in L2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "kav.h"
#include "random_floats.h"
#include "vector/kav_vector_polar.h"
#include "x87_control.h"

#include <immintrin.h>

#ifdef KAV_BENCH_HAVE_SLEEF
#include <sleef.h>
#endif

#if KAV_BENCH_HAVE_MVEC
// glibc's SSE functions by their vector-ABI names (four floats per call); no
// header declares them for direct calls.
extern "C" __m128 _ZGVbN4vv_atan2f(__m128, __m128);
extern "C" __m128 _ZGVbN4vv_hypotf(__m128, __m128);
extern "C" __m128 _ZGVbN4v_sinf(__m128);
extern "C" __m128 _ZGVbN4v_cosf(__m128);
#endif

namespace {

// Complex samples with both parts uniform in [-1, 1); none on the real axis.
std::vector<KavCplxFloat> complexSamples(size_t count) { return randomComplex<KavCplxFloat>(count, 31); }

// Magnitudes in [0.5, 2) and phases in [-pi, pi).
struct PolarSamples {
    std::vector<float> mag, phase;
};

PolarSamples polarSamples(size_t count) {
    return {randomFloats(count, 32, 0.5f, 2.0f), randomFloats(count, 33, -3.14159265f, 3.14159265f)};
}

void setCounters(benchmark::State& state) {
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}

// ---- Cartesian to polar -------------------------------------------------

template <class Convert>
void runToPolar(benchmark::State& state, Convert convert) {
    const int n = (int)state.range(0);
    const std::vector<KavCplxFloat> src = complexSamples((size_t)n);
    std::vector<float> mag((size_t)n), phase((size_t)n);
    for (auto _ : state) {
        convert(src.data(), mag.data(), phase.data(), n);
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

// kav under the control word of the benchmark's second argument, with the
// share of elements that took the instructions.
void BM_kavcbCartToPolar(benchmark::State& state) {
    ScopedX87ControlWord word((uint16_t)state.range(1));
    runToPolar(state, kavcbCartToPolar);
    const int n = (int)state.range(0);
    const std::vector<KavCplxFloat> src = complexSamples((size_t)n);
    std::vector<float> mag((size_t)n), phase((size_t)n);
    long long fallbacks = 0;
    KavVectorPolarOptions counting;
    counting.fallbacks = &fallbacks;
    kavVectorCartToPolar(src.data(), mag.data(), phase.data(), n, counting);
    state.counters["fallbacks"] = (double)fallbacks / n;
}

void BM_kavInstructionsOnlyToPolar(benchmark::State& state) {
    ScopedX87ControlWord word((uint16_t)state.range(1));
    KavVectorPolarOptions instructions;
    instructions.instructionsOnly = true;
    runToPolar(state, [&](const KavCplxFloat* src, float* mag, float* phase, int n) {
        kavVectorCartToPolar(src, mag, phase, n, instructions);
    });
}

void BM_atan2fHypotf(benchmark::State& state) {
    runToPolar(state, [](const KavCplxFloat* src, float* mag, float* phase, int n) {
        for (int i = 0; i < n; ++i) {
            mag[i] = hypotf(src[i].re, src[i].im);
            phase[i] = atan2f(src[i].im, src[i].re);
        }
    });
}

// Four samples per pass: deinterleave (re, im) pairs, then the two vector calls.
template <class Vector>
void toPolarFourWide(const KavCplxFloat* src, float* mag, float* phase, int n, Vector vector) {
    const float* in = &src[0].re;
    for (int i = 0; i + 4 <= n; i += 4) {
        const __m128 low = _mm_loadu_ps(in + 2 * i), high = _mm_loadu_ps(in + 2 * i + 4);
        const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        vector(re, im, mag + i, phase + i);
    }
}

#if KAV_BENCH_HAVE_MVEC
void BM_MvecAtan2fHypotf(benchmark::State& state) {
    runToPolar(state, [](const KavCplxFloat* src, float* mag, float* phase, int n) {
        toPolarFourWide(src, mag, phase, n, [](__m128 re, __m128 im, float* m, float* p) {
            _mm_storeu_ps(m, _ZGVbN4vv_hypotf(re, im));
            _mm_storeu_ps(p, _ZGVbN4vv_atan2f(im, re));
        });
    });
}
#endif

#ifdef KAV_BENCH_HAVE_SLEEF
void BM_SleefAtan2f4HypotF4(benchmark::State& state) {
    runToPolar(state, [](const KavCplxFloat* src, float* mag, float* phase, int n) {
        toPolarFourWide(src, mag, phase, n, [](__m128 re, __m128 im, float* m, float* p) {
            _mm_storeu_ps(m, Sleef_hypotf4_u05(re, im));
            _mm_storeu_ps(p, Sleef_atan2f4_u10(im, re));
        });
    });
}
#endif

// The floor: FPATAN alone per sample, stored, with nothing else around it.
void BM_x87FpatanOnly(benchmark::State& state) {
    runToPolar(state, [](const KavCplxFloat* src, float*, float* phase, int n) {
        for (int i = 0; i < n; ++i)
            __asm__ volatile("flds %1\n\tflds %2\n\tfpatan\n\tfstps %0"
                             : "=m"(phase[i])
                             : "m"(src[i].im), "m"(src[i].re)
                             : "st", "st(1)");
    });
}

// ---- Polar to Cartesian -------------------------------------------------

template <class Convert>
void runToCart(benchmark::State& state, Convert convert) {
    const int n = (int)state.range(0);
    const PolarSamples src = polarSamples((size_t)n);
    std::vector<KavCplxFloat> dst((size_t)n);
    for (auto _ : state) {
        convert(src.mag.data(), src.phase.data(), dst.data(), n);
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_kavcbPolarToCart(benchmark::State& state) {
    ScopedX87ControlWord word((uint16_t)state.range(1));
    runToCart(state, kavcbPolarToCart);
    const int n = (int)state.range(0);
    const PolarSamples src = polarSamples((size_t)n);
    std::vector<KavCplxFloat> dst((size_t)n);
    long long fallbacks = 0;
    KavVectorPolarOptions counting;
    counting.fallbacks = &fallbacks;
    kavVectorPolarToCart(src.mag.data(), src.phase.data(), dst.data(), n, counting);
    state.counters["fallbacks"] = (double)fallbacks / n;
}

void BM_kavInstructionsOnlyToCart(benchmark::State& state) {
    ScopedX87ControlWord word((uint16_t)state.range(1));
    KavVectorPolarOptions instructions;
    instructions.instructionsOnly = true;
    runToCart(state, [&](const float* mag, const float* phase, KavCplxFloat* dst, int n) {
        kavVectorPolarToCart(mag, phase, dst, n, instructions);
    });
}

void BM_sincosf(benchmark::State& state) {
    runToCart(state, [](const float* mag, const float* phase, KavCplxFloat* dst, int n) {
        for (int i = 0; i < n; ++i) {
            float s, c;
            sincosf(phase[i], &s, &c);
            dst[i] = {c * mag[i], s * mag[i]};
        }
    });
}

// Four samples per pass: products with the magnitudes, interleaved.
void storeFourWide(const float* mag, KavCplxFloat* dst, int i, __m128 cosine, __m128 sine) {
    float* out = &dst[0].re;
    const __m128 m = _mm_loadu_ps(mag + i);
    const __m128 re = _mm_mul_ps(cosine, m), im = _mm_mul_ps(sine, m);
    _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(re, im));
}

#if KAV_BENCH_HAVE_MVEC
void BM_MvecSinfCosf(benchmark::State& state) {
    runToCart(state, [](const float* mag, const float* phase, KavCplxFloat* dst, int n) {
        for (int i = 0; i + 4 <= n; i += 4) {
            const __m128 p = _mm_loadu_ps(phase + i);
            storeFourWide(mag, dst, i, _ZGVbN4v_cosf(p), _ZGVbN4v_sinf(p));
        }
    });
}
#endif

#ifdef KAV_BENCH_HAVE_SLEEF
// Sine and cosine in one call.
void BM_SleefSincosf4(benchmark::State& state) {
    runToCart(state, [](const float* mag, const float* phase, KavCplxFloat* dst, int n) {
        for (int i = 0; i + 4 <= n; i += 4) {
            const Sleef___m128_2 sc = Sleef_sincosf4_u10(_mm_loadu_ps(phase + i));
            storeFourWide(mag, dst, i, sc.y, sc.x);
        }
    });
}
#endif

// The floor: FCOS and FSIN alone per sample, stored unscaled. Beside it the
// single FSINCOS, which the conversion does not use: nothing promises its
// results equal those of FSIN and FCOS.
void BM_x87FcosFsinOnly(benchmark::State& state) {
    runToCart(state, [](const float*, const float* phase, KavCplxFloat* dst, int n) {
        for (int i = 0; i < n; ++i)
            __asm__ volatile("flds %2\n\tfld %%st(0)\n\tfcos\n\tfstps %0\n\tfsin\n\tfstps %1"
                             : "=m"(dst[i].re), "=m"(dst[i].im)
                             : "m"(phase[i])
                             : "st", "st(1)");
    });
}

void BM_x87FsincosOnly(benchmark::State& state) {
    runToCart(state, [](const float*, const float* phase, KavCplxFloat* dst, int n) {
        for (int i = 0; i < n; ++i)
            __asm__ volatile("flds %2\n\tfsincos\n\tfstps %0\n\tfstps %1"
                             : "=m"(dst[i].re), "=m"(dst[i].im)
                             : "m"(phase[i])
                             : "st", "st(1)");
    });
}

// The share of elements that take the instructions, on 2^22 samples of the
// benchmarks' distributions, under the x87 control word of the argument and
// the same rounding in MXCSR (one pass: the counters are the result).
void BM_kavFallbackRates(benchmark::State& state) {
    const uint16_t word = (uint16_t)state.range(0);
    const int n = 1 << 22;
    const std::vector<KavCplxFloat> cartesian = complexSamples((size_t)n);
    const PolarSamples polar = polarSamples((size_t)n);
    std::vector<float> mag((size_t)n), phase((size_t)n);
    std::vector<KavCplxFloat> dst((size_t)n);
    long long toPolar = 0, toCart = 0;
    for (auto _ : state) {
        ScopedX87ControlWord x87(word);
        const unsigned savedMxcsr = _mm_getcsr();
        _mm_setcsr(0x1F80u | (unsigned)(word >> 10 & 3) << 13);
        KavVectorPolarOptions countToPolar, countToCart;
        countToPolar.fallbacks = &toPolar;
        countToCart.fallbacks = &toCart;
        kavVectorCartToPolar(cartesian.data(), mag.data(), phase.data(), n, countToPolar);
        kavVectorPolarToCart(polar.mag.data(), polar.phase.data(), dst.data(), n, countToCart);
        _mm_setcsr(savedMxcsr);
    }
    state.counters["toPolar"] = (double)toPolar / n;
    state.counters["toCart"] = (double)toCart / n;
}

}  // namespace

// kav cases: (samples, x87 control word).
void kavArgs(benchmark::internal::Benchmark* b) {
    for (int n : {1024, 65536})
        for (int word : {0x037F, 0x027F}) b->Args({n, word});
}

BENCHMARK(BM_kavcbCartToPolar)->Apply(kavArgs);
BENCHMARK(BM_kavInstructionsOnlyToPolar)->Apply(kavArgs);
BENCHMARK(BM_atan2fHypotf)->Arg(1024)->Arg(65536);
#if KAV_BENCH_HAVE_MVEC
BENCHMARK(BM_MvecAtan2fHypotf)->Arg(1024)->Arg(65536);
#endif
#ifdef KAV_BENCH_HAVE_SLEEF
BENCHMARK(BM_SleefAtan2f4HypotF4)->Arg(1024)->Arg(65536);
#endif
BENCHMARK(BM_x87FpatanOnly)->Arg(1024)->Arg(65536);
BENCHMARK(BM_kavcbPolarToCart)->Apply(kavArgs);
BENCHMARK(BM_kavInstructionsOnlyToCart)->Apply(kavArgs);
BENCHMARK(BM_sincosf)->Arg(1024)->Arg(65536);
#if KAV_BENCH_HAVE_MVEC
BENCHMARK(BM_MvecSinfCosf)->Arg(1024)->Arg(65536);
#endif
#ifdef KAV_BENCH_HAVE_SLEEF
BENCHMARK(BM_SleefSincosf4)->Arg(1024)->Arg(65536);
#endif
BENCHMARK(BM_x87FcosFsinOnly)->Arg(1024)->Arg(65536);
BENCHMARK(BM_x87FsincosOnly)->Arg(1024)->Arg(65536);
BENCHMARK(BM_kavFallbackRates)
    ->Iterations(1)
    ->ArgName("cw")
    ->Arg(0x037F)
    ->Arg(0x077F)
    ->Arg(0x0B7F)
    ->Arg(0x0F7F)
    ->Arg(0x027F)
    ->Arg(0x067F)
    ->Arg(0x0A7F)
    ->Arg(0x0E7F);

BENCHMARK_MAIN();
