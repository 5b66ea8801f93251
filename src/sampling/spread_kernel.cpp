// Up-sampling by zero insertion.
//
// The output is srcLen cells of `factor` floats; cell j holds source sample j
// at offset `phase` and +0.0 elsewhere. Cells are written from the last to the
// first, and a cell's sample is read before any of the cell is written. In
// place, when cell j is written the samples still unread are those below j,
// at dst + i < dst + j <= dst + j*factor, so none of them is overwritten; a
// destination that starts after the source only widens that gap.
#include <immintrin.h>

#include <cstddef>
#include <utility>

#include "frame/kav_dispatch.h"
#include "sampling/kav_sampling_bits.h"
#include "sampling/kav_sampling_kernels.h"

namespace {

void writeZeros(float* at, int count) {
    const __m128 zero = _mm_setzero_ps();
    for (; count >= 4; count -= 4, at += 4) _mm_storeu_ps(at, zero);
    for (; count > 0; --count, ++at) kavSamplingStoreBits(at, 0);
}

// One cell: the zeros after the sample, the sample, then the zeros before it.
void writeCell(float* cell, int factor, int phase, uint32_t sampleBits) {
    writeZeros(cell + phase + 1, factor - phase - 1);
    kavSamplingStoreBits(cell + phase, sampleBits);
    writeZeros(cell, phase);
}

// Four cells of factor F are F quads. Lane `lane` of quad `quad` is element
// e = 4*quad + lane of the four cells: sample e / F of the four when
// e % F == P, +0.0 otherwise. Each quad is one shuffle of the four samples
// and one mask, both fixed at compile time.
template <int F, int P>
struct SpreadPattern {
    static constexpr bool holdsSample(int quad, int lane) { return (4 * quad + lane) % F == P; }
    static constexpr int sourceLane(int quad, int lane) {
        return holdsSample(quad, lane) ? (4 * quad + lane) / F : 0;
    }
    static constexpr int shuffle(int quad) {
        return sourceLane(quad, 0) | sourceLane(quad, 1) << 2 | sourceLane(quad, 2) << 4 | sourceLane(quad, 3) << 6;
    }
    static constexpr int keep(int quad, int lane) { return holdsSample(quad, lane) ? -1 : 0; }
};

template <int F, int P, int quad>
inline void storeSpreadQuad(float* cells, __m128 samples) {
    using Pattern = SpreadPattern<F, P>;
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(Pattern::keep(quad, 0), Pattern::keep(quad, 1),
                                                        Pattern::keep(quad, 2), Pattern::keep(quad, 3)));
    constexpr int order = Pattern::shuffle(quad);
    // Shuffles and the mask are bitwise: the sample bits pass unchanged.
    _mm_storeu_ps(cells + 4 * quad, _mm_and_ps(_mm_shuffle_ps(samples, samples, order), keep));
}

// The F quads of four cells, the last quad first.
template <int F, int P, int... quad>
inline void storeSpreadCells(float* cells, __m128 samples, std::integer_sequence<int, quad...>) {
    (storeSpreadQuad<F, P, F - 1 - quad>(cells, samples), ...);
}

// The cells past the last whole group of four one by one, then the groups of
// four from the last to the first.
template <int F, int P>
void spreadFixed(const float* src, int srcLen, float* dst) {
    const int grouped = srcLen - srcLen % 4;
    for (int j = srcLen - 1; j >= grouped; --j) writeCell(dst + (ptrdiff_t)j * F, F, P, kavSamplingLoadBits(src + j));
    for (int j = grouped - 4; j >= 0; j -= 4) {
        const __m128 samples = _mm_loadu_ps(src + j);
        storeSpreadCells<F, P>(dst + (ptrdiff_t)j * F, samples, std::make_integer_sequence<int, F>());
    }
}

void spreadAnyFactor(const float* src, int srcLen, float* dst, int factor, int phase) {
    for (int j = srcLen - 1; j >= 0; --j) {
        writeCell(dst + (ptrdiff_t)j * factor, factor, phase, kavSamplingLoadBits(src + j));
    }
}

}  // namespace

void kavSamplingSpread(const float* src, int srcLen, float* dst, int factor, int phase) {
    kavDispatch<2, 4>(
        factor,
        [&](auto fixedFactor) {
            constexpr int F = decltype(fixedFactor)::value;
            kavDispatch<0, F - 1>(
                phase, [&](auto fixedPhase) { spreadFixed<F, decltype(fixedPhase)::value>(src, srcLen, dst); });
        },
        [&] { spreadAnyFactor(src, srcLen, dst, factor, phase); });
}
