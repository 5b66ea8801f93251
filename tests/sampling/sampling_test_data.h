// Sample data and definitions shared by the sampling tests. Everything is
// handled as bit patterns: a float passed by value may go through the x87
// stack on i386, which would quieten a signalling NaN.
#ifndef KAV_TESTS_SAMPLING_TEST_DATA_H
#define KAV_TESTS_SAMPLING_TEST_DATA_H

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "test_buffers.h"

// Patterns a sample move must keep: signed zeros, signalling NaNs (a
// conversion would set their quiet bit), NaN payloads of either sign,
// subnormals, infinities.
inline const std::vector<uint32_t>& specialSampleBits() {
    static const std::vector<uint32_t> bits = {0x80000000u, 0x7F800001u, 0xFF812345u, 0x7FC00001u, 0xFFFFFFFFu,
                                               0x00000001u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u, 0x00000000u,
                                               0x7FBFFFFFu};
    return bits;
}

// Random patterns with a special one every third element, so that specials
// fall on every lane of every four-sample group over a few dozen samples.
inline std::vector<uint32_t> sampleBits(size_t count, uint32_t streamKey) {
    std::mt19937 random(streamKey);
    const std::vector<uint32_t>& specials = specialSampleBits();
    std::vector<uint32_t> bits(count);
    for (size_t i = 0; i < count; ++i) bits[i] = i % 3 == 1 ? specials[(i / 3) % specials.size()] : (uint32_t)random();
    return bits;
}

// Written with memcpy, never through a float value.
inline void storeBits(GuardedFloats& buffer, size_t first, const std::vector<uint32_t>& bits) {
    unsigned char* at = (unsigned char*)buffer.data() + first * sizeof(float);
    for (size_t i = 0; i < bits.size(); ++i) std::memcpy(at + i * sizeof(float), &bits[i], sizeof(float));
}

inline std::vector<uint32_t> loadBits(const GuardedFloats& buffer, size_t first, size_t count) {
    std::vector<uint32_t> bits(count);
    for (size_t i = 0; i < count; ++i) bits[i] = buffer.bits(first + i);
    return bits;
}

// Zero insertion by its definition: source sample i at phase + i*factor.
inline std::vector<uint32_t> upSampled(const std::vector<uint32_t>& src, int factor, int phase) {
    std::vector<uint32_t> out(src.size() * (size_t)factor, 0u);
    for (size_t i = 0; i < src.size(); ++i) out[(size_t)phase + i * (size_t)factor] = src[i];
    return out;
}

// Decimation by its definition: positions phase, phase + factor, ... of the
// block, and the position of the next one counted from the block's end.
struct DownSampled {
    std::vector<uint32_t> kept;
    int nextPhase;
};

inline DownSampled downSampled(const std::vector<uint32_t>& src, int factor, int phase) {
    DownSampled result{{}, 0};
    long long position = phase;
    for (; position < (long long)src.size(); position += factor) result.kept.push_back(src[(size_t)position]);
    result.nextPhase = (int)(position - (long long)src.size());
    return result;
}

#endif
