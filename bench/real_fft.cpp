// Real transforms of n = 2^4 .. 2^20 floats: kavsRealFft forward and
// kavsCcsFft inverse (KAV_FFT_NOSCALE, as the references do not scale), with
// tables prepared, against FFTW's r2c/c2r (FFTW_MEASURE; in place with the
// same n + 2 float layout, and out of place) and KissFFT's kiss_fftr/kiss_fftri,
// all in the same run. The kav cases run under x87 control word 0x027F (pc53:
// 53-bit precision, where the radix-2 passes run in SSE2) and 0x037F (pc64:
// 64-bit precision, the SSE2 passes with the rounding test and the x87
// fallback), set around the measured loop.
//
//   ninja -C build kav_bench_real_fft
//   build/bench/kav_bench_real_fft --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
//
// Unscaled transforms repeated on their own output grow into infinities, so
// every iteration of every case first restores its input from a pristine copy
// (n + 2 floats). BM_copy times that copy alone; it is the same for every
// case, so it can be subtracted from both sides of a ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_sizes.h"
#include "fft/kav_fft_tables.h"
#include "fft/kav_real_fft.h"
#include "frame/kav_memory.h"
#include "kav.h"
#include "random_floats.h"
#include "x87_control.h"

#ifdef KAV_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif
#ifdef KAV_BENCH_HAVE_KISSFFT
#include <kiss_fftr.h>
#endif

namespace {

constexpr int minOrder = 4;
constexpr int maxOrder = 20;

size_t lengthOf(const benchmark::State& state) { return (size_t)1 << state.range(0); }

// n + 2 floats: random samples, or a random spectrum whose real bins have
// zero imaginary parts.
std::vector<float> randomInput(size_t n) {
    std::vector<float> input = randomFloats(n + 2, 12345);
    input[1] = 0.0f;
    input[n + 1] = 0.0f;
    return input;
}

// A 32-byte aligned block of n + 2 floats (and slack), used at byteOffset.
class Samples {
public:
    Samples(size_t n, size_t byteOffset) : block_((char*)kavMalloc(4 * (uint64_t)(n + 2) + 32)) {
        data_ = (float*)(block_ + byteOffset);
    }
    ~Samples() { kavFree(block_); }
    float* data() const { return data_; }

private:
    char* block_;
    float* data_;
};

void finish(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * (int64_t)lengthOf(state)); }

