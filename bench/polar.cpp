// Cartesian/polar conversion against the single-precision loops an
// application would write instead: glibc's atan2f + hypotf and sincosf one
// element at a time, and, when installed, SLEEF's four-wide SSE functions
// (atan2f4_u10 + hypotf4_u05, sincosf4_u10). kav's conversions run FPATAN,
// FSQRT, FCOS and FSIN on the x87 unit per element: that is the price of
// results computed at extended precision and rounded once. 1,024 samples stay
// in L1; 65,536 (512 KiB of complex input) in L2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "kav.h"

#ifdef KAV_BENCH_HAVE_SLEEF
#include <immintrin.h>
#include <sleef.h>
#endif

namespace {

// Complex samples with both parts uniform in [-1, 1); none on the real axis.
std::vector<KavCplxFloat> complexSamples(size_t count) {
    std::mt19937 random(31);
    std::uniform_real_distribution<float> part(-1.0f, 1.0f);
    std::vector<KavCplxFloat> samples(count);
    for (KavCplxFloat& s : samples) s = {part(random), part(random)};
    return samples;
}

// Magnitudes in [0.5, 2) and phases in [-pi, pi).
struct PolarSamples {
    std::vector<float> mag, phase;
};

PolarSamples polarSamples(size_t count) {
    std::mt19937 random(32);
    std::uniform_real_distribution<float> magnitude(0.5f, 2.0f), angle(-3.14159265f, 3.14159265f);
    PolarSamples samples{std::vector<float>(count), std::vector<float>(count)};
    for (size_t i = 0; i < count; ++i) {
        samples.mag[i] = magnitude(random);
        samples.phase[i] = angle(random);
    }
    return samples;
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

void BM_kavcbCartToPolar(benchmark::State& state) { runToPolar(state, kavcbCartToPolar); }

void BM_atan2fHypotf(benchmark::State& state) {
    runToPolar(state, [](const KavCplxFloat* src, float* mag, float* phase, int n) {
        for (int i = 0; i < n; ++i) {
            mag[i] = hypotf(src[i].re, src[i].im);
            phase[i] = atan2f(src[i].im, src[i].re);
        }
    });
}

#ifdef KAV_BENCH_HAVE_SLEEF
// Four samples per pass: deinterleave (re, im) pairs, then the two vector calls.
void BM_SleefAtan2f4HypotF4(benchmark::State& state) {
    runToPolar(state, [](const KavCplxFloat* src, float* mag, float* phase, int n) {
        const float* in = &src[0].re;
        for (int i = 0; i + 4 <= n; i += 4) {
            const __m128 low = _mm_loadu_ps(in + 2 * i), high = _mm_loadu_ps(in + 2 * i + 4);
            const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
            _mm_storeu_ps(mag + i, Sleef_hypotf4_u05(re, im));
            _mm_storeu_ps(phase + i, Sleef_atan2f4_u10(im, re));
        }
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

void BM_kavcbPolarToCart(benchmark::State& state) { runToCart(state, kavcbPolarToCart); }

void BM_sincosf(benchmark::State& state) {
    runToCart(state, [](const float* mag, const float* phase, KavCplxFloat* dst, int n) {
        for (int i = 0; i < n; ++i) {
            float s, c;
            sincosf(phase[i], &s, &c);
            dst[i] = {c * mag[i], s * mag[i]};
        }
    });
}

#ifdef KAV_BENCH_HAVE_SLEEF
// Four samples per pass: sine and cosine in one call, products, interleave.
void BM_SleefSincosf4(benchmark::State& state) {
    runToCart(state, [](const float* mag, const float* phase, KavCplxFloat* dst, int n) {
        float* out = &dst[0].re;
        for (int i = 0; i + 4 <= n; i += 4) {
            const Sleef___m128_2 sc = Sleef_sincosf4_u10(_mm_loadu_ps(phase + i));
            const __m128 m = _mm_loadu_ps(mag + i);
            const __m128 re = _mm_mul_ps(sc.y, m), im = _mm_mul_ps(sc.x, m);
            _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(re, im));
            _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(re, im));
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

}  // namespace

BENCHMARK(BM_kavcbCartToPolar)->Arg(1024)->Arg(65536);
BENCHMARK(BM_atan2fHypotf)->Arg(1024)->Arg(65536);
#ifdef KAV_BENCH_HAVE_SLEEF
BENCHMARK(BM_SleefAtan2f4HypotF4)->Arg(1024)->Arg(65536);
#endif
BENCHMARK(BM_x87FpatanOnly)->Arg(1024)->Arg(65536);
BENCHMARK(BM_kavcbPolarToCart)->Arg(1024)->Arg(65536);
BENCHMARK(BM_sincosf)->Arg(1024)->Arg(65536);
#ifdef KAV_BENCH_HAVE_SLEEF
BENCHMARK(BM_SleefSincosf4)->Arg(1024)->Arg(65536);
#endif
BENCHMARK(BM_x87FcosFsinOnly)->Arg(1024)->Arg(65536);
BENCHMARK(BM_x87FsincosOnly)->Arg(1024)->Arg(65536);

BENCHMARK_MAIN();
