/* kav: single-precision signal processing.
 *
 * One shared library (libkav.so on Linux, kav.dll on 32-bit Windows) exporting
 * the 27 operations declared below. Every operation works on caller-owned
 * arrays of 32-bit IEEE floats or complex samples and returns nothing.
 *
 * How an operation is described. Each prototype follows one comment block,
 * always with these parts in this order:
 *   Computes    what the operation computes, and what is fixed to the bit
 *   Arguments   what each argument is and what it must hold
 *   Checks      the checks, in the order they are made
 *   On failure  what has been written when a check fails
 *   In place    which arrays may overlap, and the alignment needed
 *   Threads     what may run at the same time as the call
 * Each family begins with what its operations share, and each record's
 * fields are explained where the record is declared.
 *
 * Failure model. Every operation checks its pointers, lengths and records
 * before it does its work, in the order its Checks list. A failed check ends
 * the process with exit status 1 before the operation returns, and nothing
 * is printed; there is no error code to read and no way to change this.
 * Nothing has been written by then, except where On failure says what has:
 * kavsbSqrt1 rewrites the whole vector before its negative-element check
 * ends the process, the low-level IIR initialisers have filled the tap
 * record (and, for a cascade with KAV_IIR_IN_PLACE, normalised the sections
 * before a failing one in the caller's array) when a zero or NaN leading tap
 * ends it, and the IIR object initialisers have allocated a delay line and
 * written part of the record when a tap, or the tap block's allocation,
 * ends it. Memory that the library fails to allocate (IIR blocks, FFT
 * tables) ends the process the same way. The process ends through exit(1),
 * so the application's atexit handlers run, and every operation called
 * validly from one gives its normal result: whether a call is refused
 * depends on that call's arguments, never on an earlier refusal. The C++
 * header kav.hpp checks every argument first and throws
 * std::invalid_argument instead.
 *
 * Threads. No operation keeps state between calls except in the records and
 * arrays it is given, and the FFT's table cache (see the FFT). Calls on
 * different arrays and records may run on several threads at once; what a
 * call writes is used by that call alone while it runs. Each Threads part
 * says what else holds.
 *
 * Floating point. No operation changes the SSE control register or the x87
 * control word: the caller's rounding mode, flush-to-zero/denormals-are-zero
 * settings and x87 precision control apply. Where an operation keeps values
 * at extended precision it is the x87 precision the caller selected
 * (64-bit significand under control word 0x037F, 53-bit under 0x027F, the
 * Windows default). FTZ/DAZ act on SSE arithmetic only: results formed on
 * the x87 unit can still be subnormal.
 *
 * Alignment. Arrays need no alignment unless an operation says otherwise.
 *
 * The README adds what is not part of these contracts: measured accuracy
 * and speed on particular processors, memory use, and how the work is done. */
#ifndef KAV_H
#define KAV_H

/* Version of this header and of the library built from it. Releases with the
 * same major version keep the interface (libkav.so.MAJOR is the SONAME). */
#define KAV_VERSION_MAJOR 0
#define KAV_VERSION_MINOR 1
#define KAV_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* Compile-time checks: the interface assumes 32-bit int and IEEE single float. */
#define KAV_STATIC_CHECK(name, cond) typedef char kav_static_check_##name[(cond) ? 1 : -1]
KAV_STATIC_CHECK(int_is_32_bits, sizeof(int) == 4 && 0u - 1u == 0xFFFFFFFFu); /* no casts: clean in C++ */
KAV_STATIC_CHECK(float_is_32_bits, sizeof(float) == 4);
#if defined(__FLT_MANT_DIG__) && (__FLT_MANT_DIG__ != 24 || __FLT_MAX_EXP__ != 128)
#error "kav requires IEEE 754 single-precision float"
#endif
#undef KAV_STATIC_CHECK

/* Symbol visibility: only the library's own build marks the operations for export. */
#if defined(KAV_BUILDING_LIBRARY) && !defined(_WIN32)
#define KAV_API __attribute__((visibility("default")))
#else
#define KAV_API
#endif

/* One complex sample: real part, then imaginary part. An array of n complex
 * samples is an array of 2n floats (re0, im0, re1, im1, ...). */
/* (clang-format would give each field a line of its own.) */
/* clang-format off */
typedef struct KavCplxFloat { float re; float im; } KavCplxFloat;
/* clang-format on */

/* The records below (KavFirTapState, KavFirDlyState, KavIirTapState,
 * KavIirDlyState, KavIirState) are the caller's memory but the library's to
 * fill: only the operations that take them write their fields, and a caller
 * that changes a field gets undefined behaviour. The one exception is the
 * FIR tap state's multi-rate fields (upFactor, upPhase, downFactor,
 * downPhase, multiRate), which the caller sets to choose multi-rate
 * filtering (see FIR filtering). */

/* ======================================================================
 * Vector operations
 * Elementwise on len (n, length) elements, in place unless a source is
 * given. Each result depends on its own element only (kavsbSqrt1: and on
 * the path its block takes). Nothing is allocated and no state is kept.
 * ====================================================================== */

/* kavsbThresh1's relation: which elements become the level. */
#define KAV_THRESH_LT 0 /* those not above it: vec[i] = vec[i] > level ? vec[i] : level */
#define KAV_THRESH_GT 1 /* those not below it: vec[i] = vec[i] < level ? vec[i] : level (any non-zero value) */

/* kavsbAbs1: absolute value.
 * Computes    vec[i] = |vec[i]|: the sign bit is cleared, the other 31 bits
 *             kept (NaN payloads survive, -0.0 becomes +0.0).
 * Arguments   vec: len floats.
 * Checks      len <= 0, then vec null.
 * On failure  nothing written.
 * In place    in place; any alignment.
 * Threads     calls on different arrays may run at once. */
KAV_API void kavsbAbs1(float* vec, int len);

/* kavsbThresh1: clamp to a level from below or from above.
 * Computes    relation KAV_THRESH_LT (0): vec[i] = vec[i] > level ? vec[i] :
 *             level, every element below the level raised to it. Any other
 *             relation (KAV_THRESH_GT): vec[i] = vec[i] < level ? vec[i] :
 *             level, every element above it lowered. The comparison is
 *             ordered and the level is stored whenever it is false: equal
 *             elements (a zero of either sign included), NaN elements and
 *             every element under a NaN level become level, bit for bit.
 * Arguments   vec: len floats; level: any float; relation: KAV_THRESH_LT, or
 *             any other value for KAV_THRESH_GT.
 * Checks      len <= 0, then vec null.
 * On failure  nothing written.
 * In place    in place; any alignment.
 * Threads     calls on different arrays may run at once. */
