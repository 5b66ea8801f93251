// Throughput of prepared forward real transforms (n = 64, 1024, 4096, 65536)
// run by 1, 2, 4 and 8 threads at once, each thread on arrays of its own:
// kavsRealFft, and FFTW's fftwf_execute_dft_r2c (the new-array execute of one
// shared in-place plan, FFTW_MEASURE) from the same threads. With
// KAV_BENCH_BASELINE naming another build of the shared library, its
// kavsRealFft runs beside them (BM_baselineForward), so that a change is
// measured against the code before it in one run.
//
//   ninja -C build kav_bench_fft_threads
//   KAV_BENCH_BASELINE=/path/to/libkav.so build/bench/kav_bench_fft_threads
//     --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
//   python3 bench/fft_threads_table.py run.json   (from --benchmark_out=run.json --benchmark_out_format=json)
//
// Times are wall-clock; items_per_second counts the samples of all threads
// together. Every iteration first restores its input (n + 2 floats), as
// unscaled transforms repeated on their own output grow into infinities.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/kav_memory.h"
#include "kav.h"
#include "random_floats.h"

#ifdef KAV_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

const int orders[] = {6, 10, 12, 16};
constexpr int maxOrder = 16;
const int threadCounts[] = {1, 2, 4, 8};

using RealFft = void (*)(float*, int, int);

size_t lengthOf(const benchmark::State& state) { return (size_t)1 << state.range(0); }

std::vector<float> randomInput(size_t n, int thread) { return randomFloats(n + 2, 12345u + (uint32_t)thread); }

// One thread's transforms, on an array of its own (32-byte aligned).
void kavForward(benchmark::State& state, RealFft realFft) {
    const int order = (int)state.range(0);
    const size_t n = lengthOf(state);
    realFft(nullptr, order, KAV_FFT_PREPARE);
    float* samples = kavsMalloc(n + 2);
    const std::vector<float> input = randomInput(n, state.thread_index());
    for (auto _ : state) {
        std::memcpy(samples, input.data(), 4 * (n + 2));
        realFft(samples, order, KAV_FFT_FORWARD);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
    kavFree(samples);
}

void BM_kavForward(benchmark::State& state) { kavForward(state, kavsRealFft); }

RealFft baselineRealFft = nullptr;

void BM_baselineForward(benchmark::State& state) { kavForward(state, baselineRealFft); }

#ifdef KAV_BENCH_HAVE_FFTW
fftwf_plan fftwPlans[maxOrder + 1];

// Plans are made before any benchmark runs (planning is not thread-safe);
// the arrays of the threads come from fftwf_malloc, aligned as the plan's.
void planFftw() {
    for (int order : orders) {
        const size_t n = (size_t)1 << order;
        float* data = (float*)fftwf_malloc(4 * (n + 2));
        fftwPlans[order] = fftwf_plan_dft_r2c_1d((int)n, data, (fftwf_complex*)data, FFTW_MEASURE);
        fftwf_free(data);
    }
}

void BM_fftwForward(benchmark::State& state) {
    const size_t n = lengthOf(state);
    const fftwf_plan plan = fftwPlans[state.range(0)];
    float* samples = (float*)fftwf_malloc(4 * (n + 2));
    const std::vector<float> input = randomInput(n, state.thread_index());
    for (auto _ : state) {
        std::memcpy(samples, input.data(), 4 * (n + 2));
        fftwf_execute_dft_r2c(plan, samples, (fftwf_complex*)samples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
    fftwf_free(samples);
}
#endif

void withCases(benchmark::internal::Benchmark* bench) {
    for (int order : orders) bench->Arg(order);
    for (int threads : threadCounts) bench->Threads(threads);
    bench->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, &argv[0]);
    withCases(benchmark::RegisterBenchmark("BM_kavForward", BM_kavForward));
    if (const char* path = std::getenv("KAV_BENCH_BASELINE")) {
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        baselineRealFft = library ? (RealFft)dlsym(library, "kavsRealFft") : nullptr;
        if (!baselineRealFft) {
            std::fprintf(stderr, "KAV_BENCH_BASELINE: no kavsRealFft in %s\n", path);
            return 1;
        }
        withCases(benchmark::RegisterBenchmark("BM_baselineForward", BM_baselineForward));
    }
#ifdef KAV_BENCH_HAVE_FFTW
    planFftw();
    withCases(benchmark::RegisterBenchmark("BM_fftwForward", BM_fftwForward));
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
