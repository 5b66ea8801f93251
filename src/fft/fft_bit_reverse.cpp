// The bit-reversal permutation of the complex FFT: sample j moves to the
// index with j's bits reversed, and the samples moved are checked for NaNs on
// the way (a NaN keeps the radix-2 passes in the x87 unit).
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_sizes.h"

namespace {

// The permutation moves samples as whole 64-bit units. Samples 2i, 2i+1 and
// h+2i, h+2i+1 sit next to each other, so every exchange of the schedule is a
// pair of 128-bit loads, two 64-bit lane interleaves and two stores: for the
// pairs of sample pairs A = (a0, a1), B = (b0, b1) the new contents are
// (a0, b0) and (a1, b1), or the cross-over with C, D for the four-pair swap.
// Integer moves only, so every bit pattern (NaNs included) travels unchanged.
// Every sample is loaded once on its way, and each load also notes whether
// one of its floats is a NaN.
// Lanes of seen become all ones where v holds a NaN: magnitude bits above
// those of infinity.
inline __m128i noteNaNs(__m128i seen, __m128i v) {
    const __m128i magnitude = _mm_and_si128(v, _mm_set1_epi32(0x7FFFFFFF));
    return _mm_or_si128(seen, _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(0x7F800000)));
}

struct SampleUnits64 {
    __m128i seen = _mm_setzero_si128();  // lanes that held a NaN

    __m128i load(const float* at) {
        const __m128i v = _mm_loadu_si128((const __m128i*)at);
        seen = noteNaNs(seen, v);
        return v;
    }
    static void store(float* at, __m128i v) { _mm_storeu_si128((__m128i*)at, v); }

    // i, r: float offsets 4i and 4r of samples 2i and 2r; half: float offset of sample h.
    void exchangeFour(float* f, int32_t half, int32_t i, int32_t r) {
        const __m128i a = load(f + i), b = load(f + half + i);  // (2i, 2i+1), (h+2i, h+2i+1)
        const __m128i c = load(f + r), d = load(f + half + r);  // (2r, 2r+1), (h+2r, h+2r+1)
        store(f + i, _mm_unpacklo_epi64(c, d));                 // 2i <- 2r, 2i+1 <- h+2r
        store(f + half + i, _mm_unpackhi_epi64(c, d));          // h+2i <- 2r+1, h+2i+1 <- h+2r+1
        store(f + r, _mm_unpacklo_epi64(a, b));
        store(f + half + r, _mm_unpackhi_epi64(a, b));
    }
    // Self-reversed i: sample 2i+1 and sample h+2i change places.
    void exchangeSelf(float* f, int32_t half, int32_t i) {
        const __m128i a = load(f + i), b = load(f + half + i);
        store(f + i, _mm_unpacklo_epi64(a, b));
        store(f + half + i, _mm_unpackhi_epi64(a, b));
    }
    bool sawNaN() const { return _mm_movemask_epi8(seen) != 0; }

    // The tiles of middles b <= rb (see permuteBlocked; sideReversed: rev of
    // each row or column number) as a whole: every unit read first, then
    // each unit written from the old contents of its partner, rev(a, c) =
    // (rev c, rev a) in the other tile, or in the same one when b = rb (a
    // self-reversed unit is its own partner). This is exchangeFour for every
    // pair and exchangeSelf for every self-reversed unit.
    template <int32_t Bits>
    void exchangeTiles(float* f, int32_t half, int32_t topShift, int32_t b, int32_t rb, const int32_t* sideReversed) {
        constexpr int32_t side = 1 << Bits;
        alignas(64) __m128i low[2][side][side], high[2][side][side];  // [tile][row][column]
        const int32_t tiles = b == rb ? 1 : 2;
        const int32_t middles[2] = {b, rb};
        for (int32_t t = 0; t < tiles; ++t) {
            for (int32_t row = 0; row < side; ++row) {
                const float* at = f + 4 * ((row << topShift) | (middles[t] << Bits));
                for (int32_t column = 0; column < side; ++column) {
                    low[t][row][column] = load(at + 4 * column);
                    high[t][row][column] = load(at + half + 4 * column);
                }
            }
        }
        for (int32_t t = 0; t < tiles; ++t) {
            const int32_t other = tiles - 1 - t;
            for (int32_t row = 0; row < side; ++row) {
                float* at = f + 4 * ((row << topShift) | (middles[t] << Bits));
                for (int32_t column = 0; column < side; ++column) {
                    const __m128i c = low[other][sideReversed[column]][sideReversed[row]];
                    const __m128i d = high[other][sideReversed[column]][sideReversed[row]];
                    store(at + 4 * column, _mm_unpacklo_epi64(c, d));
                    store(at + half + 4 * column, _mm_unpackhi_epi64(c, d));
                }
            }
        }
    }
};

