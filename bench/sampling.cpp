// Up- and down-sampling of 65,536 samples by factors 2, 3 and 4, each beside
// memcpy of its output size (the argument is the factor). Up-sampling writes
// factor times more than it reads and memcpy reads and writes the output
// size, so memcpy is a fair bound; down-sampling must also read every cache
// line of a source factor times its output, which memcpy of the output size
// does not (DownTrafficFloor moves just those bytes, ReadSource only reads
// the source).
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kav.h"
#include "random_floats.h"

namespace {

constexpr int sourceLength = 65536;

int downSampledLength(int factor) { return (sourceLength + factor - 1) / factor; }

// A 64-byte aligned block of floats with random values.
class Floats {
public:
    explicit Floats(size_t count) : count_(count) {
        data_ = static_cast<float*>(std::aligned_alloc(64, (count * sizeof(float) + 63) / 64 * 64));
        const std::vector<float> values = randomFloats(count, (uint32_t)count);
        std::memcpy(data_, values.data(), count * sizeof(float));
    }
    ~Floats() { std::free(data_); }
    Floats(const Floats&) = delete;
    Floats& operator=(const Floats&) = delete;
    float* data() { return data_; }
    size_t size() const { return count_; }

private:
    size_t count_;
    float* data_;
};

void setBytes(benchmark::State& state, size_t outputFloats) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(outputFloats * sizeof(float)));
}

void MemcpyUpOutput(benchmark::State& state) {
    const size_t outputFloats = (size_t)sourceLength * state.range(0);
    Floats from(outputFloats), to(outputFloats);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), outputFloats * sizeof(float));
        benchmark::ClobberMemory();
    }
    setBytes(state, outputFloats);
}

void UpSample(benchmark::State& state) {
    const int factor = (int)state.range(0);
    Floats src(sourceLength), dst((size_t)sourceLength * factor);
    for (auto _ : state) {
        int dstLen = 0, phase = (int)state.range(1);
        kavsUpSample(src.data(), sourceLength, dst.data(), &dstLen, factor, &phase);
        benchmark::ClobberMemory();
    }
    setBytes(state, dst.size());
}

void MemcpyDownOutput(benchmark::State& state) {
    const size_t outputFloats = (size_t)downSampledLength((int)state.range(0));
    Floats from(outputFloats), to(outputFloats);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), outputFloats * sizeof(float));
        benchmark::ClobberMemory();
    }
    setBytes(state, outputFloats);
}

void DownSample(benchmark::State& state) {
    const int factor = (int)state.range(0);
    Floats src(sourceLength), dst((size_t)downSampledLength(factor));
    for (auto _ : state) {
        int dstLen = 0, phase = (int)state.range(1);
        kavsDownSample(src.data(), sourceLength, dst.data(), &dstLen, factor, &phase);
        benchmark::ClobberMemory();
    }
    setBytes(state, dst.size());
}

// The memory traffic of down-sampling at the least work: every quad of the
// 65,536-sample source read with an aligned load, each run of `factor` quads
// OR-ed into one quad and stored, so it writes the output size. Down-sampling
// cannot move less; memcpy of the output size reads factor times less.
template <int factor>
void readGroupsWriteQuads(const float* from, float* to, int groups) {
    for (int g = 0; g < groups; ++g, to += 4, from += 4 * factor) {
        __m128 any = _mm_load_ps(from);
        for (int k = 1; k < factor; ++k) any = _mm_or_ps(any, _mm_load_ps(from + 4 * k));
        _mm_store_ps(to, any);
    }
}

void DownTrafficFloor(benchmark::State& state) {
    const int factor = (int)state.range(0);
    Floats src(sourceLength), dst((size_t)downSampledLength(factor));
    const int groups = sourceLength / (4 * factor);
    auto pass =
        factor == 2 ? readGroupsWriteQuads<2> : (factor == 3 ? readGroupsWriteQuads<3> : readGroupsWriteQuads<4>);
    for (auto _ : state) {
        pass(src.data(), dst.data(), groups);
        benchmark::ClobberMemory();
    }
    setBytes(state, dst.size());
}

// Only the source reads of down-sampling: one aligned load per quad of the
// 65,536-sample source into four independent OR chains, nothing stored.
void ReadSource(benchmark::State& state) {
    Floats src(sourceLength);
    const float* at = src.data();
    for (auto _ : state) {
        __m128 a = _mm_setzero_ps(), b = a, c = a, d = a;
        for (int i = 0; i < sourceLength; i += 16) {
            a = _mm_or_ps(a, _mm_load_ps(at + i));
            b = _mm_or_ps(b, _mm_load_ps(at + i + 4));
            c = _mm_or_ps(c, _mm_load_ps(at + i + 8));
            d = _mm_or_ps(d, _mm_load_ps(at + i + 12));
        }
        __m128 any = _mm_or_ps(_mm_or_ps(a, b), _mm_or_ps(c, d));
        benchmark::DoNotOptimize(any);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * sourceLength * (int64_t)sizeof(float));
}

void factors(benchmark::internal::Benchmark* b) { b->Arg(2)->Arg(3)->Arg(4); }
// Factor and phase: phase 1 moves every source read off the 16-byte grid.
void factorsAndPhases(benchmark::internal::Benchmark* b) {
    for (int factor : {2, 3, 4}) b->Args({factor, 0})->Args({factor, 1});
}

}  // namespace

BENCHMARK(MemcpyUpOutput)->Apply(factors);
BENCHMARK(UpSample)->Apply(factorsAndPhases);
BENCHMARK(MemcpyDownOutput)->Apply(factors);
BENCHMARK(DownSample)->Apply(factorsAndPhases);
BENCHMARK(DownTrafficFloor)->Apply(factors);
BENCHMARK(ReadSource);

BENCHMARK_MAIN();