KAV_API void kavsbThresh1(float* vec, int len, float level, int relation);

/* kavsbSqrt1: square root.
 * Computes    vec[i] = sqrt(vec[i]). Blocks of up to 8 elements whose
 *             elements are all > 0 use the reciprocal-square-root estimate
 *             with one Newton step (a few ulp from the exact root; +inf and
 *             positive subnormals get their exact root); other blocks use
 *             the exact root, with negative and NaN elements giving +0.0 and
 *             -0.0 staying -0.0. The block layout depends on the vector's
 *             address and length.
 * Arguments   vec: len floats.
 * Checks      len <= 0, then vec null, then any element with its sign bit
 *             set (negative, -0.0, NaN with sign).
 * On failure  the first two: nothing written. An element with its sign bit
 *             set: the whole vector is rewritten first, as Computes says,
 *             and then the process ends with exit status 1.
 * In place    in place; any alignment.
 * Threads     calls on different arrays may run at once. */
KAV_API void kavsbSqrt1(float* vec, int len);

/* kavsbMpy1: scale by a constant.
 * Computes    dst[i] = dst[i] * factor, one single-precision multiplication
 *             each under the caller's rounding mode: the bits of the C
 *             expression dst[i] * factor.
 * Arguments   factor: any float; dst: n floats.
 * Checks      n <= 0, then dst null.
 * On failure  nothing written.
 * In place    in place; any alignment.
 * Threads     calls on different arrays may run at once. */
KAV_API void kavsbMpy1(float factor, float* dst, int n);

/* kavsbLn2: natural logarithm.
 * Computes    dst[i] = ln(src[i]) for the len elements. Two paths, chosen by
 *             index alone (never by address): from the end, each run of four
 *             elements src[i-3..i] (i = len-1, len-5, ...) is a group and
 *             takes the SSE path; the len % 4 first elements (all of them
 *             when len < 4) take the x87 path.
 *              - SSE path: k ln 2 + s p(s^2), s = (y-1)/(y+1) from the
 *                reciprocal estimate with one Newton step: within a few ulp
 *                over all positive normal floats (the README gives the
 *                largest error measured). The reciprocal estimate differs
 *                between processor makers, so the last bits and the worst
 *                case may differ between processors. Exactly: 1.0 -> +0.0,
 *                2.0 -> 0x3F317218.
 *              - x87 path: FYL2X at the caller's x87 precision (64- or 53-bit
 *                significand; the two settings can differ in the last bit),
 *                rounded once to float: within 0.5 ulp plus that double
 *                rounding, subnormals included.
 *             Special inputs:
 *                input                    SSE path                x87 path
 *                +0.0                     -inf                    -inf
 *                -0.0                     NaN 0xFFC00000          -inf
 *                x < 0, -inf              NaN 0xFFC00000          NaN 0xFFC00000
 *                NaN with sign bit set    NaN 0xFFC00000          the NaN, quietened
 *                NaN, sign bit clear      88.72284 .. 89.41599    the NaN, quietened
 *                +inf                     128 ln 2 = 88.72284     +inf
 *                positive subnormal       -88.02969 .. -87.33655  its logarithm
 * Arguments   src: len floats; dst: len floats.
 * Checks      len <= 0, then src null, then dst null. No input value is
 *             reported.
 * On failure  nothing written.
 * In place    dst may be src (in place), no other overlap; any alignment.
 * Threads     calls on different arrays may run at once. */
KAV_API void kavsbLn2(const float* src, float* dst, int len);

/* kavcbCartToPolar: Cartesian to polar.
 * Computes    for i = 0 .. length-1: mag[i] = |src[i]| and phase[i] =
 *             atan2(src[i].im, src[i].re) in radians. Each element is
 *             computed on the x87 unit at the precision the caller's x87
 *             control word selects (64-bit mantissa under 0x037F, 53-bit
 *             under 0x027F, the Windows default) with its extended exponent
 *             range: re^2 + im^2 neither overflows nor underflows, so (1e30,
 *             1e30) gives 1.4142135e30 and (3, 4) times the smallest
 *             subnormal gives 5 times it. Each result is rounded to single
 *             precision once, when stored: within 1 ulp of the exact value.
 *             Phases lie in [-pi_f, +pi_f], pi_f = 3.14159274f (0x40490FDB),
 *             the float just above pi; both ends occur ((-1, -1e-30) gives
 *             -pi_f).
 *             An imaginary part of +-0.0 or NaN (what the x87 comparison
 *             with 0 calls equal), whatever its sign, is decided by the real
 *             part instead:
 *               re > 0 (subnormals included): mag = re bit for bit, phase = +0.0;
 *               re < 0: mag = -re, phase = +pi_f (never -pi_f);
 *               re +-0.0 or NaN: mag = +0.0, phase = +0.0.
 *             Every other sample takes the formulas, a NaN real part
 *             included: (NaN, y) gives the real part's NaN (quieted) as both
 *             mag and phase, for every y, +-inf too: the NaN wins over the
 *             limits. Otherwise infinities give their limits.
 *             Those are the bits every element gets, those of FSQRT and
 *             FPATAN on the processor running, whichever unit does the work
 *             (the README says when SSE2 double stands in for them).
 * Arguments   src: length complex samples; mag, phase: length floats each.
 * Checks      length <= 0, then src null, mag null, phase null (in that
 *             order).
 * On failure  nothing written.
 * In place    mag and phase must not overlap src or each other. No alignment
 *             needed.
 * Threads     keeps no state: calls on separate arrays may run on several
 *             threads. */
KAV_API void kavcbCartToPolar(const KavCplxFloat* src, float* mag, float* phase, int length);

