// Sums in SSE2 double (the multi-rate kernels, the tail of kavFirConvolve)
// against the same kernels forced onto the x87 unit through the test seam,
// bit for bit: every factor pair up to 8 with every phase, and single-rate
// blocks of every tail length, under both x87 precisions and every rounding
// mode, over random data, data built to land outputs next to rounding
// boundaries, and special values; the settings under which SSE2 must not
// stand in; and a bound made too small, which must show in the bits.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fir/kav_fir_sums_seam.h"
#include "fir_test_support.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

// x87 rounding control (bits 10-11) and MXCSR rounding control (bits 13-14)
// use the same encoding: 0 nearest, 1 down, 2 up, 3 toward zero.
struct FpSettings {
    uint16_t x87Control;
    uint32_t mxcsr;
    const char* why;
};

FpSettings settingsFor(uint16_t precisionWord, int rounding) {
    return {(uint16_t)(precisionWord | rounding << 10), (uint32_t)(0x1F80 | rounding << 13), "matching"};
}

std::vector<FpSettings> matchingSettings() {
    std::vector<FpSettings> all;
    for (uint16_t word : {x87Extended, x87Double})
        for (int rounding = 0; rounding < 4; ++rounding) all.push_back(settingsFor(word, rounding));
    return all;
}

class ForcedX87 {
public:
    ForcedX87() { kavFirSumsForce(KavFirSumsPath::x87); }
    ~ForcedX87() { kavFirSumsForce(KavFirSumsPath::chosen); }
};

// ---- data ---------------------------------------------------------------------

enum class Data {
    random,
    nearBoundaries,
    specials
};

std::vector<float> fromBits(const std::vector<uint32_t>& bits) {
    std::vector<float> v(bits.size());
    std::memcpy(v.data(), bits.data(), sizeof(float) * bits.size());
    return v;
}

uint32_t bitsOfFloat(float value) { return floatBits(value); }

// Near boundaries: taps of +-1 and +-1/2, inputs mostly zero, some on a
// coarse grid (their products sum exactly to floats of a few bits), some a
// half float step of such a sum (midpoints) and some between the two sums'
// resolutions (below double's, above the 64-bit x87 unit's), of either sign:
// the exact sums lie on or just beside a float or a midpoint, where double and
// 64-bit sums round differently.
uint32_t nearBoundarySample(std::mt19937& rng) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    const float sign = std::uniform_int_distribution<int>(0, 1)(rng) ? -1.0f : 1.0f;
    const int shift = std::uniform_int_distribution<int>(0, 3)(rng);
    float v = 0.0f;
    if (kind >= 4 && kind < 6)
        v = sign * (float)std::uniform_int_distribution<int>(1, 15)(rng) / 8.0f;
    else if (kind < 8 && kind >= 6)
        v = sign * std::ldexp(1.0f, -24 + shift);
    else if (kind >= 8)
        v = sign * std::ldexp(1.0f, -60 + shift);
    return bitsOfFloat(v);
}

uint32_t nearBoundaryTap(std::mt19937& rng) {
    const float taps[] = {1.0f, -1.0f, 0.5f, -0.5f};
    return bitsOfFloat(taps[std::uniform_int_distribution<int>(0, 3)(rng)]);
}

// Specials: NaNs of several payloads and both signs (signalling ones too),
// infinities, subnormals, signed zeros, values near the top of the range,
// among ordinary samples.
uint32_t specialSample(std::mt19937& rng) {
    const uint32_t patterns[] = {0x7FC00000u, 0xFFC00000u, 0x7FA00001u, 0x7FC12345u, 0xFFF00F00u,
                                 0x7F800000u, 0xFF800000u, 0x00000001u, 0x807FFFFFu, 0x00012345u,
                                 0x80000000u, 0x00000000u, 0x7F7FFFFFu, 0xFF7FFFF0u, 0x00800000u};
    const int pick = std::uniform_int_distribution<int>(0, 59)(rng);
    if (pick < 15) return patterns[pick];
    if (pick < 30) return std::uniform_int_distribution<uint32_t>(0, 0x007FFFFFu)(rng) | (pick & 1u) << 31;
    return bitsOfFloat(std::ldexp(std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng),
                                  std::uniform_int_distribution<int>(-140, 120)(rng)));
}