// For arrays that are only 4-byte aligned: each sample moves as two 32-bit
// words. Same permutation, same result; the NaN check is a separate pass of
// 16-byte loads over the array (n >= 4 samples: a multiple of 8 floats).
struct SampleUnits32 {
    static void swapSample(float* x, float* y) {
        uint32_t wx[2], wy[2];
        std::memcpy(wx, x, sizeof wx);
        std::memcpy(wy, y, sizeof wy);
        std::memcpy(x, wy, sizeof wy);
        std::memcpy(y, wx, sizeof wx);
    }
    void exchangeFour(float* f, int32_t half, int32_t i, int32_t r) {
        swapSample(f + i, f + r);                        // 2i <-> 2r
        swapSample(f + half + i + 2, f + half + r + 2);  // h+2i+1 <-> h+2r+1
        swapSample(f + i + 2, f + half + r);             // 2i+1 <-> h+2r
        swapSample(f + half + i, f + r + 2);             // h+2i <-> 2r+1
    }
    void exchangeSelf(float* f, int32_t half, int32_t i) { swapSample(f + i + 2, f + half + i); }
    // The exchanges of the tiles of middles b <= rb, one pair at a time.
    template <int32_t Bits>
    void exchangeTiles(float* f, int32_t half, int32_t topShift, int32_t b, int32_t rb, const int32_t* sideReversed) {
        constexpr int32_t side = 1 << Bits;
        for (int32_t a = 0; a < side; ++a) {
            for (int32_t c = 0; c < side; ++c) {
                const int32_t i = (a << topShift) | (b << Bits) | c;
                const int32_t r = (sideReversed[c] << topShift) | (rb << Bits) | sideReversed[a];
                if (b < rb || i < r)
                    exchangeFour(f, half, 4 * i, 4 * r);
                else if (i == r)
                    exchangeSelf(f, half, 4 * i);
            }
        }
    }
    static bool holdsNaN(const float* f, int32_t n) {
        __m128i seen = _mm_setzero_si128();
        for (int32_t i = 0; i < 2 * n; i += 8) {
            seen = noteNaNs(seen, _mm_loadu_si128((const __m128i*)(f + i)));
            seen = noteNaNs(seen, _mm_loadu_si128((const __m128i*)(f + i + 4)));
        }
        return _mm_movemask_epi8(seen) != 0;
    }
};

// The schedule lists the pairs (4i, 4r), i < r = rev(i), up to a zero word that
// stands for i = 0, then the other self-reversed 4i up to a final zero.
template <class Units>
void permute(Units& units, float* f, int32_t n, const int32_t* schedule) {
    const int32_t half = n;  // sample h = N/2 starts N floats in
    const int32_t* word = schedule;
    for (; word[0] != 0; word += 2) units.exchangeFour(f, half, word[0], word[1]);
    int32_t self = 0;
    do {
        units.exchangeSelf(f, half, self);
        self = *++word;
    } while (self != 0);
}

// The same exchanges in a cache-friendly order, for long arrays. Split the
// unit index i (the schedule's (m-2)-bit index) into top bits a, middle bits b
// and low bits c, a and c of blockBits bits each; then rev(i) is
// (rev c, rev b, rev a), so all partners of the units with middle b are the
// units with middle rev b. The units with middle b form a tile: 2^blockBits
// rows a, each 2^blockBits consecutive units c, in each half of the array.
// In the schedule's order a partner line is revisited only after a quarter of
// the array has passed through the cache, so above L1 size nearly every
// partner access misses. Here one tile pair (b, rev b) is done at a time
// (exchangeTiles): with 64-bit units every unit of the pair is read into a
// buffer on the stack, then every unit written from its partner's old
// contents, so each line of the pair is read once and written once, and its
// misses overlap in one burst of loads. Exchanged unit by unit instead, the
// pair's loads would follow its stores to addresses with the same low twelve
// bits (its rows lie a multiple of 4 KiB apart), and wait on them. Every
// pair {i, rev i} is exchanged once (both
// exchanges are symmetric in i and r) and every self-reversed i once: the
// result is the schedule's, bit for bit.
constexpr int32_t blockBits = 3;  // rows of 8 units of 16 bytes, two cache lines; a 4 KiB buffer per tile pair
// Below this many samples (128 KiB, within L2) the schedule's order is the
// quicker one: the partner lines are still in L2, and the buffer would double
// the memory operations.
constexpr int32_t blockedFrom = 1 << 14;

int32_t reverseLow(int32_t value, int32_t bits) {
    int32_t reversed = 0;
    for (int32_t k = 0; k < bits; ++k) reversed |= ((value >> k) & 1) << (bits - 1 - k);
    return reversed;
}

template <class Units>
void permuteBlocked(Units& units, float* f, int32_t n, int32_t unitBits) {
    const int32_t half = n;
    const int32_t side = 1 << blockBits;
    const int32_t middleBits = unitBits - 2 * blockBits;
    const int32_t middleCount = 1 << middleBits;
    const int32_t topShift = unitBits - blockBits;
    int32_t sideReversed[side];
    for (int32_t k = 0; k < side; ++k) sideReversed[k] = reverseLow(k, blockBits);
    int32_t middleReversed = 0;  // rev(b)
    for (int32_t b = 0; b < middleCount; ++b) {
        if (b > 0) middleReversed = kavFftNextReversed(middleReversed, middleCount / 2);
        if (b > middleReversed) continue;
        units.template exchangeTiles<blockBits>(f, half, topShift, b, middleReversed, sideReversed);
    }
}

template <class Units>
void permuteAny(Units& units, float* f, int32_t n, const int32_t* schedule) {
    if (n < blockedFrom) {
        permute(units, f, n, schedule);
        return;
    }
    int32_t unitBits = 0;
    while ((4 << unitBits) < n) ++unitBits;
    permuteBlocked(units, f, n, unitBits);
}

}  // namespace

bool kavcBitReverse(KavCplxFloat* data, int32_t n, const int32_t* schedule) {
    if (n < 4) return false;
    float* f = reinterpret_cast<float*>(data);
    if (kavFftIsAligned(data, 8)) {
        SampleUnits64 units;
        permuteAny(units, f, n, schedule);
        return units.sawNaN();
    }
    SampleUnits32 units;
    permuteAny(units, f, n, schedule);
    return SampleUnits32::holdsNaN(f, n);
}
