// The complex FFT engine (bit reversal + core transform) against FFTW's
// single-precision complex transform of the same length, in the same run.
// The kav cases run under x87 control word 0x027F (pc53: 53-bit precision,
// where the radix-2 passes run in SSE2 as they stand) and 0x037F (pc64:
// 64-bit precision, the SSE2 passes with the rounding test and the x87
// fallback), set around the measured loop; BM_kavPassesX87* and
// BM_kavForwardX87 force the x87 passes through the test seam, the baseline
// of the SSE2 ones.
//
//   ninja -C build kav_bench_fft_kernel
//   build/bench/kav_bench_fft_kernel --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// Unscaled transforms repeated on their own output grow into infinities and
// NaNs, which the x87 passes handle far more slowly than finite values; so
// every iteration of every case first restores the input from a pristine copy.
// BM_copy times that copy alone: subtract it from both sides for the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_passes_seam.h"
#include "fft/kav_fft_tables.h"
#include "frame/kav_memory.h"
#include "random_floats.h"
#include "x87_control.h"

#ifdef KAV_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

std::vector<float> randomInput(int32_t n) { return randomFloats(2 * (size_t)n, 12345); }

// kavcBitReverse + kavcFftCore, tables prepared beforehand as the real
// transforms do. byteOffset 8 measures the path through the scratch block.
void kavComplex(benchmark::State& state, int32_t direction, size_t byteOffset, uint16_t controlWord,
                bool forceX87 = false) {
    const int order = (int)state.range(0);
    const int32_t n = 1 << order;
    const float* twiddles = kavFftTwiddles(order);
    const int32_t* schedule = kavFftBitRevTable(order);
    const float* blockTwiddles = kavFftTwiddles(kavFftKernelOrder);
    if (twiddles == nullptr || schedule == nullptr || blockTwiddles == nullptr) {
        state.SkipWithError("no tables");
        return;
    }
    char* block = (char*)kavMalloc(8 * (uint64_t)n + 32);
    KavCplxFloat* data = (KavCplxFloat*)(block + byteOffset);
    const std::vector<float> input = randomInput(n);
    ScopedX87ControlWord precision(controlWord);
    if (forceX87) kavFftPassesForce(KavPassesUnit::x87);
    for (auto _ : state) {
        std::memcpy(data, input.data(), 8 * (size_t)n);
        const bool heldNaN = kavcBitReverse(data, n, schedule);
        kavcFftCore(data, order, direction, twiddles, blockTwiddles, heldNaN);
        benchmark::ClobberMemory();
    }
    kavFftPassesChooseFreely();
    state.SetItemsProcessed(state.iterations() * n);
    kavFree(block);
}

void BM_kavForward(benchmark::State& state, uint16_t controlWord) { kavComplex(state, 1, 0, controlWord); }
void BM_kavInverse(benchmark::State& state, uint16_t controlWord) { kavComplex(state, -1, 0, controlWord); }
void BM_kavForwardOffset8(benchmark::State& state, uint16_t controlWord) { kavComplex(state, 1, 8, controlWord); }
// The transform with its passes forced to the x87 unit: the baseline of the
// SSE2 passes at either precision.
void BM_kavForwardX87(benchmark::State& state, uint16_t controlWord) { kavComplex(state, 1, 0, controlWord, true); }

// The permutation alone, to see its share: where kavcMalloc puts the array,
// or (BM_kavBitReverseAt) lineOffset bytes past a 64-byte boundary, since the
// tiles of long arrays meet cache lines differently at each offset.
void bitReverse(benchmark::State& state, int64_t lineOffset) {
    const int order = (int)state.range(0);
    const int32_t n = 1 << order;
    const int32_t* schedule = kavFftBitRevTable(order);
    char* block = (char*)kavMalloc(8 * (uint64_t)n + 128);
    const uintptr_t toLine = (64 - ((uintptr_t)block & 63)) & 63;
    KavCplxFloat* data = (KavCplxFloat*)(lineOffset < 0 ? block : block + toLine + lineOffset);
    const std::vector<float> input = randomInput(n);
    std::memcpy(data, input.data(), 8 * (size_t)n);
    for (auto _ : state) {
        kavcBitReverse(data, n, schedule);
        benchmark::ClobberMemory();
    }
    kavFree(block);
}
void BM_kavBitReverse(benchmark::State& state) { bitReverse(state, -1); }
void BM_kavBitReverseAt(benchmark::State& state) { bitReverse(state, state.range(1)); }

