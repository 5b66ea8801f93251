// kav.hpp's processors with the output on top of the input, the streaming
// multi-rate filter fed blocks of any length, and the linear-phase delay.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "kav.hpp"

namespace {

// The same key gives the same values within a build, which is enough because both sides of a
// comparison start from one vector.
std::vector<float> randomFloats(std::size_t count, unsigned streamKey) {
    std::mt19937 generator(streamKey);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& value : values) value = distribution(generator);
    return values;
}

// Sizes are not compared here, so the caller must know that both arrays hold count floats.
bool sameBits(const float* a, const float* b, std::size_t count) {
    return std::memcmp(a, b, count * sizeof(float)) == 0;
}

// Symmetric about its fourth tap, which the group delay checks below depend on.
const std::vector<float> lowPass = {0.02f, 0.1f, 0.23f, 0.3f, 0.23f, 0.1f, 0.02f};
const std::vector<float> biquad = {0.2f, 0.4f, 0.2f, 1.0f, -0.5f, 0.3f};

TEST(WrapperSameArray, ProcessorsGiveTheOutputsOfSeparateArrays) {
    const std::vector<float> input = randomFloats(301, 1);

    // Filters come in pairs with equal taps: one writes to a separate array and supplies the
    // reference, the other writes over its input. A pair sees the same blocks, so their histories
    // stay comparable.
    kav::FirFilter separateFir(lowPass), sameFir(lowPass);
    std::vector<float> expected = separateFir.process(input);
    std::vector<float> work = input;
    sameFir.process(work, work);
    EXPECT_TRUE(sameBits(work.data(), expected.data(), input.size())) << "FirFilter, single-rate";
    // The history kept is the input's, not the outputs written over it.
    expected = separateFir.process(input);
    // Seven taps look back six samples, so a history saved from the overwritten array would show
    // up in the first outputs of this block.
    work = input;
    sameFir.process(work.data(), work.data(), work.size());
    EXPECT_TRUE(sameBits(work.data(), expected.data(), input.size())) << "FirFilter, second block";

    // Decimation by 2 with the output starting inside the input.
    kav::FirFilter separateDown = kav::FirFilter::multiRate(lowPass, 1, 2);
    kav::FirFilter sameDown = kav::FirFilter::multiRate(lowPass, 1, 2);
    std::vector<float> halves(150);
    separateDown.process(input.data(), halves.data(), 150);
    work = input;
    // Cycle i reads inputs 2i and 2i + 1 and its output goes to element 10 + i. The first output
    // thus lands on element 10, which cycle 5 has yet to read, so writing straight through would
    // spoil later inputs.
    sameDown.process(work.data(), work.data() + 10, 150);
    EXPECT_TRUE(sameBits(work.data() + 10, halves.data(), 150)) << "FirFilter, multi-rate, shifted output";

    kav::IirFilter separateIir = kav::IirFilter::biquads(biquad), sameIir = kav::IirFilter::biquads(biquad);
    expected = separateIir.process(input);
    work = input;
    sameIir.process(work, work);
    EXPECT_TRUE(sameBits(work.data(), expected.data(), input.size())) << "IirFilter";

    std::vector<std::complex<float>> complexInput(100);
    for (std::size_t i = 0; i < complexInput.size(); ++i) complexInput[i] = {input[2 * i], input[2 * i + 1]};
    kav::ComplexIirFilter separateComplex = kav::ComplexIirFilter::biquads(biquad),
                          sameComplex = kav::ComplexIirFilter::biquads(biquad);
    std::vector<std::complex<float>> complexExpected = separateComplex.process(complexInput);
    std::vector<std::complex<float>> complexWork = complexInput;
    sameComplex.process(complexWork, complexWork);
    // The 8 is the size in bytes of a std::complex<float>.
    EXPECT_EQ(std::memcmp(complexWork.data(), complexExpected.data(), complexWork.size() * 8), 0) << "ComplexIirFilter";

    kav::Resampler separateResampler(lowPass, 3, 2), sameResampler(lowPass, 3, 2);
    expected = separateResampler.process(input);  // 150 cycles: 450 outputs, 1 input pending
    work = input;
    // The outputs outnumber the inputs, so the array grows before its pointers are taken. Cycle 0
    // yields elements 0 to 2, while element 2 is still an input of cycle 1.
    work.resize(450);
    ASSERT_EQ(sameResampler.process(work.data(), input.size(), work.data()), 450u);
    EXPECT_TRUE(sameBits(work.data(), expected.data(), 450)) << "Resampler";
}