/* kavcbPolarToCart: polar to Cartesian.
 * Computes    for i = 0 .. length-1: dst[i].re = mag[i] * cos(phase[i]) and
 *             dst[i].im = mag[i] * sin(phase[i]), phases in radians. Cosine
 *             and sine are the x87 FCOS and FSIN instructions' results; each
 *             product is formed on the x87 unit at the caller's precision
 *             setting (as for kavcbCartToPolar) and rounded to single
 *             precision once, when stored.
 *             Below |phase| = 2^63 the instructions reduce the phase
 *             themselves, with their own 66-bit pi: within 1 ulp for phases
 *             of moderate size, but with an absolute error of up to about
 *             2.5e-21 * |phase| * |mag| (measured): below single-precision
 *             resolution up to |phase| ~ 2^40, 2e-5 at 2^53 and 0.012 just
 *             below 2^63. From |phase| = 2^63 up, which the instructions
 *             cannot reduce, the library reduces the phase itself, exactly
 *             (the float taken as the number it stands for), and the results
 *             are within 1 ulp of the exact ones.
 *             NaNs (the same NaN in both parts of the result):
 *                mag \ phase         +-inf          a NaN P          a number
 *                a number            0xFFC00000     P, quieted       (the formulas)
 *                a quiet NaN M       M              M or P *         M
 *                a signalling NaN M  0xFFC00000     P, quieted       M, quieted
 *             0xFFC00000 is the x87 default NaN that FCOS and FSIN give for
 *             an infinite phase; so mag 0x7FC00000 with phase +inf gives
 *             0x7FC00000. (*) the x87 choice between M and P quieted: the
 *             larger significand, the positive one when they are equal.
 *             pi_f = 3.14159274f lies above pi, so (1, pi_f) gives (-1,
 *             -8.742278e-8): the polar form of (-1, 0) does not come back as
 *             exactly (-1, 0).
 *             The bits are those of FCOS and FSIN on the processor running,
 *             whichever unit does the work (the README says when SSE2 double
 *             stands in for them), and beyond |phase| = pi/4 may differ
 *             between processor makers where the instructions themselves do.
 * Arguments   mag, phase: length floats each; dst: length complex samples.
 * Checks      length <= 0, then mag null, phase null, dst null (in that
 *             order).
 * On failure  nothing written.
 * In place    dst must not overlap mag or phase. No alignment needed.
 * Threads     keeps no state: calls on separate arrays may run on several
 *             threads. */
KAV_API void kavcbPolarToCart(const float* mag, const float* phase, KavCplxFloat* dst, int length);

/* ======================================================================
 * FIR filtering
 * y[n] = sum_{k=0}^{T-1} taps[k] x[n-k], T = tapsLen; taps[0] weights the
 * newest sample. Two caller-owned records describe a filter: the tap state
 * refers to the caller's tap array, the delay-line state to the caller's
 * delay-line array, which holds past inputs newest first (dlyl[0] the
 * newest) between calls and may be read there. Nothing is allocated or
 * released; no array needs any alignment.
 *
 * Sequence: kavsFirlInit -> (multi-rate: write the rate fields) ->
 * kavsFirlInitDlyl -> kavsFirlSetDlyl (history or silence) -> kavsbFirl any
 * number of times, each call continuing the stream of the one before.
 * kavsFirlSetTaps and kavsFirlSetDlyl may be called between blocks.
 *
 * Multi-rate: the caller writes multiRate = 1 and upFactor U >= 1, upPhase
 * (0 <= upPhase < U), downFactor D >= 1, downPhase (0 <= downPhase < D) into
 * the tap state after kavsFirlInit and before kavsFirlInitDlyl (which sizes
 * the delay line from them; changing multiRate or upFactor later needs
 * kavsFirlInitDlyl again). A block then up-samples by U (zeros inserted),
 * filters and down-samples by D without forming the up-sampled stream:
 * input J of the block enters at up-sampled time J U + upPhase, output r is
 * taken at time r D + downPhase, so a call of len cycles reads D len inputs
 * and writes U len outputs, and the same phases continue the stream in the
 * next call (no field of either record changes). U = 1 is decimation, D = 1
 * interpolation by U (an inserted zero is never multiplied). With both
 * phases 0 and a cleared line, the outputs are the first U len (over the
 * calls, U times the cycles) of scipy.signal.upfirdn(taps, x, U, D); upfirdn
 * also returns the tail that inputs after x would complete, and a stream
 * whose length is not a multiple of D leaves its last inputs for a later
 * call.
 *
 * Threads, for every FIR operation: no shared state; different filters may
 * run in parallel, and one filter's records and arrays are used by one call
 * at a time.
 * ====================================================================== */

typedef struct KavFirTapState {
    float* taps;    /* the caller's tap array, T floats, never copied: it must
                       outlive the record, and a change to it changes the filter */
    int tapsLen;    /* T >= 1 */
    int upFactor;   /* U; 1 after kavsFirlInit; multi-rate: written by the caller */
    int upPhase;    /* 0 .. U-1; 0 after kavsFirlInit; multi-rate: the caller's */
    int downFactor; /* D; 1 after kavsFirlInit; multi-rate: the caller's */
    int downPhase;  /* 0 .. D-1; 0 after kavsFirlInit; multi-rate: the caller's */
    int multiRate;  /* 0 after kavsFirlInit; the caller writes 1 for multi-rate */
    int filterMode; /* 1 once kavsFirlInit or kavsFirlSetTaps has loaded the taps */
    int reserved;   /* 0 after kavsFirlInit; no operation reads it */
} KavFirTapState;

typedef struct KavFirDlyState {
    float* dlyl;    /* the caller's delay line, dlylLen floats, newest input first */
    int dlylLen;    /* T floats single-rate, ceil(T / U) multi-rate; set by kavsFirlInitDlyl */
    int filterMode; /* 0 after kavsFirlInitDlyl, 1 once kavsFirlSetDlyl has loaded it */
} KavFirDlyState;

/* kavsFirlInit: a single-rate tap state over the caller's taps.
 * Computes    refers tapState to taps for single-rate filtering: multiRate
 *             0, factors 1, phases 0, filterMode 1. The taps are not moved.
 * Arguments   taps: tapsLen >= 1 floats; tapState: the record to fill.
 * Checks      taps or tapState null, then tapsLen <= 0.
 * On failure  nothing written.
 * In place    no alignment needed.
 * Threads     as for every FIR operation (above). */
KAV_API void kavsFirlInit(float* taps, int tapsLen, KavFirTapState* tapState);

