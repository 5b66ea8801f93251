// The floating-point settings a caller's thread runs with, read from the x87
// control word and MXCSR, and the one question the exact SSE2 paths ask of
// them: may SSE2 double arithmetic stand in for the x87 unit here?
//
// An SSE2 double path gives the x87 unit's bits only when both units round in
// the same direction, nothing flushes subnormals (flush-to-zero and
// denormals-are-zero act on SSE alone), and every exception is masked in both
// units (an unmasked one would trap at different instructions in the two).
// The library reads these settings and never changes them.
#ifndef KAV_FRAME_FP_ENVIRONMENT_H
#define KAV_FRAME_FP_ENVIRONMENT_H

#include <xmmintrin.h>

#include <cstdint>

// x87 control word: exception masks in bits 0-5, precision control in bits
// 8-9 (2: 53 bits, 3: 64 bits), rounding control in bits 10-11.
constexpr uint16_t kavX87ExceptionMasks = 0x003F;
constexpr uint16_t kavX87PrecisionControl = 0x0300;
constexpr uint16_t kavX87Precision53 = 0x0200;
constexpr uint16_t kavX87Precision64 = 0x0300;
constexpr int kavX87RoundingShift = 10;
// MXCSR: denormals-are-zero in bit 6, exception masks in bits 7-12, rounding
// control in bits 13-14 (the same encoding as the x87 one), flush-to-zero in bit 15.
constexpr uint32_t kavMxcsrDenormalsAreZero = 0x0040;
constexpr uint32_t kavMxcsrExceptionMasks = 0x1F80;
constexpr uint32_t kavMxcsrFlushToZero = 0x8000;
constexpr int kavMxcsrRoundingShift = 13;

// Rounding directions, as both units encode them.
enum class KavRounding : uint32_t {
    nearest = 0,
    down = 1,
    up = 2,
    towardZero = 3
};

struct KavFpEnvironment {
    uint16_t x87Control;
    uint32_t mxcsr;

    static KavFpEnvironment read() {
        uint16_t control;
        __asm__ __volatile__("fnstcw %0"
                             : "=m"(control));
        return {control, _mm_getcsr()};
    }

    KavRounding rounding() const { return KavRounding((x87Control >> kavX87RoundingShift) & 3); }
    bool x87Precision53() const { return (x87Control & kavX87PrecisionControl) == kavX87Precision53; }
    bool x87Precision64() const { return (x87Control & kavX87PrecisionControl) == kavX87Precision64; }

    // Same rounding direction in both units, no flushing, every exception
    // masked: the settings under which an SSE2 double path may replace x87
    // arithmetic (at 53-bit precision exactly; at 64 bits through a rounding
    // margin, kav_rounding_margin.h). The precision itself is the caller's
    // question.
    bool sse2MayStandInForX87() const {
        return (x87Control & kavX87ExceptionMasks) == kavX87ExceptionMasks &&
               (mxcsr & (kavMxcsrDenormalsAreZero | kavMxcsrFlushToZero)) == 0 &&
               (mxcsr & kavMxcsrExceptionMasks) == kavMxcsrExceptionMasks &&
               ((x87Control >> kavX87RoundingShift) & 3) == ((mxcsr >> kavMxcsrRoundingShift) & 3);
    }
};

#endif
