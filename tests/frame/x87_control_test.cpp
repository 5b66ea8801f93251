#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "x87_control.h"

// Float and double arithmetic runs on SSE on every target (x86-64, and i386
// and Windows through -mfpmath=sse), so it rounds the same way whatever x87
// precision the caller selected; only long double follows the control word.
static_assert(FLT_EVAL_METHOD == 0, "float and double must be evaluated in their own precision");

namespace {

// The process starts with the control word of the platform's C runtime: Linux
// leaves 64-bit precision; Windows programs (and our test programs, linked
// with CRT_fp8.o) start at 53-bit precision.
TEST(X87Control, ProcessStartsWithThePlatformsControlWord) {
#ifdef _WIN32
    EXPECT_EQ(readX87ControlWord(), x87Double);
#else
    EXPECT_EQ(readX87ControlWord(), x87Extended);
#endif
}

// Volatile operands keep the compiler from folding the arithmetic at build
// time, where it would use full extended precision whatever the control word.
TEST(X87Control, EachSettingChangesLongDoubleResults) {
    volatile long double one = 1.0L;
    volatile long double tiny = std::ldexp(1.0L, -60);
    volatile long double three = 3.0L;
    int runs = 0;
    forEachX87Precision([&](uint16_t word) {
        ++runs;
        EXPECT_EQ(readX87ControlWord(), word);
        const long double lost = (one + tiny) - one;
        const long double third = one / three;
        if (word == x87Extended) {
            // 2^-60 fits in a 64-bit mantissa next to 1.
            EXPECT_EQ(lost, std::ldexp(1.0L, -60));
            EXPECT_NE(third, (long double)(1.0 / 3.0));
        } else {
            // At 53 bits the sum rounds back to 1, and 1/3 is the double 1/3.
            EXPECT_EQ(lost, 0.0L);
            EXPECT_EQ(third, (long double)(1.0 / 3.0));
        }
    });
    EXPECT_EQ(runs, 2);
}

TEST(X87Control, CallersWordIsRestored) {
    // Round toward zero, 64-bit precision: a word neither setting uses.
    const uint16_t callers = 0x0F7F;
    ScopedX87ControlWord caller(callers);
    forEachX87Precision([](uint16_t) {});
    EXPECT_EQ(readX87ControlWord(), callers);
    {
        ScopedX87ControlWord inner(x87Double);
        EXPECT_EQ(readX87ControlWord(), x87Double);
    }
    EXPECT_EQ(readX87ControlWord(), callers);
}

TEST(X87Control, FloatAndDoubleArithmeticIgnoreTheX87Precision) {
    volatile double one = 1.0;
    volatile double tiny = std::ldexp(1.0, -60);
    volatile float oneF = 1.0f;
    volatile float tinyF = std::ldexp(1.0f, -30);
    forEachX87Precision([&](uint16_t) {
        // Evaluated in x87 registers at 64-bit precision these would be 2^-60
        // and 2^-30; in SSE registers they round to zero.
        EXPECT_EQ((one + tiny) - one, 0.0);
        EXPECT_EQ((oneF + tinyF) - oneF, 0.0f);
    });
}

}  // namespace
