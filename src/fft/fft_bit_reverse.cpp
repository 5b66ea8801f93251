// The bit-reversal permutation of the complex FFT: sample j moves to the
// index with j's bits reversed, and the samples moved are checked for NaNs on
// the way (a NaN keeps the radix-2 passes in the x87 unit).
#include <emmintrin.h>

#include <cstdint>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_sizes.h"
#include "frame/kav_always_inline.h"

namespace {

// The permutation moves samples in 128-bit units. Samples 2i, 2i+1 and
// h+2i, h+2i+1 sit next to each other, so every exchange of the schedule is a
// pair of 128-bit loads, two 64-bit lane interleaves and two stores: for the
// pairs of sample pairs A = (a0, a1), B = (b0, b1) the new contents are
// (a0, b0) and (a1, b1), or the cross-over with C, D for the four-pair swap.
// Integer moves only, so every bit pattern (NaNs included) travels unchanged,
// and unaligned loads and stores give the same bits at any address that is a
// multiple of 4. Every sample is loaded once on its way, and each load also
// notes whether one of its floats is a NaN.
// Lanes of seen become all ones where v holds a NaN: magnitude bits above
// those of infinity. seen lives in a local of the permuting function: as a
// member of an object whose address escapes, every store of a sample (an
// __m128i store may alias anything) would force it out to memory.
KAV_ALWAYS_INLINE __m128i noteNaNs(__m128i seen, __m128i v) {
    const __m128i magnitude = _mm_and_si128(v, _mm_set1_epi32(0x7FFFFFFF));
    return _mm_or_si128(seen, _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(0x7F800000)));
}

KAV_ALWAYS_INLINE __m128i loadUnit(__m128i& seen, const float* at) {
    const __m128i v = _mm_loadu_si128((const __m128i*)at);
    seen = noteNaNs(seen, v);
    return v;
}
KAV_ALWAYS_INLINE void storeUnit(float* at, __m128i v) { _mm_storeu_si128((__m128i*)at, v); }

// at, partner: samples 2i and 2r (r = rev i); half: float offset of sample h.
KAV_ALWAYS_INLINE void exchangeFour(__m128i& seen, float* at, float* partner, int32_t half) {
    const __m128i a = loadUnit(seen, at), b = loadUnit(seen, at + half);            // (2i, 2i+1), (h+2i, h+2i+1)
    const __m128i c = loadUnit(seen, partner), d = loadUnit(seen, partner + half);  // (2r, 2r+1), (h+2r, h+2r+1)
    storeUnit(at, _mm_unpacklo_epi64(c, d));                                        // 2i <- 2r, 2i+1 <- h+2r
    storeUnit(at + half, _mm_unpackhi_epi64(c, d));                                 // h+2i <- 2r+1, h+2i+1 <- h+2r+1
    storeUnit(partner, _mm_unpacklo_epi64(a, b));
    storeUnit(partner + half, _mm_unpackhi_epi64(a, b));
}
// Self-reversed i: sample 2i+1 and sample h+2i change places.
KAV_ALWAYS_INLINE void exchangeSelf(__m128i& seen, float* at, int32_t half) {
    const __m128i a = loadUnit(seen, at), b = loadUnit(seen, at + half);
    storeUnit(at, _mm_unpacklo_epi64(a, b));
    storeUnit(at + half, _mm_unpackhi_epi64(a, b));
}

bool sawNaN(__m128i seen) { return _mm_movemask_epi8(seen) != 0; }

// The schedule lists the pairs (4i, 4r), i < r = rev(i), up to a zero word that
// stands for i = 0, then the other self-reversed 4i up to a final zero.
bool permuteScheduled(float* f, int32_t n, const int32_t* schedule) {
    __m128i seen = _mm_setzero_si128();
    const int32_t half = n;  // sample h = N/2 starts N floats in
    const int32_t* word = schedule;
    for (; word[0] != 0; word += 2) exchangeFour(seen, f + word[0], f + word[1], half);
    int32_t self = 0;
    do {
        exchangeSelf(seen, f + self, half);
        self = *++word;
    } while (self != 0);
    return sawNaN(seen);
}

