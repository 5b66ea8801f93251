// The radix-2 passes in the x87 unit, which combine transformed blocks into
// longer transforms: the formulas that fix every pass result.
//
// Every butterfly is evaluated in the x87 unit at the caller's precision
// setting and each result is rounded to single precision once, when stored.
// The SSE2 passes (fft_kernel_passes_sse2.cpp) give the same bits where the
// caller's settings and the input allow it (kavFftPassesUnit), and come back
// here for single butterflies (kavFftX87ButterflyPair).
// In a pass that combines blocks of length h, the butterflies of k and of
// k + h/2 use the same table value w; for the second the product is then
// multiplied by -i (forward) or +i (inverse), an exchange of parts and a sign.
//
// Built with -O2 on i386 in every build type (src/CMakeLists.txt): the x87
// inline assembly takes every float operand from memory, and with eight
// general registers only the optimiser finds addresses for all of them (at
// -O0, as in Debug builds, GCC stops with "impossible constraints").
#include <cstdint>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_passes.h"

namespace {

// One k of one block pair: (a, b) at k and (c, e) at k + h/2, as hand-placed
// x87 code. The operations and their grouping are those of the formulas
//   forward  t = (bRe*wRe - bIm*wIm, bIm*wRe + bRe*wIm)
//   inverse  t = (bRe*wRe + bIm*wIm, bIm*wRe - bRe*wIm)
//   a' = a + t, b' = a - t; p likewise from e, then c' = c + t, e' = c - t
//   with t = -i*p = (pIm, -pRe) forward, +i*p = (-pIm, pRe) inverse,
// and each sum or difference is rounded once, by the fstps that stores it.
// Every float operand is read straight from memory (flds, or fmuls, fadds and
// fsubrs m32, which convert exactly as a load does), so nothing is copied on
// the register stack. The twiddle stays in memory too, as the fmuls operand.
//
// All eight floats of the pair are read before the first of them is written:
// both products first, then the eight sums and differences (each float of a and
// c is pushed once and read again as an fadds or fsubrs operand), and the eight
// stores last, with the results held on the full register stack (an fxch brings
// each part of a product back to the top for its second use): no float of the
// pair is read behind a store to it. x87 adds and multiplies share one pipe,
// one per cycle, so the pair's 20 of them take at least 20 cycles. 44 x87
// instructions per pair. The asm names every float it reads or writes as a
// memory operand, so the compiler may choose any addressing and keeps no
// copies across it. On i386 that needs the optimiser (src/CMakeLists.txt
// builds this file at -O2 there): with eight general registers, only it
// finds addresses for all ten operands.

// The macros below lay out one x87 instruction per line with its stack
// contents beside it, a layout clang-format would break up.
// clang-format off
// IM combines x1*wRe with x0*wIm, RE combines x0*wRe with x1*wIm, for the
// sample x at operands x0, x1: faddp, or fsubrp (st(1) = st(1) - st) for the
// difference. Pushes re, im.
#define KAV_PRODUCT(x, IM, RE)                          \
    "flds %[" #x "1]\n\t"                               \
    "fmuls %[w0]\n\t"         /* x1*wRe            */   \
    "flds %[" #x "0]\n\t"                               \
    "fmuls %[w1]\n\t"         /* x0*wIm, x1*wRe    */   \
    IM " %%st, %%st(1)\n\t"   /* im                */   \
    "flds %[" #x "0]\n\t"                               \
    "fmuls %[w0]\n\t"         /* x0*wRe, im        */   \
    "flds %[" #x "1]\n\t"                               \
    "fmuls %[w1]\n\t"         /* x1*wIm, x0*wRe    */   \
    RE " %%st, %%st(1)\n\t"   /* re, im            */
// pRe, pIm, tRe, tIm on entry; a'Im a'Re pRe pIm b'Re b'Im on exit.
#define KAV_SUMS_DIFFERENCES                                          \
    "flds %[a0]\n\t"                                                  \
    "fsub %%st(3), %%st\n\t"  /* aRe - tRe                       */   \
    "fxch %%st(3)\n\t"                                                \
    "fadds %[a0]\n\t"         /* tRe + aRe, pRe, pIm, b'Re, tIm  */   \
    "flds %[a1]\n\t"                                                  \
    "fsub %%st(5), %%st\n\t"  /* aIm - tIm                       */   \
    "fxch %%st(5)\n\t"                                                \
    "fadds %[a1]\n\t"         /* tIm + aIm                       */
// a'Im a'Re pRe pIm b'Re b'Im on entry: all eight results on exit, c'Re on
// top. E1 forms e'Im from cIm and pRe (st = st op pRe), C1 then c'Im from
// memory cIm and pRe (the r form: memory minus stack); E0 and C0 likewise
// for the real parts from cRe and pIm.
#define KAV_SUMS_DIFFERENCES_TURNED(E1, C1, E0, C0)                   \
    "flds %[c1]\n\t"                                                  \
    E1 " %%st(3), %%st\n\t"   /* cIm -+ pRe                      */   \
    "fxch %%st(3)\n\t"                                                \
    C1 " %[c1]\n\t"           /* cIm +- pRe, a'Im, a'Re, e'Im... */   \
    "flds %[c0]\n\t"                                                  \
    E0 " %%st(5), %%st\n\t"   /* cRe -+ pIm                      */   \
    "fxch %%st(5)\n\t"                                                \
    C0 " %[c0]\n\t"           /* cRe +- pIm                      */
// The results in stack order, stack empty on exit.
#define KAV_STORES                                      \
    "fstps %[c0]\n\t"                                   \
    "fstps %[c1]\n\t"                                   \
    "fstps %[a1]\n\t"                                   \
    "fstps %[a0]\n\t"                                   \
    "fstps %[e1]\n\t"                                   \
    "fstps %[e0]\n\t"                                   \
    "fstps %[b0]\n\t"                                   \
    "fstps %[b1]\n\t"
// clang-format on

template <bool Inverse>
inline void butterflyPair(float* a, float* b, float* c, float* e, const float* w) {
#define KAV_PAIR(IM, RE, E1, C1, E0, C0)                                                           \
    __asm__(KAV_PRODUCT(b, IM, RE) KAV_PRODUCT(e, IM, RE) KAV_SUMS_DIFFERENCES                     \
                KAV_SUMS_DIFFERENCES_TURNED(E1, C1, E0, C0) KAV_STORES                             \
            : [a0] "+m"(a[0]), [a1] "+m"(a[1]), [b0] "+m"(b[0]), [b1] "+m"(b[1]), [c0] "+m"(c[0]), \
              [c1] "+m"(c[1]), [e0] "+m"(e[0]), [e1] "+m"(e[1])                                    \
            : [w0] "m"(w[0]), [w1] "m"(w[1])                                                       \
            : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)")
    if (Inverse)
        KAV_PAIR("fsubrp", "faddp", "fsub", "fadds", "fadd", "fsubrs");  // c' = c + i*p, e' = c - i*p
    else
        KAV_PAIR("faddp", "fsubrp", "fadd", "fsubrs", "fsub", "fadds");  // c' = c - i*p, e' = c + i*p
#undef KAV_PAIR
}

// The butterflies of one cache line of k, one pass a sweep: a and b at k and
// k + h (the first and third streams), c and e at k + h/2 and k + 3h/2.
template <bool Inverse>
struct X87Butterflies {
    const float* table;
    int32_t h = 0;
    int32_t stride = 0;
    const float* w = nullptr;

