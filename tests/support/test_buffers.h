// Output buffers with guard elements, and bit-level float helpers.
#ifndef KAV_TESTS_TEST_BUFFERS_H
#define KAV_TESTS_TEST_BUFFERS_H

#include <cstdint>
#include <cstring>
#include <vector>

inline uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A float array placed at a chosen byte offset from a 64-byte boundary, with
// canary floats before and after it. The canary is a NaN pattern no kernel
// produces by arithmetic.
class GuardedFloats {
public:
    static constexpr uint32_t canaryBits = 0x7FA5A5A5u;
    static constexpr size_t guardCount = 16;

    GuardedFloats(size_t count, size_t byteOffset = 0)
        : count_(count), storage_((count + 2 * guardCount) * sizeof(float) + 128 + byteOffset) {
        uintptr_t base = ((uintptr_t)storage_.data() + 63) & ~(uintptr_t)63;
        front_ = (unsigned char*)base;
        data_ = (float*)(front_ + guardCount * sizeof(float) + byteOffset);
        // Lay canaries before and after, byte by byte (data_ may be unaligned).
        for (size_t i = 0; i < guardCount; ++i) {
            storeBits(front_ + i * sizeof(float) + byteOffset, canaryBits);
            storeBits((unsigned char*)data_ + (count_ + i) * sizeof(float), canaryBits);
        }
    }

    float* data() { return data_; }
    size_t size() const { return count_; }

    float get(size_t i) const {
        float value;
        std::memcpy(&value, (const unsigned char*)data_ + i * sizeof(float), sizeof value);
        return value;
    }
    // Read straight from memory: passing a float by value may go through the
    // x87 stack on i386, which would quieten a signalling NaN.
    uint32_t bits(size_t i) const { return loadBits((const unsigned char*)data_ + i * sizeof(float)); }
    void set(size_t i, float value) { std::memcpy((unsigned char*)data_ + i * sizeof(float), &value, sizeof value); }
    void fill(const std::vector<float>& values) {
        for (size_t i = 0; i < values.size() && i < count_; ++i) set(i, values[i]);
    }
    std::vector<float> values() const {
        std::vector<float> out(count_);
        for (size_t i = 0; i < count_; ++i) out[i] = get(i);
        return out;
    }

    // True when no guard element before or after the array was written.
    bool guardsIntact() const {
        const size_t byteOffset = (size_t)((const unsigned char*)data_ - front_) - guardCount * sizeof(float);
        for (size_t i = 0; i < guardCount; ++i) {
            if (loadBits(front_ + i * sizeof(float) + byteOffset) != canaryBits) return false;
            if (loadBits((const unsigned char*)data_ + (count_ + i) * sizeof(float)) != canaryBits) return false;
        }
        return true;
    }

private:
    static void storeBits(unsigned char* at, uint32_t bits) { std::memcpy(at, &bits, sizeof bits); }
    static uint32_t loadBits(const unsigned char* at) {
        uint32_t bits;
        std::memcpy(&bits, at, sizeof bits);
        return bits;
    }

    size_t count_;
    std::vector<unsigned char> storage_;
    unsigned char* front_;
    float* data_;
};

#endif