/* kavsFirlInitDlyl: attach a delay line.
 * Computes    attaches dlyl to dlyState and sets dlylLen from tapState; the
 *             array is not read or cleared, and kavsbFirl refuses the filter
 *             until kavsFirlSetDlyl has loaded it (also after a re-attach).
 * Arguments   tapState: an initialised tap state (multi-rate: with its rate
 *             fields written); dlyl: dlylLen floats (see KavFirDlyState);
 *             dlyState: the record to fill.
 * Checks      dlyl, dlyState or tapState null, then (multi-rate) a factor
 *             below 1 or a phase outside its range.
 * On failure  nothing written.
 * In place    no alignment needed.
 * Threads     as for every FIR operation (above). */
KAV_API void kavsFirlInitDlyl(KavFirTapState* tapState, float* dlyl, KavFirDlyState* dlyState);

/* kavsFirlSetTaps: new tap values.
 * Computes    copies tapsLen floats from taps, bit for bit, into the array
 *             given to kavsFirlInit (overwriting it); taps null sets every
 *             tap to +0.0, the state's own array changes nothing.
 * Arguments   taps: tapsLen floats, or null; tapState: an initialised tap
 *             state.
 * Checks      tapState null.
 * On failure  nothing written.
 * In place    taps may be the state's own array; no alignment needed.
 * Threads     as for every FIR operation (above). */
KAV_API void kavsFirlSetTaps(float* taps, KavFirTapState* tapState);

/* kavsFirlSetDlyl: load the history.
 * Computes    dlyl holds n past inputs oldest first (n = dlylLen - 1
 *             single-rate, dlylLen multi-rate); they are stored newest first,
 *             bit for bit (single-rate: the line's last element is left as it
 *             is). dlyl null clears all dlylLen elements to +0.0.
 * Arguments   tapState: the tap state the line was attached for; dlyl: n
 *             floats, or null; dlyState: an attached delay-line state.
 * Checks      dlyState or tapState null.
 * On failure  nothing written.
 * In place    dlyl may be the line itself: it is reversed in place once, and
 *             a second call on a loaded line changes nothing. No alignment
 *             needed.
 * Threads     as for every FIR operation (above). */
KAV_API void kavsFirlSetDlyl(KavFirTapState* tapState, float* dlyl, KavFirDlyState* dlyState);

/* kavsbFirl: filter a block.
 * Computes    one block of len samples (single-rate: len inputs, len outputs)
 *             or conversion cycles (multi-rate: D len inputs, U len outputs)
 *             from src into dst, the history from the delay line, which is
 *             rewritten to hold the newest dlylLen inputs of the stream.
 *             Single-rate outputs are single-precision sums in an order fixed
 *             by T, the block length and the output's position in its block
 *             (the first T - 1 outputs of a block, the groups of four after
 *             them, and the len - (T - 1) mod 4 last ones, which are x87 sums
 *             like the multi-rate ones): the same stream in the same blocks
 *             gives the same bits on every target, and in other blocks agrees
 *             to within single-precision rounding. Multi-rate outputs are
 *             summed in increasing k in the x87 unit at the precision the
 *             caller's x87 control word selects and rounded once, so they do
 *             not depend on the block cut.
 * Arguments   tapState, dlyState: a loaded filter (see Sequence above); src,
 *             dst: the block's inputs and outputs; len >= 1.
 * Checks      dlyState, tapState, src or dst null; len <= 0; either record's
 *             filterMode not 1 (a line attached but not loaded); a multi-rate
 *             factor below 1 or a phase out of range; a delay line whose
 *             dlylLen is not the one its tap state needs (tap state
 *             re-initialised with another tap count, or multiRate/upFactor
 *             changed since kavsFirlInitDlyl) or a tap count below 1; D len or
 *             U len above 2^31 - 1.
 * On failure  nothing written.
 * In place    src and dst must not overlap each other nor the delay line (a
 *             src inside the line reads history the call has already
 *             rewritten). No alignment needed.
 * Threads     as for every FIR operation (above). */
KAV_API void kavsbFirl(KavFirTapState* tapState, KavFirDlyState* dlyState,
                       const float* src, float* dst, int len);

/* ======================================================================
 * IIR filtering, low level
 * A filter described by two caller-owned records: a tap state
 * (KavIirTapState) holding the normalised taps, and a delay-line state
 * (KavIirDlyState) pointing to the caller's delay line of `order` floats: N
 * for a direct form of order N, 2 * numQuads for a cascade (two per
 * section). Neither record holds a length or refers to the other: each
 * delay line is passed with the tap state it was attached for.
 *
 * iirType, for both initialisers:
 *  KAV_IIR_IN_PLACE (0), KAV_IIR_IN_PLACE_1 (1, the same): taps is the
 *   caller's array. It is normalised in place and read by every later
 *   filtering call, so it must stay valid and unchanged while the state is
 *   used; initialising again from it normalises the normalised values a
 *   second time (write the taps afresh first). Filtering takes the scalar
 *   paths.
 *  KAV_IIR_KERNEL_TABLES (2): taps is the address of the caller's float*
 *   variable (cast to float*), which points to the taps. The library
 *   allocates a 32-byte aligned block, copies the taps into it, normalises
 *   the copy, adds the tables of the SSE kernels, stores the block's address
 *   in that variable and leaves the caller's taps unchanged. No exported
 *   operation releases such a block: it stays allocated until the process
 *   ends, and initialising the state again allocates another. Filters that
 *   are created and destroyed belong in the filter objects below, which
 *   build the same block and release it in kavIirFree.
 *
 * Normalised layouts, in tapStPtr->taps (for KAV_IIR_IN_PLACE the caller's
 * array after the call):
 *  direct form: b0/a0 .. bN/a0 at 0..N, then a1/a0 .. aN/a0 at N+1..2N
 *   (each moved one place down, over a0); position 2N+1 keeps aN.
 *  cascade: the gain G at 0 (see kavsIirlInitBq), close to the product of
 *   the sections' b0/a0; then section k at 1+4k .. 4+4k: a1/a0, a2/a0,
 *   b1/b0, b2/b0 (each as a product with the reciprocal). Positions from
 *   4 numQuads + 1 on keep the caller's values.
 *
 * Threads, for every low-level IIR operation: no shared state. One tap state
 * may serve several delay lines on several threads at once; a delay line is
 * used by one call at a time, and a tap state is not initialised while a
 * call filters with it.
 * ====================================================================== */

