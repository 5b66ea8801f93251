// Up- and down-sampling as an application sees them: looked up by name in
// the loaded shared library and called through plain function pointers.
#include <gtest/gtest.h>

#include <vector>

#include "kav.h"
#include "sampling_test_data.h"
#include "shared_library.h"
#include "test_buffers.h"

namespace {

TEST(SamplingSharedLibrary, UpThenDownGivesTheBlockBack) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto up = library.function<decltype(kavsUpSample)>("kavsUpSample");
    auto down = library.function<decltype(kavsDownSample)>("kavsDownSample");
    ASSERT_TRUE(up && down);

    const std::vector<uint32_t> bits = sampleBits(11, 2);
    GuardedFloats src(11, 1), wide(44), back(11);
    storeBits(src, 0, bits);
    int wideLen = 0, upPhase = 3;
    up(src.data(), 11, wide.data(), &wideLen, 4, &upPhase);
    EXPECT_EQ(wideLen, 44);
    EXPECT_EQ(loadBits(wide, 0, 44), upSampled(bits, 4, 3));

    int backLen = 0, downPhase = 3;
    down(wide.data(), 44, back.data(), &backLen, 4, &downPhase);
    EXPECT_EQ(backLen, 11);
    EXPECT_EQ(downPhase, 3);
    EXPECT_EQ(loadBits(back, 0, 11), bits);
    EXPECT_TRUE(wide.guardsIntact() && back.guardsIntact());
}

}  // namespace