    void beginStrip(int32_t strip) { w = table + strip * stride; }
    void line(float* y, int32_t k) const {
        const int32_t half = h / 2;
        for (int32_t j = k; j < k + kavFftPassLineSamples; ++j)
            butterflyPair<Inverse>(y + 2 * j, y + 2 * (j + h), y + 2 * (j + half), y + 2 * (j + half + h),
                                   w + j * stride);
    }
};

// The passes h = blockLength, 2 blockLength, ... while 2h <= total.
template <bool Inverse>
void passes(float* data, int32_t total, int32_t blockLength, const float* table, int32_t period) {
    X87Butterflies<Inverse> butterflies{table};
    for (int32_t h = blockLength; 2 * h <= total; h *= 2) {
        butterflies.h = h;
        butterflies.stride = kavFftPassTwiddleStride(period, h);
        kavFftRunSweep(data, total, h / 2, butterflies);
    }
}

}  // namespace

void kavFftX87ButterflyPair(float* a, float* b, float* c, float* e, const float* w, int32_t direction) {
    if (direction > 0)
        butterflyPair<false>(a, b, c, e, w);
    else
        butterflyPair<true>(a, b, c, e, w);
}

void kavcFftPassesX87(float* data, int32_t total, int32_t blockLength, const float* table, int32_t period,
                      int32_t direction) {
    if (direction > 0)
        passes<false>(data, total, blockLength, table, period);
    else
        passes<true>(data, total, blockLength, table, period);
}
