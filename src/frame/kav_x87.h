// The x87 unit's extended format, and its sine and cosine instructions on
// such operands, at the caller's x87 precision setting. For |x| >= 2^63 FSIN and FCOS do not
// reduce the operand: they return it unchanged and set C2, so callers keep
// their arguments below that or reduce them first.
#ifndef KAV_FRAME_X87_H
#define KAV_FRAME_X87_H

// What x87 arithmetic is written in: long double is the 80-bit format on
// every target this library builds for (GCC and MinGW on x86).
typedef long double KavExtended;

inline KavExtended kavX87Sine(KavExtended x) {
    KavExtended result;
    __asm__("fsin"
            : "=t"(result)
            : "0"(x));
    return result;
}

inline KavExtended kavX87Cosine(KavExtended x) {
    KavExtended result;
    __asm__("fcos"
            : "=t"(result)
            : "0"(x));
    return result;
}

#endif
