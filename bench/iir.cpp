// kavsbIirl on 4,096-sample blocks: the kernels (iirType 2) and the scalar
// paths (iirType 0) for cascades of 1, 2, 4 and 8 biquads and direct forms of
// order 4 and 8, next to two plain transposed-direct-form-II loops in float
// on the same normalised coefficients:
//   PlainArrayState  - sample by sample through every section, the state in
//                      an array (the loop a user writes first);
//   PlainLocalState  - section by section over the whole block, each
//                      section's state in local variables throughout.
// Time per iteration is one 4,096-sample block; ns per sample = time / 4096.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "frame/kav_memory.h"
#include "kav.h"

namespace {

constexpr int kBlock = 4096;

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

std::vector<float> noise() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> signal(kBlock);
    for (float& v : signal) v = value(rng);
    return signal;
}

// Times body() once per iteration, one 4,096-sample block each.
template <class Body>
void timeBlocks(benchmark::State& state, const std::vector<float>& out, Body body) {
    for (auto _ : state) {
        body();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kBlock);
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
    std::vector<float> out(kBlock);
    timeBlocks(state, out, [&] { kavsbIirl(&tapSt, &dlySt, in.data(), out.data(), kBlock); });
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

void CascadePlainArrayState(benchmark::State& state) {
    const int sections = (int)state.range(0);
    const std::vector<float> c = normalisedSections(sections);
    std::vector<float> s((size_t)2 * sections, 0.0f);
    const std::vector<float> in = noise();
    std::vector<float> out(kBlock);
    timeBlocks(state, out, [&] {
        for (int n = 0; n < kBlock; ++n) {
            float x = in[n];
            for (int k = 0; k < sections; ++k) {
                const float* q = &c[5 * k];
                const float y = q[0] * x + s[2 * k];
                s[2 * k] = s[2 * k + 1] + q[1] * x - q[3] * y;
                s[2 * k + 1] = q[2] * x - q[4] * y;
                x = y;
            }
            out[n] = x;
        }
    });
}

void CascadePlainLocalState(benchmark::State& state) {
    const int sections = (int)state.range(0);
    const std::vector<float> c = normalisedSections(sections);
    std::vector<float> s((size_t)2 * sections, 0.0f);
    const std::vector<float> in = noise();
    std::vector<float> out(kBlock);
    timeBlocks(state, out, [&] {
        const float* source = in.data();
        for (int k = 0; k < sections; ++k) {
            const float b0 = c[5 * k], b1 = c[5 * k + 1], b2 = c[5 * k + 2], a1 = c[5 * k + 3], a2 = c[5 * k + 4];
            float s1 = s[2 * k], s2 = s[2 * k + 1];
            for (int n = 0; n < kBlock; ++n) {
                const float x = source[n];
                const float y = b0 * x + s1;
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

void DirectPlainArrayState(benchmark::State& state) {
    const int order = (int)state.range(0);
    std::vector<float> b, a;
    normalisedDirect(order, b, a);
    std::vector<float> s((size_t)order, 0.0f);
    const std::vector<float> in = noise();
    std::vector<float> out(kBlock);
    timeBlocks(state, out, [&] {
        for (int n = 0; n < kBlock; ++n) {
            const float x = in[n];
            const float y = b[0] * x + s[0];
            for (int k = 0; k + 1 < order; ++k) s[k] = s[k + 1] + b[k + 1] * x - a[k + 1] * y;
            s[order - 1] = b[order] * x - a[order] * y;
            out[n] = y;
        }
    });
}

// The order fixed at compile time so that the whole state lives in local
// variables (registers) for the block.
template <int Order>
void DirectPlainLocalState(benchmark::State& state) {
    std::vector<float> bv, av;
    normalisedDirect(Order, bv, av);
    float b[Order + 1], a[Order + 1], s[Order] = {};
    for (int k = 0; k <= Order; ++k) {
        b[k] = bv[k];
        a[k] = av[k];
    }
    const std::vector<float> in = noise();
    std::vector<float> out(kBlock);
    timeBlocks(state, out, [&] {
        float local[Order];
#pragma GCC unroll 16
        for (int k = 0; k < Order; ++k) local[k] = s[k];
        for (int n = 0; n < kBlock; ++n) {
            const float x = in[n];
            const float y = b[0] * x + local[0];
#pragma GCC unroll 16
            for (int k = 0; k + 1 < Order; ++k) local[k] = local[k + 1] + b[k + 1] * x - a[k + 1] * y;
            local[Order - 1] = b[Order] * x - a[Order] * y;
            out[n] = y;
        }
#pragma GCC unroll 16
        for (int k = 0; k < Order; ++k) s[k] = local[k];
    });
}

}  // namespace

BENCHMARK(CascadeKernel)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(CascadeScalar)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(CascadePlainArrayState)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(CascadePlainLocalState)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(DirectKernel)->Arg(4)->Arg(8)->Arg(12);
BENCHMARK(DirectScalar)->Arg(4)->Arg(8);
BENCHMARK(DirectPlainArrayState)->Arg(4)->Arg(8)->Arg(12);
BENCHMARK_TEMPLATE(DirectPlainLocalState, 4)->Arg(4);
BENCHMARK_TEMPLATE(DirectPlainLocalState, 8)->Arg(8);
BENCHMARK_TEMPLATE(DirectPlainLocalState, 12)->Arg(12);

BENCHMARK_MAIN();