std::vector<float> samples(std::mt19937& rng, Data data, size_t count, bool taps = false) {
    if (data == Data::random) return randomSamples(rng, count);
    std::vector<uint32_t> bits(count);
    for (uint32_t& b : bits) {
        if (data == Data::nearBoundaries)
            b = taps ? nearBoundaryTap(rng) : nearBoundarySample(rng);
        else if (taps && std::uniform_int_distribution<int>(0, 3)(rng))
            b = bitsOfFloat(std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng));
        else
            b = specialSample(rng);
    }
    return fromBits(bits);
}

// ---- the comparison -----------------------------------------------------------

struct Design {
    Rate rate;
    std::vector<float> taps, history;
    std::vector<std::vector<float>> blocks;  // D len inputs each
};

Design randomDesign(std::mt19937& rng, Rate rate, int tapsLen, Data data, std::vector<int> lens) {
    Design d{rate, samples(rng, data, (size_t)tapsLen, true), {}, {}};
    d.history = samples(rng, data, (size_t)delayLength(tapsLen, rate));
    for (int len : lens) d.blocks.push_back(samples(rng, data, (size_t)len * rate.down));
    return d;
}

// Runs the design's blocks through one filter; the outputs of all blocks
// and the final delay line, as bits.
std::vector<uint32_t> runDesign(const Design& d) {
    Filter f(d.taps, d.rate, d.history);
    std::vector<uint32_t> bits;
    for (const std::vector<float>& src : d.blocks) {
        const int len = (int)(src.size() / (size_t)d.rate.down);
        GuardedFloats dst((size_t)len * d.rate.up);
        kavsbFirl(&f.tapState, &f.dlyState, src.data(), dst.data(), len);
        EXPECT_TRUE(dst.guardsIntact());
        for (size_t i = 0; i < dst.size(); ++i) bits.push_back(dst.bits(i));
    }
    for (size_t k = 0; k < f.line.size(); ++k) bits.push_back(f.line.bits(k));
    EXPECT_TRUE(f.line.guardsIntact());
    return bits;
}

std::vector<uint32_t> runOnX87(const Design& d) {
    ForcedX87 forced;
    return runDesign(d);
}

// The index of the first differing element, or -1.
ptrdiff_t firstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return (ptrdiff_t)i;
    return -1;
}

std::string describe(const Design& d, const FpSettings& s) {
    std::ostringstream out;
    out << "U " << d.rate.up << " upPhase " << d.rate.upPhase << " D " << d.rate.down << " downPhase "
        << d.rate.downPhase << " T " << d.taps.size() << " x87 " << std::hex << s.x87Control << " mxcsr " << s.mxcsr
        << " (" << s.why << ")";
    return out.str();
}

void expectX87Bits(const Design& d, const FpSettings& s) {
    ScopedFpSettings scope(s.x87Control, s.mxcsr);
    const std::vector<uint32_t> expected = runOnX87(d);
    const std::vector<uint32_t> chosen = runDesign(d);
    const ptrdiff_t at = firstDifference(chosen, expected);
    ASSERT_EQ(at, -1) << describe(d, s) << ": element " << at << " " << std::hex << chosen[(size_t)at] << " against "
                      << expected[(size_t)at];
}

// In every rounding mode at 64-bit precision: the designs give the x87 bits
// with the proven bound, and some output of one of them differs with the
// bound divided by 2^40.
void expectWeakenedBoundToShow(std::initializer_list<const Design*> designs) {
    for (int rounding = 0; rounding < 4; ++rounding) {
        bool differs = false;
        for (const Design* d : designs) {
            const FpSettings s = settingsFor(x87Extended, rounding);
            expectX87Bits(*d, s);
            ScopedFpSettings scope(s.x87Control, s.mxcsr);
            const std::vector<uint32_t> expected = runOnX87(*d);
            kavFirSumsWeakenBound(40);
            const std::vector<uint32_t> weakened = runDesign(*d);
            kavFirSumsWeakenBound(0);
            differs = differs || firstDifference(weakened, expected) != -1;
        }
        EXPECT_TRUE(differs) << "rounding " << rounding;
    }
}

// Tap counts 1 .. 600, small ones (shorter than a phase's factor, a
// single tap per phase) more often.
int randomTapCount(std::mt19937& rng) {
    const int pick = std::uniform_int_distribution<int>(0, 3)(rng);
    if (pick == 0) return std::uniform_int_distribution<int>(1, 9)(rng);
    if (pick == 1) return std::uniform_int_distribution<int>(10, 70)(rng);
    return std::uniform_int_distribution<int>(1, 600)(rng);
}