TEST(WrapperResampler, AnyBlockCutGivesTheOutputsOfOneCall) {
    const std::vector<float> input = randomFloats(1000, 2);
    const std::vector<float> taps = randomFloats(23, 3);
    struct Case {
        int up, down;
    };
    for (Case rate : {Case{3, 2}, Case{2, 3}, Case{1, 4}, Case{5, 1}, Case{4, 7}}) {
        kav::Resampler whole(taps, rate.up, rate.down);
        std::vector<float> expected = whole.process(input);
        // The division comes first because only whole cycles give output: at 4/7, 1000 / 7 = 142
        // cycles give 568 samples and 6 inputs stay pending.
        ASSERT_EQ(expected.size(), input.size() / std::size_t(rate.down) * std::size_t(rate.up));
        ASSERT_EQ(whole.pendingInputs(), input.size() % std::size_t(rate.down));

        // The multi-rate FirFilter on the whole cycles gives the same bits.
        kav::FirFilter reference = kav::FirFilter::multiRate(taps, rate.up, rate.down);
        // FirFilter counts in whole cycles, so the pending inputs are cut off: 994 remain at 4/7.
        std::vector<float> cycles(input.begin(), input.end() - std::ptrdiff_t(whole.pendingInputs()));
        EXPECT_TRUE(sameBits(reference.process(cycles).data(), expected.data(), expected.size()));

        kav::Resampler pieces(taps, rate.up, rate.down);
        std::mt19937 generator(unsigned(rate.up * 10 + rate.down));
        // Zero is a possible length, so empty blocks are covered; such a round leaves the position
        // unchanged and the loop draws again.
        std::uniform_int_distribution<std::size_t> length(0, 9);
        std::vector<float> got;
        for (std::size_t at = 0; at < input.size();) {
            std::size_t n = std::min(length(generator), input.size() - at);
            std::vector<float> block(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + n));
            // Ask before processing, since the answer depends on the inputs pending now. At 3/2
            // with one pending, three more make two cycles and 6 outputs; asked afterwards, with
            // none pending, the answer would be 3.
            std::size_t announced = pieces.outputLength(n);
            std::vector<float> out = pieces.process(block);
            EXPECT_EQ(out.size(), announced);
            got.insert(got.end(), out.begin(), out.end());
            at += n;
        }
        ASSERT_EQ(got.size(), expected.size()) << rate.up << "/" << rate.down;
        EXPECT_TRUE(sameBits(got.data(), expected.data(), got.size())) << rate.up << "/" << rate.down;

        // The stream may end with inputs pending and has a history, so reset() must drop both to
        // match a new object.
        pieces.reset();
        EXPECT_EQ(pieces.pendingInputs(), 0u);
        kav::Resampler fresh(taps, rate.up, rate.down);
        EXPECT_EQ(pieces.process(input), fresh.process(input)) << "reset gives a fresh stream";
    }
    // A zero factor or an empty tap list is refused by the constructor, before any sample is
    // processed.
    EXPECT_THROW(kav::Resampler(taps, 0, 2), std::invalid_argument);
    EXPECT_THROW(kav::Resampler(taps, 2, 0), std::invalid_argument);
    EXPECT_THROW(kav::Resampler(std::vector<float>{}, 2, 3), std::invalid_argument);
}

// The delay is (taps - 1) / 2, so an even count gives a half sample: (4 - 1) / 2 = 1.5. Taps that
// are neither symmetric nor antisymmetric, such as 1, 2, 3, have no single delay and throw.
TEST(WrapperFir, GroupDelayOfLinearPhaseTaps) {
    EXPECT_EQ(kav::FirFilter(lowPass).groupDelay(), 3.0);
    EXPECT_EQ(kav::FirFilter(std::vector<float>{1, 2, 2, 1}).groupDelay(), 1.5);
    EXPECT_EQ(kav::FirFilter(std::vector<float>{1, 0, -1}).groupDelay(), 1.0) << "antisymmetric";
    EXPECT_EQ(kav::FirFilter(std::vector<float>{0.5f}).groupDelay(), 0.0);
    EXPECT_THROW(kav::FirFilter(std::vector<float>{1, 2, 3}).groupDelay(), std::invalid_argument);
    EXPECT_EQ(kav::FirFilter::multiRate(lowPass, 3, 2).groupDelay(), 3.0) << "up-sampled samples";
    // The same three up-sampled samples, divided by the down factor: 3 / 2 = 1.5.
    EXPECT_EQ(kav::Resampler(lowPass, 3, 2).groupDelay(), 1.5) << "output samples";

    // The delay is what a linear-phase filter shows: an impulse comes out
    // centred (taps - 1) / 2 samples later.
    std::vector<float> impulse(20, 0.0f);
    impulse[5] = 1.0f;
    std::vector<float> out = kav::FirFilter(lowPass).process(impulse);
    // The impulse at 5 meets the middle tap at output 8. Outputs 6 and 10 show the second and
    // sixth taps, both 0.1. Exact comparison holds because the other products are zero.
    EXPECT_EQ(out[5 + 3], 0.3f);
    EXPECT_EQ(out[5 + 3 - 2], out[5 + 3 + 2]);
}

}  // namespace