/* iirType of the IIR initialisers. */
#define KAV_IIR_IN_PLACE 0      /* low level: the caller's tap array is normalised in place and used */
#define KAV_IIR_IN_PLACE_1 1    /* the same as KAV_IIR_IN_PLACE */
#define KAV_IIR_KERNEL_TABLES 2 /* low level only: the library builds a tap block with SSE kernel tables */

/* KavIirTapState.form: the structure of the filter and where its taps are. */
#define KAV_IIR_FORM_DIRECT 0         /* direct form, the caller's normalised array */
#define KAV_IIR_FORM_DIRECT_TABLES 1  /* direct form, a block with kernel tables */
#define KAV_IIR_FORM_CASCADE 2        /* biquad cascade, the caller's normalised array */
#define KAV_IIR_FORM_CASCADE_TABLES 3 /* biquad cascade, a block with kernel tables */

/* Written by the initialisers (kavsIirlInit, kavsIirlInitBq, and the filter
 * objects' initialisers for the record inside the object); afterwards only
 * read. */
typedef struct KavIirTapState {
    int order;   /* N for a direct form, 2 * numQuads for a cascade: the delay line's length */
    float* taps; /* the normalised taps (layouts above): the caller's array, or the block */
    int iirType; /* as given to the initialiser; never read back */
    int form;    /* KAV_IIR_FORM_DIRECT .. KAV_IIR_FORM_CASCADE_TABLES (0..3) */
} KavIirTapState;

typedef struct KavIirDlyState {
    float* dlyl; /* the caller's delay line, `order` floats; complex lines: KavCplxFloat elements */
} KavIirDlyState;

/* kavsIirlInit: a direct-form tap state.
 * Computes    direct form of order N = order from taps (or, with
 *             KAV_IIR_KERNEL_TABLES, from the array the caller's variable
 *             points to): H(z) = (b0 + b1 z^-1 + ... + bN z^-N) / (a0 + a1
 *             z^-1 + ... + aN z^-N). Every tap is multiplied by the
 *             single-precision 1/a0, each product rounded to single. Order 0
 *             is the gain b0/a0.
 * Arguments   iirType: KAV_IIR_IN_PLACE, KAV_IIR_IN_PLACE_1 or
 *             KAV_IIR_KERNEL_TABLES (above); taps: b0..bN then a0..aN, 2N + 2
 *             floats; order >= 0; tapStPtr: the record to fill.
 * Checks      before anything is written: tapStPtr null, taps null, order <
 *             0, iirType outside 0..2, then (KAV_IIR_KERNEL_TABLES) the
 *             caller's variable null. Then the record is written, the block
 *             allocated (KAV_IIR_KERNEL_TABLES) and a0 tested: an a0 equal
 *             to zero (+0.0 or -0.0) or NaN ends the process.
 * On failure  the first five checks: nothing written. A failed allocation:
 *             the record holds taps null. A refused a0: the record is filled
 *             (KAV_IIR_KERNEL_TABLES: taps null, the block released, the
 *             caller's variable as it was) and no tap has been written.
 * In place    KAV_IIR_IN_PLACE: the caller's array is rewritten with the
 *             normalised layout. No alignment needed.
 * Threads     as for every low-level IIR operation (above). */
KAV_API void kavsIirlInit(int iirType, float* taps, int order, KavIirTapState* tapStPtr);

/* kavsIirlInitBq: a biquad-cascade tap state.
 * Computes    cascade of numQuads biquads from taps (or, with
 *             KAV_IIR_KERNEL_TABLES, from the array the caller's variable
 *             points to). Section k is (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1
 *             z^-1 + a2 z^-2) and the filter their product. Each section's
 *             b1, b2 are multiplied by the single-precision 1/b0 and its a1,
 *             a2 by 1/a0. The gain G starts at 1 and each section in turn
 *             makes it G = (G * b0) * (1/a0), 1/a0 the single-precision
 *             reciprocal, the two products formed at the caller's x87
 *             precision and rounded to single after every section: so G is
 *             within a few ulp of the product of the sections' b0/a0, not
 *             the correctly rounded product ((3,0,0,3,0,0) twice gives G =
 *             1.0). G scales the input once, before section 0; the sections
 *             then run with b0 = a0 = 1 (see kavsIirlInitDlyl for the state).
 * Arguments   iirType as for kavsIirlInit; taps: 6 floats per section, b0,
 *             b1, b2, a0, a1, a2, section 0 first; numQuads >= 1; tapStPtr:
 *             the record to fill. b0 and a0 of every section must be
 *             non-zero and not NaN: a section with b0 = 0, although a valid
 *             filter, is refused (give its zero to another section, or
 *             factor the delay out).
 * Checks      as kavsIirlInit, with numQuads <= 0 in place of order < 0. The
 *             sections are then packed in order, b0 tested before a0 in each.
 * On failure  as kavsIirlInit; a zero or NaN b0 or a0 in section k ends the
 *             process with the record filled and, for KAV_IIR_IN_PLACE, the
 *             caller's positions 1 .. 4k already rewritten with the packed
 *             sections 0 .. k-1 (G at position 0 is written last, so not
 *             yet). With KAV_IIR_KERNEL_TABLES the caller's array is never
 *             written (the block is released, the record's taps null).
 * In place    KAV_IIR_IN_PLACE: the caller's array is rewritten with the
 *             normalised layout. No alignment needed.
 * Threads     as for every low-level IIR operation (above). */
KAV_API void kavsIirlInitBq(int iirType, float* taps, int numQuads, KavIirTapState* tapStPtr);