// Every U and D from 1 to 8 with every pair of phases, a random design each,
// under both precisions and the four rounding modes; the kinds of data take
// turns. The fallback must have run.
TEST(MultiRateSums, GiveTheX87BitsForEveryFactorAndPhase) {
    std::mt19937 rng(23);
    const KavFirSumsCounts before = kavFirSumsCounts();
    const std::vector<FpSettings> settings = matchingSettings();
    int index = 0;
    for (int up = 1; up <= 8; ++up)
        for (int down = 1; down <= 8; ++down)
            for (int upPhase = 0; upPhase < up; ++upPhase)
                for (int downPhase = 0; downPhase < down; ++downPhase, ++index) {
                    const Data data = Data(index % 3);
                    const int tapsLen = randomTapCount(rng);
                    const int lineLength = delayLength(tapsLen, Rate{up, upPhase, down, downPhase, true});
                    const Design d = randomDesign(rng, Rate{up, upPhase, down, downPhase, true}, tapsLen, data,
                                                  {1, std::uniform_int_distribution<int>(2, 40)(rng), lineLength + 3});
                    for (const FpSettings& s : settings) expectX87Bits(d, s);
                    if (HasFatalFailure()) return;
                }
    const KavFirSumsCounts after = kavFirSumsCounts();
    EXPECT_GT(after.rechecked, before.rechecked);
    EXPECT_GT(after.fallbacks, before.fallbacks);
}

// Blocks long enough to span several fillings of the kernels' buffer, and
// phases of many taps: more than the kernels keep in double (1,024, then
// converted as used), and more than fit the input buffer (4,100: summed on
// the x87 unit).
TEST(MultiRateSums, GiveTheX87BitsAcrossLongBlocks) {
    std::mt19937 rng(29);
    struct Case {
        Rate rate;
        int tapsLen, len;
    } cases[] = {
        {{1, 0, 1, 0, true}, 600, 9000},
        {{1, 0, 8, 5, true}, 40, 2500},
        {{3, 1, 2, 1, true}, 257, 3000},
        {{7, 6, 5, 2, true}, 600, 1500},
        {{8, 3, 1, 0, true}, 600, 1200},
        {{1, 0, 4, 3, true}, 600, 3000},
        {{1, 0, 2, 1, true}, 1500, 800},
        {{3, 2, 1, 0, true}, 3100, 500},
        {{1, 0, 1, 0, true}, 4100, 300},
    };
    for (const Case& c : cases)
        for (Data data : {Data::random, Data::nearBoundaries, Data::specials}) {
            const Design d = randomDesign(rng, c.rate, c.tapsLen, data, {c.len, 7, c.len + 11});
            for (const FpSettings& s : matchingSettings()) expectX87Bits(d, s);
            if (HasFatalFailure()) return;
        }
}

// Settings under which SSE2 must not stand in, each with data on which the
// SSE2 sums would give other bits: the x87 unit's bits regardless.
TEST(MultiRateSums, OtherSettingsKeepTheX87Sums) {
    std::mt19937 rng(31);
    const FpSettings cases[] = {
        {0x027F, 0x1F80 | 0x0040, "denormals-are-zero"},
        {0x037F, 0x1F80 | 0x0040, "denormals-are-zero"},
        {0x027F, 0x1F80 | 0x8000, "flush-to-zero"},
        {0x037F, 0x1F80 | 0x8000, "flush-to-zero"},
        {0x027F, 0x1F80 | 3 << 13, "x87 to nearest, SSE toward zero"},
        {0x037F | 1 << 10, 0x1F80 | 2 << 13, "x87 down, SSE up"},
        {0x007F, 0x1F80, "24-bit precision"},
        {0x027B, 0x1F80, "x87 divide-by-zero unmasked"},
        {0x027F, 0x1F80 & ~0x0200u, "SSE divide-by-zero unmasked"},
    };
    // Subnormal inputs and sums (for the flushing settings), and sums whose
    // rounding the mode or precision decides.
    for (const FpSettings& s : cases) {
        std::vector<float> tiny = randomSamples(rng, 64);
        for (float& v : tiny) v = std::ldexp(v, -130);
        Design subnormal{{1, 0, 2, 1, true}, {1.0f, 0.5f, -0.25f, 1.0f, 0.75f}, tiny, {tiny}};
        expectX87Bits(subnormal, s);
        // T 5, a block of 63: the start (4), 14 groups of four, a tail of 3.
        const std::vector<float> block63(tiny.begin(), tiny.begin() + 63);
        Design singleSubnormal{singleRate, {1.0f, 0.5f, -0.25f, 1.0f, 0.75f}, tiny, {block63}};
        expectX87Bits(singleSubnormal, s);
        expectX87Bits(randomDesign(rng, singleRate, 24, Data::nearBoundaries, {26, 25, 24}), s);
        expectX87Bits(randomDesign(rng, {3, 2, 2, 0, true}, 31, Data::random, {50}), s);
        expectX87Bits(randomDesign(rng, {1, 0, 3, 1, true}, 24, Data::nearBoundaries, {200}), s);
        if (HasFatalFailure()) return;
    }
}

