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

// count complex samples (KavCplxFloat, std::complex<float>: any type built
// from a real and an imaginary float) with both parts from the sequence of
// randomFloats, real part first.
template <class Complex>
std::vector<Complex> randomComplex(std::size_t count, uint32_t streamKey, float low = -1.0f, float high = 1.0f) {
    const std::vector<float> parts = randomFloats(2 * count, streamKey, low, high);
    std::vector<Complex> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values.push_back(Complex{parts[2 * i], parts[2 * i + 1]});
    return values;
}

#endif
