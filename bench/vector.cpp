// Real vector operations against memcpy of the same buffer, in cache (1,024
// floats) and memory-bound (1,048,576 floats). The in-place operations read
// and write n floats, as memcpy does, so memcpy is the floor for each.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kav.h"
#include "random_floats.h"

namespace {

// Two 64-byte aligned buffers of n floats, filled with values in [0.5, 2)
// with random signs (all positive for the square root, so that its blocks
// stay on the estimate path and values stay near 1 when applied repeatedly).
class Buffers {
public:
    Buffers(size_t count, bool positive) : count_(count) {
        const size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
        a_ = static_cast<float*>(std::aligned_alloc(64, bytes));
        b_ = static_cast<float*>(std::aligned_alloc(64, bytes));
        const std::vector<float> magnitudes = randomFloats(count, 1, 0.5f, 2.0f), signs = randomFloats(count, 2);
        for (size_t i = 0; i < count; ++i) a_[i] = !positive && signs[i] < 0.0f ? -magnitudes[i] : magnitudes[i];
        std::memcpy(b_, a_, count * sizeof(float));
    }
    ~Buffers() {
        std::free(a_);
        std::free(b_);
    }
    float* data() { return a_; }
    float* other() { return b_; }
    int size() const { return (int)count_; }

private:
    size_t count_;
    float* a_;
    float* b_;
};

void setCounters(benchmark::State& state) {
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0) * (int64_t)sizeof(float));
}

void Memcpy(benchmark::State& state) {
    Buffers buffers((size_t)state.range(0), false);
    for (auto _ : state) {
        std::memcpy(buffers.other(), buffers.data(), (size_t)buffers.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

// Applies `operation` to the same buffer over and over; each operation is
// one that keeps its data stable under repetition.
template <class Operation>
void runInPlace(benchmark::State& state, bool positive, Operation operation) {
    Buffers buffers((size_t)state.range(0), positive);
    for (auto _ : state) {
        operation(buffers.data(), buffers.size());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void Abs(benchmark::State& state) {
    runInPlace(state, false, [](float* vec, int len) { kavsbAbs1(vec, len); });
}

// The plain SSE loop the abs kernel is held against: a float-domain AND,
// 8 floats per pass, unaligned loads and stores, no alignment steps.
void AbsSseLoop(benchmark::State& state) {
    runInPlace(state, false, [](float* vec, int len) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        int i = 0;
        for (; i + 8 <= len; i += 8) {
            _mm_storeu_ps(vec + i, _mm_and_ps(_mm_loadu_ps(vec + i), magnitude));
            _mm_storeu_ps(vec + i + 4, _mm_and_ps(_mm_loadu_ps(vec + i + 4), magnitude));
        }
        for (; i < len; ++i) vec[i] = std::fabs(vec[i]);
    });
}

void Thresh(benchmark::State& state) {
    runInPlace(state, false, [](float* vec, int len) { kavsbThresh1(vec, len, 0.75f, 0); });
}

void Sqrt(benchmark::State& state) {
    runInPlace(state, true, [](float* vec, int len) { kavsbSqrt1(vec, len); });
}

void Scale(benchmark::State& state) {
    // -1 is exact and only flips signs: no drift towards overflow or subnormals.
    runInPlace(state, false, [](float* vec, int len) { kavsbMpy1(-1.0f, vec, len); });
}

// Each operation beside its memcpy bound at both sizes.
void sizes(benchmark::internal::Benchmark* b) { b->Arg(1024)->Arg(1048576); }
// The abs kernel beside its plain loop from in-cache to memory-bound sizes.
void absSizes(benchmark::internal::Benchmark* b) { b->RangeMultiplier(4)->Range(1024, 1048576); }

}  // namespace

BENCHMARK(Memcpy)->Apply(sizes);
BENCHMARK(Abs)->Apply(absSizes);
BENCHMARK(AbsSseLoop)->Apply(absSizes);
BENCHMARK(Thresh)->Apply(sizes);
BENCHMARK(Sqrt)->Apply(sizes);
BENCHMARK(Scale)->Apply(sizes);

BENCHMARK_MAIN();