// The radix-2 passes alone, as kavcFftCore runs them above the 1024-point
// blocks: every 16384-sample chunk combined, then the passes above the chunks
// (the data are not transformed blocks, which does not matter to the speed),
// for NaN-free input (the NaN check is part of the bit reversal), in the
// layouts kavcFftCore gives them (SSE2: paired from the kernel blocks on).
// Items are butterflies; the input restore (BM_copy) is included.
void kavPasses(benchmark::State& state, int32_t direction, uint16_t controlWord, bool forceX87) {
    const int order = (int)state.range(0);
    const int32_t n = 1 << order;
    const float* twiddles = kavFftTwiddles(order);
    if (twiddles == nullptr) {
        state.SkipWithError("no tables");
        return;
    }
    KavCplxFloat* data = kavcMalloc((uint64_t)n);
    const std::vector<float> input = randomInput(n);
    const int32_t chunk = n < 16384 ? n : 16384;
    ScopedX87ControlWord precision(controlWord);
    if (forceX87) kavFftPassesForce(KavPassesUnit::x87);
    const KavPassesUnit unit = kavFftPassesUnit(false);
    const KavPassesMode chunkMode = kavFftChunkPassesMode(unit, n > chunk), aboveMode = kavFftAbovePassesMode(unit);
    for (auto _ : state) {
        std::memcpy(data, input.data(), 8 * (size_t)n);
        for (int32_t start = 0; start < n; start += chunk)
            kavcFftPasses(data + start, chunk, 1024, twiddles, order, direction, chunkMode);
        if (n > chunk) kavcFftPasses(data, n, chunk, twiddles, order, direction, aboveMode);
        benchmark::ClobberMemory();
    }
    kavFftPassesChooseFreely();
    state.SetItemsProcessed(state.iterations() * (int64_t)(n / 2) * (order - 10));
    kavFree(data);
}

void BM_kavPassesForward(benchmark::State& state, uint16_t controlWord) {
    kavPasses(state, 1, controlWord, false);
}
void BM_kavPassesInverse(benchmark::State& state, uint16_t controlWord) {
    kavPasses(state, -1, controlWord, false);
}
void BM_kavPassesX87Forward(benchmark::State& state, uint16_t controlWord) {
    kavPasses(state, 1, controlWord, true);
}
void BM_kavPassesX87Inverse(benchmark::State& state, uint16_t controlWord) {
    kavPasses(state, -1, controlWord, true);
}

// The input restore that every transform case includes.
void BM_copy(benchmark::State& state) {
    const int32_t n = 1 << (int)state.range(0);
    KavCplxFloat* data = kavcMalloc((uint64_t)n);
    const std::vector<float> input = randomInput(n);
    for (auto _ : state) {
        std::memcpy(data, input.data(), 8 * (size_t)n);
        benchmark::ClobberMemory();
    }
    kavFree(data);
}

BENCHMARK(BM_copy)->DenseRange(4, 19);
BENCHMARK_CAPTURE(BM_kavForward, pc53, x87Double)->DenseRange(4, 19);
BENCHMARK_CAPTURE(BM_kavForward, pc64, x87Extended)->DenseRange(4, 19);
BENCHMARK_CAPTURE(BM_kavForwardX87, pc64, x87Extended)->DenseRange(11, 19);
BENCHMARK_CAPTURE(BM_kavInverse, pc53, x87Double)->DenseRange(4, 19);
BENCHMARK_CAPTURE(BM_kavInverse, pc64, x87Extended)->DenseRange(4, 19);
BENCHMARK_CAPTURE(BM_kavForwardOffset8, pc53, x87Double)->Arg(6)->Arg(10)->Arg(14);
BENCHMARK_CAPTURE(BM_kavForwardOffset8, pc64, x87Extended)->Arg(6)->Arg(10)->Arg(14);
BENCHMARK(BM_kavBitReverse)->DenseRange(4, 19);
BENCHMARK(BM_kavBitReverseAt)->ArgsProduct({{11, 13, 15, 17, 19}, {0, 8, 32}});
// The passes also report the fastest repetition (_min): on a shared machine
// the other programs only ever slow a repetition down.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }
BENCHMARK_CAPTURE(BM_kavPassesForward, pc53, x87Double)->DenseRange(11, 19)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_kavPassesForward, pc64, x87Extended)->DenseRange(11, 19)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_kavPassesX87Forward, pc53, x87Double)->DenseRange(11, 19)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_kavPassesInverse, pc53, x87Double)->DenseRange(11, 16)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_kavPassesInverse, pc64, x87Extended)->DenseRange(11, 16)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_kavPassesX87Inverse, pc53, x87Double)->DenseRange(11, 16)->ComputeStatistics("min", fastest);

#ifdef KAV_BENCH_HAVE_FFTW
// In place, like the kernel; 16-byte aligned data from fftwf_malloc.
void fftwComplex(benchmark::State& state, int sign) {
    const int32_t n = 1 << (int)state.range(0);
    fftwf_complex* data = (fftwf_complex*)fftwf_malloc(sizeof(fftwf_complex) * (size_t)n);
    fftwf_plan plan = fftwf_plan_dft_1d(n, data, data, sign, FFTW_MEASURE);
    const std::vector<float> input = randomInput(n);
    for (auto _ : state) {
        std::memcpy(data, input.data(), 8 * (size_t)n);
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftwf_destroy_plan(plan);
    fftwf_free(data);
}
void BM_fftwForward(benchmark::State& state) { fftwComplex(state, FFTW_FORWARD); }
void BM_fftwInverse(benchmark::State& state) { fftwComplex(state, FFTW_BACKWARD); }
BENCHMARK(BM_fftwForward)->DenseRange(4, 19);
BENCHMARK(BM_fftwInverse)->DenseRange(4, 19);
#endif

}  // namespace

BENCHMARK_MAIN();
