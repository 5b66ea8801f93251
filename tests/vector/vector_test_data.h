// Bit-level access to test vectors without passing floats by value (an x87
// return on i386 would quieten a signalling NaN before the test sees it).
#ifndef KAV_TESTS_VECTOR_TEST_DATA_H
#define KAV_TESTS_VECTOR_TEST_DATA_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "test_buffers.h"

inline uint32_t bitsAt(const float* vec, size_t i) {
    uint32_t bits;
    std::memcpy(&bits, (const unsigned char*)vec + i * sizeof(float), sizeof bits);
    return bits;
}

inline void setBitsAt(float* vec, size_t i, uint32_t bits) {
    std::memcpy((unsigned char*)vec + i * sizeof(float), &bits, sizeof bits);
}

inline void fillBits(GuardedFloats& vec, const std::vector<uint32_t>& bits) {
    for (size_t i = 0; i < bits.size() && i < vec.size(); ++i) setBitsAt(vec.data(), i, bits[i]);
}

inline std::vector<uint32_t> allBits(GuardedFloats& vec) {
    std::vector<uint32_t> bits(vec.size());
    for (size_t i = 0; i < vec.size(); ++i) bits[i] = bitsAt(vec.data(), i);
    return bits;
}

// Byte offsets from a 64-byte boundary that reach every layout the kernels
// distinguish: multiples of 32, 16, 8 and 4, and starts that are not 4-aligned.
inline const std::vector<size_t>& layoutOffsets() {
    static const std::vector<size_t> offsets = {0, 4, 8, 12, 16, 20, 24, 28, 1, 2, 3, 7, 13, 30};
    return offsets;
}

#endif
