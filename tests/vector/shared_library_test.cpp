// The exported vector operations, looked up in the built shared library by
// name and called as an application would.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shared_library.h"
#include "test_buffers.h"

namespace {

TEST(SharedLibrary, VectorOperations) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto abs1 = library.function<void(float*, int)>("kavsbAbs1");
    auto thresh1 = library.function<void(float*, int, float, int)>("kavsbThresh1");
    auto sqrt1 = library.function<void(float*, int)>("kavsbSqrt1");
    auto mpy1 = library.function<void(float, float*, int)>("kavsbMpy1");
    ASSERT_TRUE(abs1 && thresh1 && sqrt1 && mpy1);
    EXPECT_EQ(library.symbol("kavsbCopy"), nullptr) << "the internal copy must stay hidden";

    GuardedFloats vec(5, 3);  // an odd address, as an application may pass
    vec.fill({-2.0f, 0.25f, -0.0f, 9.0f, -16.0f});
    abs1(vec.data(), 5);
    EXPECT_EQ(vec.values(), (std::vector<float>{2.0f, 0.25f, 0.0f, 9.0f, 16.0f}));
    EXPECT_EQ(vec.bits(2), 0u);

    thresh1(vec.data(), 5, 1.0f, 0);
    EXPECT_EQ(vec.values(), (std::vector<float>{2.0f, 1.0f, 1.0f, 9.0f, 16.0f}));

    thresh1(vec.data(), 5, 10.0f, 1);
    EXPECT_EQ(vec.values(), (std::vector<float>{2.0f, 1.0f, 1.0f, 9.0f, 10.0f}));

    // All positive: estimate path, a few ulp from the root.
    sqrt1(vec.data(), 5);
    const double roots[] = {std::sqrt(2.0), 1.0, 1.0, 3.0, std::sqrt(10.0)};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(vec.get(i), roots[i], 4 * 1.2e-7 * roots[i]) << i;

    mpy1(-0.5f, vec.data(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(vec.get(i), -0.5 * roots[i], 4 * 1.2e-7 * roots[i]) << i;
    EXPECT_TRUE(vec.guardsIntact());
}

}  // namespace
