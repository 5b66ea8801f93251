// The exported real transforms, looked up in the built shared library by name
// and called as an application would. The library keeps its own table cache;
// its results must be the bits of the transforms linked into this test.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fft/kav_fft_tables.h"
#include "kav.h"
#include "shared_library.h"
#include "test_buffers.h"

namespace {

using Transform = void(float*, int, int);

TEST(FftSharedLibrary, RealAndCcsTransformsThroughExportedOperations) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    Transform* realFft = library.function<Transform>("kavsRealFft");
    Transform* ccsFft = library.function<Transform>("kavsCcsFft");
    ASSERT_TRUE(realFft && ccsFft);
    for (const char* hidden : {"kavsRealFftPost", "kavsCcsFftPre", "kavFftTwiddles", "kavcFftCore"})
        EXPECT_EQ(library.symbol(hidden), nullptr) << hidden << " must stay internal";

    std::mt19937 generator(17);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int order : {0, 3, 10, 15}) {
        SCOPED_TRACE(order);
        const size_t n = (size_t)1 << order;
        std::vector<float> input(n + 2);
        for (float& v : input) v = value(generator);

        GuardedFloats viaLibrary(n + 2, 4), linked(n + 2, 4);  // 4 bytes off alignment
        viaLibrary.fill(input);
        linked.fill(input);
        // Only the library is prepared ahead; the linked transform goes straight to its forward
        // call, so equal bits also show that preparing first does not alter a result.
        realFft(nullptr, order, KAV_FFT_PREPARE);
        realFft(viaLibrary.data(), order, KAV_FFT_FORWARD);
        kavsRealFft(linked.data(), order, KAV_FFT_FORWARD);
        for (size_t i = 0; i < n + 2; ++i) ASSERT_EQ(viaLibrary.bits(i), linked.bits(i)) << "spectrum " << i;

        ccsFft(viaLibrary.data(), order, KAV_FFT_INVERSE);
        kavsCcsFft(linked.data(), order, KAV_FFT_INVERSE);
        // Back in the time domain only n samples count; the two extra floats are room for the
        // spectrum, so this comparison leaves them out.
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(viaLibrary.bits(i), linked.bits(i)) << "samples " << i;
            ASSERT_NEAR(viaLibrary.get(i), input[i], 1e-5) << "round trip " << i;
        }
        EXPECT_TRUE(viaLibrary.guardsIntact());
        // These calls go through the looked-up pointers and so reach the library's own cache; the
        // two calls after the loop serve the copy linked into this test.
        realFft(nullptr, order, KAV_FFT_RELEASE);
        ccsFft(nullptr, order, KAV_FFT_RELEASE);
    }
    kavFftFreeAll();
    kavFftFreeWorkBuffer();
}

TEST(FftSharedLibraryDeathTest, FailedCheckEndsTheProcessSilently) {
    // The threadsafe style runs the test binary again for the death test, so the child process
    // loads the library afresh before it reaches the EXPECT_EXIT statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    Transform* ccsFft = library.function<Transform>("kavsCcsFft");
    ASSERT_NE(ccsFft, nullptr);
    float samples[6] = {};
    // Order 2 means n = 4, so the buffer has n + 2 = 6 floats. The call passes neither
    // KAV_FFT_FORWARD nor KAV_FFT_INVERSE, and the pattern ^$ demands an empty stderr.
    EXPECT_EXIT(ccsFft(samples, 2, KAV_FFT_NOSCALE), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