// The same exchanges in a cache-friendly order, for long arrays. Split the
// unit index i (the schedule's (m-2)-bit index) into top bits a, middle bits b
// and low bits c, a and c of two bits each; then rev(i) is (rev c, rev b,
// rev a), so all partners of the units with middle b are the units with
// middle rev b. The units with middle b form a tile: four rows a, each four
// consecutive units c (64 bytes), in each half of the array. In the
// schedule's order a partner line is revisited only after a quarter of the
// array has passed through the cache, so above L1 size nearly every partner
// access misses; here one tile pair (b, rev b) is done at a time, and its 16
// lines stay in L1 (eight lines of a tile share a cache set, fewer than the
// ways of one) until all its exchanges are done. b ascends: the rows of tile b
// advance 64 bytes per pair, in streams the hardware prefetcher follows, while
// the partner tiles jump across the array. So the partner tile is walked row
// by row, each of its lines finished in four consecutive exchanges, and tile b
// column by column. (Walked the other way, or with the columns of both tiles
// changing at every exchange, the same exchanges run two to three times
// slower beyond L2 size.) Every pair {i, rev i} is exchanged once (both
// exchanges are symmetric in i and r) and every self-reversed i once: the
// result is the schedule's, bit for bit.
constexpr int32_t tileBits = 2;
constexpr int32_t tileSide = 1 << tileBits;
constexpr int32_t reversedSide[tileSide] = {0, 2, 1, 3};  // the two bits of a row or column reversed
// From this many samples (64 KiB) the array exceeds L1 and the tile pairs are
// the quicker order; below, the schedule's order finds the partner lines in
// L1 and saves the tiles' loop and address overhead.
constexpr int32_t tiledFrom = 1 << 13;

bool permuteTiled(float* f, int32_t n) {
    __m128i seen = _mm_setzero_si128();
    const int32_t half = n;
    int32_t unitBits = 0;
    while ((4 << unitBits) < n) ++unitBits;
    const int32_t middleCount = 1 << (unitBits - 2 * tileBits);
    const int32_t row = n / 4;  // floats from row a to row a + 1: unit 1 << (unitBits - tileBits)
    int32_t rb = 0;             // rev(b)
    for (int32_t b = 0; b < middleCount; ++b) {
        if (b > 0) rb = kavFftNextReversed(rb, middleCount / 2);
        if (b > rb) continue;
        float* tile = f + 4 * tileSide * b;
        if (b < rb) {
            float* partnerTile = f + 4 * tileSide * rb;
            // Unrolled, every address is a base plus a constant offset, and the
            // compiler schedules loads ahead of stores it can tell apart: with
            // the loops kept, arrays 32 bytes off a line boundary ran the tiles
            // nearly twice as slowly.
#pragma GCC unroll 4
            for (int32_t x = 0; x < tileSide; ++x) {  // partner row: rev c
#pragma GCC unroll 4
                for (int32_t y = 0; y < tileSide; ++y) {  // partner column: rev a
                    float* at = tile + reversedSide[y] * row + 4 * reversedSide[x];
                    exchangeFour(seen, at, partnerTile + x * row + 4 * y, half);
                }
            }
            continue;
        }
        for (int32_t a = 0; a < tileSide; ++a) {
            for (int32_t c = 0; c < tileSide; ++c) {
                const int32_t inTile = a * tileSide + c, partnerInTile = reversedSide[c] * tileSide + reversedSide[a];
                float* at = tile + a * row + 4 * c;
                if (inTile < partnerInTile)
                    exchangeFour(seen, at, tile + reversedSide[c] * row + 4 * reversedSide[a], half);
                else if (inTile == partnerInTile)
                    exchangeSelf(seen, at, half);
            }
        }
    }
    return sawNaN(seen);
}

}  // namespace

bool kavcBitReverse(KavCplxFloat* data, int32_t n, const int32_t* schedule) {
    if (n < 4) return false;
    float* f = reinterpret_cast<float*>(data);
    return n < tiledFrom ? permuteScheduled(f, n, schedule) : permuteTiled(f, n);
}