/* kavsIirlInitDlyl: attach and clear a delay line.
 * Computes    attaches dlyl to dlyStPtr for the filter of tapStPtr and sets
 *             its tapStPtr->order floats to +0.0, the state of a filter that
 *             has seen only zeros. To resume from a known state, write the
 *             line after this call: direct form, element k-1 holds the
 *             partial sum s_k already accumulated for the output k samples
 *             ahead; cascade, section k's intermediate signal w one and two
 *             samples back at elements 2k and 2k+1.
 *             Direct form: these are the numbers of scipy.signal.lfilter's
 *             zi/zf, which belong (as here) to the taps divided by a0, so
 *             lfilter(b, a, x, zi=z) continues from the line z.
 *             Cascade: w is the section's internal signal w[n] = u[n] - a1'
 *             w[n-1] - a2' w[n-2] (a' = a/a0) on its input u, and u is
 *             already scaled by G: section k's w is c_k w_s, where c_k is the
 *             product of b0/a0 of sections k .. numQuads-1 and w_s the
 *             internal signal of the same section in the scale of
 *             scipy.signal.sosfilt. sosfilt's state of that section (a0 = 1;
 *             zi[k] = z1, z2) is then z1 = (b1 - a1 b0) w1 + (b2 - a2 b0) w2
 *             and z2 = (b2 - a2 b0) w1 + (a1 b2 - a2 b1) w2, with w1 = w_s
 *             one sample back (element 2k / c_k) and w2 two back (2k+1).
 * Arguments   tapStPtr: an initialised tap state; dlyl: tapStPtr->order
 *             floats (may be null when the order is 0); dlyStPtr: the record
 *             to fill.
 * Checks      tapStPtr null, dlyStPtr null, then the tap state not
 *             initialised (taps null or form outside 0..3), then an order
 *             above 0 with dlyl null.
 * On failure  nothing written.
 * In place    no alignment needed.
 * Threads     as for every low-level IIR operation (above). */
KAV_API void kavsIirlInitDlyl(KavIirTapState* tapStPtr, float* dlyl, KavIirDlyState* dlyStPtr);

/* kavsbIirl: filter a block of real samples.
 * Computes    outSamps[i] for inSamps[i], i < numIters, continuing the signal
 *             of the previous call through the delay line, whose `order`
 *             elements every call with numIters > 0 rewrites (numIters 0
 *             reads and writes nothing). The path depends on form and order
 *             alone: the scalar paths (KAV_IIR_FORM_DIRECT and
 *             KAV_IIR_FORM_CASCADE, and direct forms of order below 3) hold
 *             every intermediate at the caller's x87 precision and round to
 *             single where they store an output or a delay element; kernel
 *             tables (KAV_IIR_KERNEL_TABLES) select the SSE kernels. Results
 *             of different paths, of KAV_IIR_IN_PLACE against
 *             KAV_IIR_KERNEL_TABLES, and of different block cuts agree to
 *             within single-precision rounding, not bit for bit. NaNs and
 *             infinities propagate into the delay line and stay there until
 *             it is initialised again.
 * Arguments   tapStPtr, dlyStPtr: a tap state and a delay line attached for
 *             it; inSamps, outSamps: numIters floats each; numIters >= 0.
 * Checks      tapStPtr, dlyStPtr, inSamps, outSamps null (in that order),
 *             then the tap state not initialised (taps null or form outside
 *             0..3), the delay line null for an order above 0, numIters < 0.
 * On failure  nothing read or written.
 * In place    inSamps and outSamps must not overlap; no alignment needed.
 * Threads     as for every low-level IIR operation (above). */
KAV_API void kavsbIirl(KavIirTapState* tapStPtr, KavIirDlyState* dlyStPtr,
                       const float* inSamps, float* outSamps, int numIters);

/* ======================================================================
 * IIR filter objects
 * A KavIirState that owns everything its filter needs: a copy of the taps,
 * normalised, with SSE kernel tables (direct form: KAV_IIR_FORM_DIRECT_TABLES;
 * biquads: KAV_IIR_FORM_CASCADE_TABLES), and a delay line. The caller provides
 * the record (any storage) and never writes its fields; the caller's tap
 * array is only read, during the initialiser, and may be reused or freed as
 * soon as it returns.
 *
 * Lifecycle: a record whose initMark is not KAV_IIR_INIT_MARK (a cleared
 * record is fine) -> one initialiser -> filtering any number of times, each
 * call continuing the signal of the one before through the delay line ->
 * kavIirFree (releases both blocks; initMark 0) -> may be initialised anew.
 * Initialising an initialised record is refused (free it first); freeing or
 * filtering a record that is not initialised is refused, so a double free
 * ends the process instead of corrupting the heap. After kavIirFree the
 * embedded tapSt and dlySt hold released addresses: never pass them to the
 * low-level operations.
 *
 * Real and complex objects: kavsIirInit and kavsIirInitBq make objects for
 * kavsbIir; kavcsIirInit and kavcsIirInitBq make objects for kavcsbIir. The
 * record does not say which kind it is. Every object's delay line has room
 * for `order` complex samples and starts cleared, so an object passed to the
 * other filtering function stays within its own blocks, but its output is
 * meaningless.
 *
 * Threads, for every object operation: the operations keep no shared state;
 * objects may be used from different threads at once, but one object by one
 * call at a time (never filtered from two threads, nor freed while being
 * filtered).
 * ====================================================================== */

/* KavIirState.initMark while the object is initialised. */
#define KAV_IIR_INIT_MARK 31725

typedef struct KavIirState {
    KavIirTapState tapSt; /* first: the record's address is also the tap state's */
    KavIirDlyState dlySt; /* the object's own delay line (room for `order` complex samples) */
    int initMark;         /* KAV_IIR_INIT_MARK (31725) while initialised, 0 after kavIirFree */
} KavIirState;

/* Checks and failures of the four object initialisers (kavsIirInit,
 * kavcsIirInit, kavsIirInitBq, kavcsIirInitBq), in this order:
 *  - nothing allocated or written: a null record or tap array, a negative
 *    order or numQuads <= 0, an iirType other than 0 or 1 (KAV_IIR_IN_PLACE,
 *    KAV_IIR_IN_PLACE_1; iirType 2, KAV_IIR_KERNEL_TABLES, which the
 *    low-level initialisers accept, is refused here), an initialised record,
 *    a delay line that cannot be allocated;
 *  - after the delay line has been allocated: a zero or NaN leading tap
 *    (direct form: a0; per section: b0, then a0) or a tap block that cannot
 *    be allocated. The process then ends with the record's tapSt written
 *    (order, iirType 2, form KAV_IIR_FORM_DIRECT for a direct form or
 *    KAV_IIR_FORM_CASCADE for a cascade, taps null), dlySt and initMark as
 *    they were, and the delay line never released; the caller's taps are
 *    not written. */

/* kavsIirInit: a direct-form filter object for real samples.
 * Computes    direct form of the given order from tapVals, H(z) = (b0 + b1
 *             z^-1 + ... + bN z^-N) / (a0 + a1 z^-1 + ... + aN z^-N), divided
 *             by a0. Order 0 is the gain b0/a0. Real samples, with kavsbIir.
 * Arguments   iirType: KAV_IIR_IN_PLACE or KAV_IIR_IN_PLACE_1 (recorded only;
 *             the object always filters with its own copy); tapVals: b0..bN
 *             then a0..aN (2N + 2 floats); order >= 0; statePtr: a record not
 *             initialised.
 * Checks      the object initialisers' (above).
 * On failure  the object initialisers' (above).
 * In place    tapVals is only read; no alignment needed.
 * Threads     as for every object operation (above). */