// Near-boundary data with the bound of the 64-bit-precision check divided
// by 2^40: the double sums are then taken where they round otherwise than
// the x87 sums, and the bits show it. To nearest, the random data's double
// sums that land beside a midpoint land on it (no bound settles those), so
// a crafted stream adds: every output (taps all 1, D 7) sums 2, 2^-23 (the
// midpoint above 2), four times 3 2^-53 and then -13 2^-53, exactly 0.25
// 2^-51 below the midpoint, while each double addition of 3 2^-53 rounds up
// by 2^-53 and the double sum ends 2^-51 above it.
TEST(MultiRateSums, WeakenedBoundGivesOtherBits) {
    std::mt19937 rng(37);
    const Design random = randomDesign(rng, {2, 1, 3, 2, true}, 48, Data::nearBoundaries, {400, 400});
    const float step = std::ldexp(1.0f, -53);
    std::vector<float> pattern = {-13 * step, 3 * step, 3 * step, 3 * step, 3 * step, std::ldexp(1.0f, -23), 2.0f};
    std::vector<float> stream;
    for (int r = 0; r < 50; ++r) stream.insert(stream.end(), pattern.begin(), pattern.end());
    const Design crafted{{1, 0, 7, 6, true}, std::vector<float>(7, 1.0f), {}, {stream}};
    expectWeakenedBoundToShow({&random, &crafted});
}

// Single-rate blocks of T 1 to 600 whose kavFirConvolve part ends in 1, 2
// or 3 outputs past its groups of four (the tail), block after block.
TEST(SingleRateTailSums, GiveTheX87Bits) {
    std::mt19937 rng(41);
    const KavFirSumsCounts before = kavFirSumsCounts();
    for (int round = 0; round < 60; ++round) {
        const int tapsLen = randomTapCount(rng);
        std::vector<int> lens;
        for (int tail = 1; tail <= 3; ++tail)
            lens.push_back(tapsLen - 1 + 4 * std::uniform_int_distribution<int>(0, 5)(rng) + tail);
        const Design d = randomDesign(rng, singleRate, tapsLen, Data(round % 3), lens);
        for (const FpSettings& s : matchingSettings()) expectX87Bits(d, s);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(kavFirSumsCounts().fallbacks, before.fallbacks);
}

// As for the multi-rate kernels: to nearest, the crafted stream's tail
// output (T 7, a block of 35: output 34) sums 2, 2^-23, four times 3 2^-53
// and -13 2^-53; in the directed modes near-boundary blocks of three tail
// outputs each.
TEST(SingleRateTailSums, WeakenedBoundGivesOtherBits) {
    std::mt19937 rng(43);
    const Design random =
        randomDesign(rng, singleRate, 24, Data::nearBoundaries, std::vector<int>(200, 24 - 1 + 4 * 2 + 3));
    const float step = std::ldexp(1.0f, -53);
    const std::vector<float> pattern = {-13 * step, 3 * step, 3 * step, 3 * step, 3 * step, std::ldexp(1.0f, -23),
                                        2.0f};
    std::vector<float> stream;
    for (int r = 0; r < 5; ++r) stream.insert(stream.end(), pattern.begin(), pattern.end());
    const Design crafted{singleRate, std::vector<float>(7, 1.0f), {}, {stream}};
    expectWeakenedBoundToShow({&random, &crafted});
}

}  // namespace
