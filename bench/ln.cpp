// kavsbLn2 beside other single-precision logarithms over the same data: a
// loop of glibc's logf, glibc's four-wide SSE logarithm (libmvec), SLEEF's
// four-wide 1-ulp logarithm when installed, and memcpy of the same bytes as
// the floor of a pass that reads n floats and writes n others. In cache
// (1,024 floats) and memory-bound (1,048,576 floats).
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kav.h"
#include "random_floats.h"

#if KAV_BENCH_HAVE_SLEEF
#include <sleef.h>
#endif

#if KAV_BENCH_HAVE_MVEC
// glibc's SSE logarithm by its vector-ABI name (four floats per call); no
// header declares it for direct calls.
extern "C" __m128 _ZGVbN4v_logf(__m128);
#endif

namespace {

// A source of n positive floats spread over many binades (log-uniform in
// [2^-20, 2^20]) and a destination, both 64-byte aligned.
class Buffers {
public:
    explicit Buffers(size_t count) : count_(count) {
        const size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
        src_ = static_cast<float*>(std::aligned_alloc(64, bytes));
        dst_ = static_cast<float*>(std::aligned_alloc(64, bytes));
        const std::vector<float> exponents = randomFloats(count, 12, -20.0f, 20.0f);
        for (size_t i = 0; i < count; ++i) {
            src_[i] = std::exp2(exponents[i]);
            dst_[i] = 0.0f;
        }
    }
    ~Buffers() {
        std::free(src_);
        std::free(dst_);
    }
    const float* src() const { return src_; }
    float* dst() { return dst_; }
    int size() const { return (int)count_; }

private:
    size_t count_;
    float* src_;
    float* dst_;
};

// Runs `pass(src, dst, n)` over and over; counts the elements as items.
template <class Pass>
void run(benchmark::State& state, Pass pass) {
    Buffers buffers((size_t)state.range(0));
    for (auto _ : state) {
        pass(buffers.src(), buffers.dst(), buffers.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}

// Four floats per call of a four-wide function; the sizes are multiples of 4.
template <class Function>
void runFourWide(benchmark::State& state, Function function) {
    run(state, [function](const float* src, float* dst, int n) {
        for (int i = 0; i < n; i += 4) _mm_storeu_ps(dst + i, function(_mm_loadu_ps(src + i)));
    });
}

void Memcpy(benchmark::State& state) {
    run(state, [](const float* src, float* dst, int n) { std::memcpy(dst, src, (size_t)n * sizeof(float)); });
}

void KavLn2(benchmark::State& state) {
    run(state, [](const float* src, float* dst, int n) { kavsbLn2(src, dst, n); });
}

void LogfLoop(benchmark::State& state) {
    run(state, [](const float* src, float* dst, int n) {
        for (int i = 0; i < n; ++i) dst[i] = logf(src[i]);
    });
}

#if KAV_BENCH_HAVE_MVEC
void MvecLogf4(benchmark::State& state) { runFourWide(state, _ZGVbN4v_logf); }
#endif

#if KAV_BENCH_HAVE_SLEEF
void SleefLogf4U10(benchmark::State& state) { runFourWide(state, Sleef_logf4_u10); }
#endif

void sizes(benchmark::internal::Benchmark* b) { b->Arg(1024)->Arg(1048576); }

}  // namespace

BENCHMARK(Memcpy)->Apply(sizes);
BENCHMARK(KavLn2)->Apply(sizes);
BENCHMARK(LogfLoop)->Apply(sizes);
#if KAV_BENCH_HAVE_MVEC
BENCHMARK(MvecLogf4)->Apply(sizes);
#endif
#if KAV_BENCH_HAVE_SLEEF
BENCHMARK(SleefLogf4U10)->Apply(sizes);
#endif

BENCHMARK_MAIN();