KAV_API void kavsIirInit(int iirType, const float* tapVals, int order, KavIirState* statePtr);

/* kavcsIirInit: as kavsIirInit, for complex samples with kavcsbIir. */
KAV_API void kavcsIirInit(int iirType, const float* tapVals, int order, KavIirState* statePtr);

/* kavsIirInitBq: a biquad-cascade filter object for real samples.
 * Computes    cascade of numQuads biquads from tapVals. Section k is (b0 +
 *             b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2). Real samples,
 *             with kavsbIir.
 * Arguments   iirType as for kavsIirInit; tapVals: 6 floats per section, b0,
 *             b1, b2, a0, a1, a2; section 0 first; numQuads >= 1; statePtr: a
 *             record not initialised. Both b0 and a0 of every section must be
 *             non-zero and not NaN.
 * Checks      the object initialisers' (above).
 * On failure  the object initialisers' (above).
 * In place    tapVals is only read; no alignment needed.
 * Threads     as for every object operation (above). */
KAV_API void kavsIirInitBq(int iirType, const float* tapVals, int numQuads, KavIirState* statePtr);

/* kavcsIirInitBq: as kavsIirInitBq, for complex samples with kavcsbIir. */
KAV_API void kavcsIirInitBq(int iirType, const float* tapVals, int numQuads, KavIirState* statePtr);

/* kavsbIir: filter a block of real samples.
 * Computes    outSamps[i] for inSamps[i], i < numIters. Results agree with
 *             the exact filter to within single-precision rounding; a signal
 *             cut into blocks gives the same outputs to within rounding (bit
 *             for bit for cascades, and for direct forms when every block but
 *             the last is a multiple of 4 samples).
 * Arguments   statePtr: an initialised object; inSamps, outSamps: numIters
 *             floats each; numIters >= 0.
 * Checks      a null or uninitialised record, null arrays, numIters < 0.
 * On failure  nothing written.
 * In place    inSamps and outSamps must not overlap (no in-place filtering);
 *             no alignment needed.
 * Threads     as for every object operation (above). */
KAV_API void kavsbIir(KavIirState* statePtr, const float* inSamps, float* outSamps, int numIters);

/* kavcsbIir: filter a block of complex samples with the object's real taps.
 * Computes    the real parts and the imaginary parts go through the filter
 *             independently, their states side by side in the object's
 *             complex delay line. Results as kavsbIir (bit for bit across
 *             direct-form blocks of multiples of 2 samples).
 * Arguments   statePtr: an initialised object; inSamps, outSamps: numIters
 *             complex samples each; numIters >= 0.
 * Checks      as kavsbIir.
 * On failure  nothing written.
 * In place    as kavsbIir.
 * Threads     as for every object operation (above). */
KAV_API void kavcsbIir(KavIirState* statePtr, const KavCplxFloat* inSamps, KavCplxFloat* outSamps,
                       int numIters);

/* kavIirFree: release a filter object.
 * Computes    releases the object's tap block and delay line and marks it not
 *             initialised (initMark 0).
 * Arguments   statePtr: an initialised object.
 * Checks      a null or uninitialised record (a second free).
 * On failure  nothing written or released.
 * In place    no arrays are involved.
 * Threads     as for every object operation (above). */
KAV_API void kavIirFree(KavIirState* statePtr);

/* ======================================================================
 * FFT
 * Real transforms of n = 2^order floats, order 0..31, in place. The spectrum
 * is in CCS layout: n + 2 floats, samps[2k], samps[2k+1] = Re, Im X[k] for
 * k = 0..n/2; the other bins are the conjugates X[n-k] = conj X[k].
 *
 * flags: exactly one of KAV_FFT_FORWARD (e^-2pi i jk/n, unscaled) and
 * KAV_FFT_INVERSE (e^+2pi i jk/n, scaled by 1/n unless KAV_FFT_NOSCALE is also
 * set); other bits are ignored. KAV_FFT_PREPARE builds the tables of the order
 * and returns (samps is not read and may be null; no direction is needed).
 * KAV_FFT_RELEASE frees, for this order, the twiddle table and bit-reversal
 * schedule of the half-length complex transform (for n above 2048 also the
 * twiddles of the 1024-point complex kernel, which all larger orders share)
 * and the calling function's own split table (the other function's stays
 * cached until it is released through that function), and frees the work
 * buffer, which every order shares; the next transform of any order builds
 * what it needs again. It returns without transforming and is never
 * rejected, whatever the other arguments (orders outside 0..31 free only
 * the work buffer).
 *
 * Tables are built on first use and cached per order until released: the
 * first call of an order costs more. If a table cannot be allocated, every
 * cached table is freed and the allocation tried once more.
 *
 * Results are those the x87 unit gives at the caller's precision. Under FTZ
 * or DAZ: X[0] and X[n/2] of kavsRealFft, and Re X[0] + Re X[n/2] and
 * Re X[0] - Re X[n/2] with which kavsCcsFft starts, are formed in SSE
 * arithmetic and follow FTZ/DAZ at every order (a subnormal sum becomes 0)
 * in the optimised library that a release build makes (an unoptimised
 * Debug build forms them on the x87 unit, which keeps the subnormal);
 * every other value follows them where the pass that forms it runs on SSE
 * and keeps subnormals where it runs on the x87 unit, which depends on the
 * order and the x87 precision.
 *
 * Checks, for both transforms, in this order: order < 0 or > 31, tables or
 * work buffer that cannot be allocated, then (not with KAV_FFT_PREPARE)
 * samps null or not exactly one direction flag; tables are built before
 * samps and flags are checked. A failed check ends the process before samps
 * is touched.
 *
 * Threads, for both transforms: any number of threads may transform at
 * once, each on arrays of its own. A transform whose tables are cached reads
 * them without a lock and does not wait for other transforms. Building
 * missing tables, and KAV_FFT_PREPARE and KAV_FFT_RELEASE, which may be
 * called from any thread at any time, take one internal lock; a release (or
 * the freeing after a failed allocation) waits until the transforms that may
 * be reading the tables it frees have finished, and a later transform of
 * that order builds them again. Calls must not overlap on the same array
 * (nor on overlapping arrays), and no other code may read or write an array
 * while a call transforms it.
 * ====================================================================== */

