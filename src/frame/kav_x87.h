// The x87 sine and cosine instructions on long double operands, at the
// caller's x87 precision setting. For |x| >= 2^63 FSIN and FCOS do not
// reduce the operand: they return it unchanged and set C2, so callers keep
// their arguments below that or reduce them first.
#ifndef KAV_FRAME_X87_H
#define KAV_FRAME_X87_H

inline long double kavX87Sine(long double x) {
    long double result;
    __asm__("fsin"
            : "=t"(result)
            : "0"(x));
    return result;
}

inline long double kavX87Cosine(long double x) {
    long double result;
    __asm__("fcos"
            : "=t"(result)
            : "0"(x));
    return result;
}

#endif
