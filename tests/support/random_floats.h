// Random test and benchmark data: floats drawn uniformly from [low, high) by
// a Mersenne Twister started from streamKey, so that a stream key names one
// fixed sequence of values.
#ifndef KAV_TESTS_RANDOM_FLOATS_H
#define KAV_TESTS_RANDOM_FLOATS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<float> randomFloats(std::size_t count, uint32_t streamKey, float low = -1.0f,
                                       float high = 1.0f) {
    std::mt19937 generator(streamKey);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> values(count);
    for (float& v : values) v = value(generator);
    return values;
}

#endif