#define KAV_FFT_FORWARD 1
#define KAV_FFT_INVERSE 2
#define KAV_FFT_PREPARE 4
#define KAV_FFT_RELEASE 8
#define KAV_FFT_NOSCALE 16

/* kavsRealFft: real samples to their CCS spectrum.
 * Computes    n real samples -> X[0..n/2]. Im X[0] and Im X[n/2] are written
 *             as +0.0. With KAV_FFT_FORWARD, X[k] = sum_j x[j] e^(-2 pi i
 *             jk/n), numpy.fft.rfft(x). With KAV_FFT_INVERSE, the exponent's
 *             sign and the 1/n make it conj(X[k]) / n (conj(X[k]) with
 *             KAV_FFT_NOSCALE), X[k] the forward spectrum.
 * Arguments   samps: n real samples, in an array that holds n + 2 floats (2
 *             for order 0); order: 0..31; flags (above).
 * Checks      the FFT's (above).
 * On failure  samps not touched.
 * In place    in place: writes n + 2 floats (2 for order 0; the array must
 *             hold them). Any 4-byte alignment; results are identical at
 *             every alignment.
 * Threads     as for both transforms (above). */
KAV_API void kavsRealFft(float* samps, int order, int flags);

/* kavsCcsFft: a CCS spectrum to real samples.
 * Computes    CCS spectrum (reads n + 2 floats) -> n real samples in
 *             samps[0..n-1]; samps[n], samps[n+1] keep their values. Im X[0]
 *             and Im X[n/2] are ignored. Order 0 (n = 1) has no X[n/2]: the
 *             array holds the 2 floats of X[0], and nothing is read or
 *             written (x[0] = Re X[0] is already in place).
 *             kavsCcsFft(KAV_FFT_INVERSE) undoes kavsRealFft(KAV_FFT_FORWARD):
 *             x[j] = (1/n) sum_k X[k] e^(+2 pi i jk/n) over all n bins,
 *             numpy.fft.irfft(X, n). With KAV_FFT_FORWARD the exponent is
 *             e^(-2 pi i jk/n), unscaled: the result is n x[(n - j) mod n],
 *             n times that signal reversed in time.
 * Arguments   samps: the n + 2 floats of X[0..n/2] (2 for order 0); order:
 *             0..31; flags (above).
 * Checks      the FFT's (above).
 * On failure  samps not touched.
 * In place    in place. Any 4-byte alignment; results are identical at every
 *             alignment.
 * Threads     as for both transforms (above). */
KAV_API void kavsCcsFft(float* samps, int order, int flags);

/* ======================================================================
 * Sample-rate conversion
 * Change the rate of a block by an integer factor >= 1, without filtering.
 * A phase variable of the caller, 0 <= *phase < factor, places the kept
 * samples within each group of `factor` positions of the higher-rate stream,
 * so that a long stream can be converted block by block by passing the same
 * variable to every call. Samples are moved as 32-bit patterns, unchanged
 * (NaN payloads, signalling NaNs and -0.0 included); inserted zeros are +0.0.
 * *dstLen receives the number of floats written. Factor 1 copies the block
 * (nothing moves when dst == src).
 * ====================================================================== */

/* kavsUpSample: zero insertion.
 * Computes    dst[*phase + i*factor] = src[i] for i = 0 .. srcLen-1 and every
 *             other element of dst[0 .. srcLen*factor-1] is +0.0; *dstLen =
 *             srcLen*factor. *phase is only read: every sample yields exactly
 *             factor outputs, so the next block uses the same phase.
 *             Example: [a, b], factor 3, phase 1 -> [0, a, 0, 0, b, 0].
 * Arguments   src: srcLen floats; dst: srcLen*factor floats, a product that
 *             must fit in an int; dstLen: receives the count; factor >= 1;
 *             phase: the caller's phase variable.
 * Checks      srcLen <= 0, null src or dst, null dstLen, null phase, factor
 *             <= 0, *phase < 0, *phase >= factor (reported as a bad factor),
 *             then srcLen*factor above what an int holds. The size of dst is
 *             not checked.
 * On failure  dst, *dstLen and *phase not written.
 * In place    dst may be src itself, provided the array holds srcLen*factor
 *             floats, or start anywhere after src (the output is written from
 *             its end backwards). A dst that starts before src and overlaps
 *             it is not allowed. No alignment needed.
 * Threads     keeps no state: calls on separate arrays and variables may run
 *             on several threads at once. */
KAV_API void kavsUpSample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase);

/* kavsDownSample: decimation.
 * Computes    with p = *phase, dst[n] = src[p + n*factor] for every p +
 *             n*factor < srcLen; *dstLen = that count, ceil((srcLen - p) /
 *             factor) (0 when p >= srcLen, possible for a block shorter than
 *             the factor), and *phase becomes the position of the next sample
 *             to keep counted from the start of the next block, p +
 *             count*factor - srcLen (0 .. factor-1). Over consecutive calls
 *             with one phase variable, exactly the stream samples at
 *             positions congruent to the first phase modulo factor are kept.
 *             Example: s0..s6, factor 3, phase 1 -> [s1, s4], *dstLen 2,
 *             *phase 0.
 * Arguments   src: srcLen floats; dst: must hold ceil((srcLen - p) / factor)
 *             floats; dstLen: receives the count; factor >= 1; phase: the
 *             caller's phase variable.
 * Checks      srcLen <= 0, null src or dst, null dstLen, null phase, factor
 *             <= 0, *phase < 0, *phase >= factor (reported as a bad factor).
 *             The size of dst is not checked.
 * On failure  dst, *dstLen and *phase not written.
 * In place    dst may be src itself or start anywhere before it (the output
 *             is written forwards). A dst that starts after src and overlaps
 *             it is not allowed. No alignment needed.
 * Threads     keeps no state: calls on separate arrays and variables may run
 *             on several threads at once. */
KAV_API void kavsDownSample(const float* src, int srcLen, float* dst, int* dstLen, int factor, int* phase);

#ifdef __cplusplus
}
#endif

#endif /* KAV_H */
