// Single samples as 32-bit patterns. A float held in a C++ variable may be
// loaded onto the x87 stack on i386 (a float returned by value always is),
// and that quietens a signalling NaN; an integer register never changes it.
#ifndef KAV_SAMPLING_BITS_H
#define KAV_SAMPLING_BITS_H

#include <cstdint>
#include <cstring>

inline uint32_t kavSamplingLoadBits(const float* at) {
    uint32_t bits;
    std::memcpy(&bits, at, sizeof bits);
    return bits;
}

inline void kavSamplingStoreBits(float* at, uint32_t bits) { std::memcpy(at, &bits, sizeof bits); }

#endif