void kavTransform(benchmark::State& state, void (*transform)(float*, int, int), int flags, size_t byteOffset,
                  uint16_t controlWord) {
    const int order = (int)state.range(0);
    const size_t n = lengthOf(state);
    transform(nullptr, order, KAV_FFT_PREPARE);
    Samples samples(n, byteOffset);
    const std::vector<float> input = randomInput(n);
    ScopedX87ControlWord precision(controlWord);
    for (auto _ : state) {
        std::memcpy(samples.data(), input.data(), 4 * (n + 2));
        transform(samples.data(), order, flags);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_copy(benchmark::State& state) {
    const size_t n = lengthOf(state);
    Samples samples(n, 0);
    const std::vector<float> input = randomInput(n);
    for (auto _ : state) {
        std::memcpy(samples.data(), input.data(), 4 * (n + 2));
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_kavForward(benchmark::State& state, uint16_t controlWord) {
    kavTransform(state, kavsRealFft, KAV_FFT_FORWARD, 0, controlWord);
}
void BM_kavForwardOffset4(benchmark::State& state, uint16_t controlWord) {
    kavTransform(state, kavsRealFft, KAV_FFT_FORWARD, 4, controlWord);
}
void BM_kavInverse(benchmark::State& state, uint16_t controlWord) {
    kavTransform(state, kavsCcsFft, KAV_FFT_INVERSE | KAV_FFT_NOSCALE, 0, controlWord);
}
void BM_kavInverseOffset4(benchmark::State& state, uint16_t controlWord) {
    kavTransform(state, kavsCcsFft, KAV_FFT_INVERSE | KAV_FFT_NOSCALE, 4, controlWord);
}

BENCHMARK(BM_copy)->DenseRange(minOrder, maxOrder);
BENCHMARK_CAPTURE(BM_kavForward, pc53, x87Double)->DenseRange(minOrder, maxOrder);
BENCHMARK_CAPTURE(BM_kavForward, pc64, x87Extended)->DenseRange(minOrder, maxOrder);
BENCHMARK_CAPTURE(BM_kavForwardOffset4, pc53, x87Double)->DenseRange(minOrder, maxOrder);
BENCHMARK_CAPTURE(BM_kavForwardOffset4, pc64, x87Extended)->DenseRange(minOrder, maxOrder);
BENCHMARK_CAPTURE(BM_kavInverse, pc53, x87Double)->DenseRange(minOrder, maxOrder);
BENCHMARK_CAPTURE(BM_kavInverse, pc64, x87Extended)->DenseRange(minOrder, maxOrder);
BENCHMARK_CAPTURE(BM_kavInverseOffset4, pc53, x87Double)->DenseRange(minOrder, maxOrder);
BENCHMARK_CAPTURE(BM_kavInverseOffset4, pc64, x87Extended)->DenseRange(minOrder, maxOrder);

// The steps of aligned transforms run one after the other, cumulatively:
// each case runs the input restore and the steps up to its own, so that the
// difference of two neighbouring cases is one step's cost in its context
// (what the previous steps leave in the store buffer and the cache
// included). The complex transform is the one kavsRealFft runs: for complex
// orders kavFftNaturalMinOrder .. kavFftKernelOrder the kernel permuting as
// it loads, else the permutation and kavcFftCore. Orders 4 and 5 run in
// registers in kavsRealFft and have no steps here.
// Forward (kavsRealFft): BM_pieceBitReverse the permutation alone (where the
// transform has one), BM_pieceKernel the complex transform, BM_pieceSplit
// the split step with the X[0] and X[n/2] bins; BM_kavForward/pc64 minus
// BM_pieceSplit is the checks, the table look-up and the reader slot.
// Inverse (kavsCcsFft, unscaled): BM_pieceCcsSplit the middle bin, Z[0] and
// the split step, BM_pieceCcsKernel the complex transform after them.
// BM_pieceBlocks: the permutation and the 1024-point kernel blocks of a long
// transform, in the order and with the paired output kavcFftCore gives them
// at pc64, without the radix-2 passes between them; BM_pieceBlocks minus
// BM_pieceBitReverse is the blocks' time.
enum class Piece {
    bitReverse,
    kernel,
    split,
    blocks,
};

struct PieceTables {
    const float* twiddles;
    const float* blockTwiddles;
    const int32_t* schedule;
};

void complexPiece(KavCplxFloat* z, int32_t complexOrder, int32_t direction, const PieceTables& tables) {
    const int32_t length = (int32_t)1 << complexOrder;
    if (complexOrder >= kavFftNaturalMinOrder && complexOrder <= kavFftKernelOrder) {
        alignas(32) static KavCplxFloat scratch[kavFftKernelLength];
        if (direction > 0)
            kavcFftKernelNaturalFwd(z, length, tables.twiddles, scratch);
        else
            kavcFftKernelNaturalInv(z, length, tables.twiddles, scratch);
        return;
    }
    const bool heldNaN = kavcBitReverse(z, length, tables.schedule);
    kavcFftCore(z, complexOrder, direction, tables.twiddles, tables.blockTwiddles, heldNaN);
}

// The kernel blocks as kavcFftCore runs them on a 16-byte aligned array of
// length samples: chunk by chunk, each chunk's blocks from its end.
void kernelBlocks(KavCplxFloat* z, int32_t length, const float* blockTwiddles) {
    const int32_t chunk = length < kavFftChunkLength ? length : kavFftChunkLength;
    for (int32_t start = 0; start < length; start += chunk)
        for (int32_t block = start + chunk - kavFftKernelLength; block >= start; block -= kavFftKernelLength)
            kavcFftKernelFwd(z + block, kavFftKernelLength, blockTwiddles, nullptr, true);
}

// What both directions' step cases set up: the order's tables prepared
// and looked up, the input and the 32-byte aligned array it is restored to,
// and x87 precision 64 while the case runs.
struct PieceSetup {
    PieceSetup(benchmark::State& state, void (*transform)(float*, int, int), const float* (*splitTable)(int32_t))
        : order((int)state.range(0)),
          n(lengthOf(state)),
          complexOrder(order - 1),
          half((int32_t)(n / 2)),
          tables(prepared(transform, order)),
          split(splitTable(order)),
          samples(n, 0),
          input(randomInput(n)),
          f(samples.data()),
          z(reinterpret_cast<KavCplxFloat*>(f)) {}

    static PieceTables prepared(void (*transform)(float*, int, int), int order) {
        transform(nullptr, order, KAV_FFT_PREPARE);
        return {kavFftCachedTwiddles(order - 1), kavFftCachedTwiddles(kavFftKernelOrder),
                kavFftCachedBitRevTable(order - 1)};
    }
    void restore() { std::memcpy(f, input.data(), 4 * (n + 2)); }

    const int order;
    const size_t n;
    const int32_t complexOrder, half;
    const PieceTables tables;
    const float* const split;
    Samples samples;
    const std::vector<float> input;
    float* const f;
    KavCplxFloat* const z;
    ScopedX87ControlWord precision{x87Extended};
};

const float* cachedRealTable(int32_t order) { return kavFftCachedRealTable(order); }
const float* cachedCcsTable(int32_t order) { return kavFftCachedCcsTable(order); }

void kavPieces(benchmark::State& state, Piece upTo) {
    PieceSetup run(state, kavsRealFft, cachedRealTable);
    float* f = run.f;
    for (auto _ : state) {
        run.restore();
        if (upTo == Piece::bitReverse || upTo == Piece::blocks) {
            kavcBitReverse(run.z, run.half, run.tables.schedule);
            if (upTo == Piece::blocks) kernelBlocks(run.z, run.half, run.tables.blockTwiddles);
        } else {
            complexPiece(run.z, run.complexOrder, 1, run.tables);
        }
        if (upTo == Piece::split) {
            const long double difference = (long double)f[0] - (long double)f[1];
            f[0] = (float)((long double)f[0] + (long double)f[1]);
            f[1] = 0.0f;
            kavsRealFftPost(run.z, run.half, 1, run.split);
            f[run.n] = (float)difference;
            f[run.n + 1] = 0.0f;
        }
        benchmark::ClobberMemory();
    }
    finish(state);
}

void ccsPieces(benchmark::State& state, Piece upTo) {
    PieceSetup run(state, kavsCcsFft, cachedCcsTable);
    float* f = run.f;
    for (auto _ : state) {
        run.restore();
        const long double sum = (long double)f[0] + (long double)f[run.n];
        const long double difference = (long double)f[0] - (long double)f[run.n];
        kavsCcsFftPre(run.z, run.z, run.half, -1, run.split);
        f[1] = (float)difference;
        f[0] = (float)sum;
        if (upTo == Piece::kernel) complexPiece(run.z, run.complexOrder, -1, run.tables);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_pieceBitReverse(benchmark::State& state) { kavPieces(state, Piece::bitReverse); }
void BM_pieceKernel(benchmark::State& state) { kavPieces(state, Piece::kernel); }
void BM_pieceSplit(benchmark::State& state) { kavPieces(state, Piece::split); }
void BM_pieceBlocks(benchmark::State& state) { kavPieces(state, Piece::blocks); }
void BM_pieceCcsSplit(benchmark::State& state) { ccsPieces(state, Piece::split); }
void BM_pieceCcsKernel(benchmark::State& state) { ccsPieces(state, Piece::kernel); }

// The fixed cost of a transform that is not in its steps: announcing a
// reader and withdrawing it, and the same around the look-up of the four
// cached tables that a transform of the order reads.
void BM_pieceReaderSlot(benchmark::State& state) {
    kavsRealFft(nullptr, (int)state.range(0), KAV_FFT_PREPARE);  // the first builder lock decides the protocol
    for (auto _ : state) {
        KavFftTableReader reader;
        reader.enter();
        benchmark::ClobberMemory();
        reader.leave();
    }
}

void BM_pieceLookUp(benchmark::State& state) {
    const int order = (int)state.range(0);
    kavsRealFft(nullptr, order, KAV_FFT_PREPARE);
    for (auto _ : state) {
        KavFftTableReader reader;
        reader.enter();
        benchmark::DoNotOptimize(kavFftCachedTwiddles(order - 1));
        benchmark::DoNotOptimize(kavFftCachedRealTable(order));
        benchmark::DoNotOptimize(kavFftCachedBitRevTable(order - 1));
        benchmark::DoNotOptimize(kavFftHasWorkBuffer());
        reader.leave();
    }
}

// Real orders with steps: 6 .. 11 (the kernel's lengths), and long
// transforms whose kernel blocks are a large share.
constexpr int minPieceOrder = 6;
constexpr int maxPieceOrder = 11;
void pieceOrders(benchmark::internal::Benchmark* b) { b->DenseRange(minPieceOrder, maxPieceOrder)->Arg(16)->Arg(20); }
BENCHMARK(BM_pieceBitReverse)->Arg(16)->Arg(20);
BENCHMARK(BM_pieceBlocks)->Arg(16)->Arg(20);
BENCHMARK(BM_pieceKernel)->Apply(pieceOrders);
BENCHMARK(BM_pieceSplit)->Apply(pieceOrders);
BENCHMARK(BM_pieceCcsSplit)->Apply(pieceOrders);
BENCHMARK(BM_pieceCcsKernel)->Apply(pieceOrders);
BENCHMARK(BM_pieceReaderSlot)->Arg(minOrder);  // an order, as the table scripts expect
BENCHMARK(BM_pieceLookUp)->Arg(minOrder);

#ifdef KAV_BENCH_HAVE_FFTW
// r2c (forward) or c2r (inverse), in place in one n + 2 float array (the CCS
// layout) or out of place into a second one.
void fftwTransform(benchmark::State& state, bool forward, bool inPlace) {
    const size_t n = lengthOf(state);
    float* in = (float*)fftwf_malloc(4 * (n + 2));
    float* out = inPlace ? in : (float*)fftwf_malloc(4 * (n + 2));
    fftwf_plan plan = forward ? fftwf_plan_dft_r2c_1d((int)n, in, (fftwf_complex*)out, FFTW_MEASURE)
                              : fftwf_plan_dft_c2r_1d((int)n, (fftwf_complex*)in, out, FFTW_MEASURE);
    const std::vector<float> input = randomInput(n);
    for (auto _ : state) {
        std::memcpy(in, input.data(), 4 * (n + 2));
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    finish(state);
    fftwf_destroy_plan(plan);
    if (!inPlace) fftwf_free(out);
    fftwf_free(in);
}

void BM_fftwForwardInPlace(benchmark::State& state) { fftwTransform(state, true, true); }
void BM_fftwInverseInPlace(benchmark::State& state) { fftwTransform(state, false, true); }
void BM_fftwForwardOutOfPlace(benchmark::State& state) { fftwTransform(state, true, false); }
void BM_fftwInverseOutOfPlace(benchmark::State& state) { fftwTransform(state, false, false); }

BENCHMARK(BM_fftwForwardInPlace)->DenseRange(minOrder, maxOrder);
BENCHMARK(BM_fftwInverseInPlace)->DenseRange(minOrder, maxOrder);
BENCHMARK(BM_fftwForwardOutOfPlace)->DenseRange(minOrder, maxOrder);
BENCHMARK(BM_fftwInverseOutOfPlace)->DenseRange(minOrder, maxOrder);
#endif

#ifdef KAV_BENCH_HAVE_KISSFFT
// kiss_fftr / kiss_fftri, out of place (the only form KissFFT offers).
void kissTransform(benchmark::State& state, bool forward) {
    const size_t n = lengthOf(state);
    kiss_fftr_cfg config = kiss_fftr_alloc((int)n, forward ? 0 : 1, nullptr, nullptr);
    std::vector<float> in(n + 2), out(n + 2);
    const std::vector<float> input = randomInput(n);
    for (auto _ : state) {
        std::memcpy(in.data(), input.data(), 4 * (n + 2));
        if (forward)
            kiss_fftr(config, in.data(), (kiss_fft_cpx*)out.data());
        else
            kiss_fftri(config, (const kiss_fft_cpx*)in.data(), out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
    kiss_fftr_free(config);
}

void BM_kissForward(benchmark::State& state) { kissTransform(state, true); }
void BM_kissInverse(benchmark::State& state) { kissTransform(state, false); }

BENCHMARK(BM_kissForward)->DenseRange(minOrder, maxOrder);
BENCHMARK(BM_kissInverse)->DenseRange(minOrder, maxOrder);
#endif

}  // namespace

BENCHMARK_MAIN();
