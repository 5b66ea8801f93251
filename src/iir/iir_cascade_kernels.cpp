// Cascade kernels of kavsbIirl (form 3), in single precision over the section
// table: per section a1', d2 = a2' - b2', a2', d1 = a1' - b1'. A section with
// input v and delay elements w1, w2 computes
//   w = (v - a2' w2) - a1' w1          (the new w1)
//   y = (v - d2 w2) - d1 w1            (its output, the next section's input)
// subtracting the w1 term last: w1 is the value the previous sample produced,
// so the chain from one sample to the next is one multiply and one subtraction.
//
// Every path below computes each of these values with the same operations in
// the same order, whether a sample goes through alone or in a pair, so a signal
// filtered in blocks of any sizes gives the same bits as in one call.
#include <xmmintrin.h>

#include "frame/kav_dispatch.h"
#include "iir/kav_iir.h"
#include "iir/kav_iir_pairs.h"
#include "iir/kav_iir_paths.h"

namespace {

const float* sectionTable(const KavIirTapState* tapSt) {
    return tapSt->taps + kavIirCascadeLayout((uint64_t)(tapSt->order / 2)).sectionTable;
}

// Coefficients of a stage whose lanes 0 and 1 run section A (w, y) and whose
// lanes 2 and 3 run section B.
struct StageCoefficients {
    __m128 first;   // a1'A, d1A, a1'B, d1B: multiply w1
    __m128 second;  // a2'A, d2A, a2'B, d2B: multiply w2
};

inline StageCoefficients stageCoefficients(const float* sectionA, const float* sectionB) {
    const __m128 a = _mm_load_ps(sectionA);
    const __m128 b = _mm_load_ps(sectionB);
    return StageCoefficients{_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 0, 3, 0)),
                             _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 2, 1, 2))};
}

// v, w1 and w2 each hold one value per lane pair: (vA, vA, vB, vB) etc.
inline __m128 runStage(const StageCoefficients& c, __m128 v, __m128 w1, __m128 w2) {
    return _mm_sub_ps(_mm_sub_ps(v, _mm_mul_ps(c.second, w2)), _mm_mul_ps(c.first, w1));
}

template <int Lane>
inline __m128 broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

// One sample through all sections, both values of a section formed in one
// 4-wide pass. Updates the delay line in memory; returns the output.
float runOddSample(const float* table, float gain, size_t numQuads, float* w, float x) {
    __m128 v = _mm_set1_ps(gain * x);
    for (size_t k = 0; k < numQuads; ++k) {
        const StageCoefficients c = stageCoefficients(table + 4 * k, table + 4 * k);
        const __m128 state = kavIirLoadPair(w + 2 * k);
        const __m128 result = runStage(c, v, broadcast<0>(state), broadcast<1>(state));
        _mm_store_ss(w + 2 * k + 1, state);
        _mm_store_ss(w + 2 * k, result);
        v = broadcast<1>(result);
    }
    return _mm_cvtss_f32(v);
}

// A section after both samples of a step, as (w1, w2) in lanes 0 and 1:
// w1 = w(x1) from lane 2 of the stage that completed it, w2 = w(x0) from
// lane 0 of the stage before.
inline __m128 sectionStateAfterStep(__m128 completing, __m128 before) {
    return _mm_unpacklo_ps(_mm_movehl_ps(completing, completing), before);
}

// The scaled pair (G x0, G x1) in lanes 0 and 1.
inline __m128 scaledPair(const float* in, __m128 gain) { return _mm_mul_ps(gain, kavIirLoadPair(in)); }

}  // namespace

// One section: both samples of a step through it on the scalar unit, the
// delay elements in registers for the whole call.
void kavIirCascadeKernelOneSection(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                   size_t count) {
    const float* table = sectionTable(tapSt);
    const float gain = tapSt->taps[0];
    const float a1 = table[0], d2 = table[1], a2 = table[2], d1 = table[3];
    float w1 = dlyl[0], w2 = dlyl[1];
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        _mm_prefetch((const char*)(in + i + 8), _MM_HINT_T0);
        _mm_prefetch((const char*)(out + i + 8), _MM_HINT_T0);
        const float v0 = gain * in[i];
        const float first = (v0 - a2 * w2) - a1 * w1;
        out[i] = (v0 - d2 * w2) - d1 * w1;
        const float v1 = gain * in[i + 1];
        const float second = (v1 - a2 * w1) - a1 * first;
        out[i + 1] = (v1 - d2 * w1) - d1 * first;
        w2 = first;
        w1 = second;
    }
    dlyl[0] = w1;
    dlyl[1] = w2;
    if (i < count) out[i] = runOddSample(table, gain, 1, dlyl, in[i]);
}

// Staggered pipeline for two sections, delay elements in registers. A step
// takes samples x0, x1 through three stages:
//   stage 0: x0 through section 0;
//   stage 1: x0 through section 1 while x1 goes through section 0;
//   stage 2: x1 through section 1.
void kavIirCascadeKernelTwoSections(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                    size_t count) {
    const float* table = sectionTable(tapSt);
    const __m128 gain = _mm_set1_ps(tapSt->taps[0]);
    const StageCoefficients enter = stageCoefficients(table, table);
    const StageCoefficients middle = stageCoefficients(table + 4, table);
    const StageCoefficients leave = stageCoefficients(table + 4, table + 4);
    __m128 section0 = kavIirLoadPair(dlyl);      // (w1, w2) of section 0 in lanes 0, 1
    __m128 section1 = kavIirLoadPair(dlyl + 2);  // (w1, w2) of section 1
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        _mm_prefetch((const char*)(in + i + 8), _MM_HINT_T0);
        _mm_prefetch((const char*)(out + i + 8), _MM_HINT_T0);
        const __m128 scaled = scaledPair(in + i, gain);
        const __m128 r0 = runStage(enter, broadcast<0>(scaled), broadcast<0>(section0),
                                   broadcast<1>(section0));
        // (w(x0, s0), y(x0, s0), -, G x1)
        const __m128 after0 = _mm_shuffle_ps(r0, scaled, _MM_SHUFFLE(1, 1, 1, 0));
        const __m128 r1 = runStage(middle, _mm_shuffle_ps(after0, after0, _MM_SHUFFLE(3, 3, 1, 1)),
                                   _mm_shuffle_ps(section1, after0, _MM_SHUFFLE(0, 0, 0, 0)),
                                   _mm_shuffle_ps(section1, section0, _MM_SHUFFLE(0, 0, 1, 1)));
        // Section 0 has seen both samples: w1 = w(x1), w2 = w(x0).
        section0 = sectionStateAfterStep(r1, after0);
        const __m128 r2 = runStage(leave, broadcast<3>(r1), broadcast<0>(r1), broadcast<0>(section1));
        section1 = sectionStateAfterStep(r2, r1);
        _mm_store_ss(out + i, broadcast<1>(r1));
        _mm_store_ss(out + i + 1, broadcast<3>(r2));
    }
    kavIirStorePair(dlyl, section0);
    kavIirStorePair(dlyl + 2, section1);
    if (i < count) out[i] = runOddSample(table, tapSt->taps[0], 2, dlyl, in[i]);
}

namespace {

// Staggered pipeline for M >= 3 sections. Stage t runs x0 through section t
// and x1 through section t - 1 (stage 0 and stage M hold one sample only);
// section t - 1 is complete after stage t. Stage 0 of a step needs only
// section 0 as the step before left it, so consecutive steps overlap in the
// processor. The stage coefficients are paired once per call (up to
// pairedStages sections), and each delay element moves as one float, so that
// every load of one is forwarded from the store that wrote it. StaticSections
// fixes M at compile time, with the delay elements in registers for the call.
template <size_t StaticSections>
void runGeneralCascade(const KavIirTapState* tapSt, float* __restrict dlyl, const float* __restrict in,
                       float* __restrict out, size_t count) {
    constexpr size_t pairedStages = 32;
    const size_t numQuads = StaticSections ? StaticSections : (size_t)(tapSt->order / 2);
    float registerState[StaticSections ? 2 * StaticSections : 1];
    float* __restrict w = dlyl;
    if (StaticSections) {
#pragma GCC unroll 8
        for (size_t k = 0; k < 2 * numQuads; ++k) registerState[k] = dlyl[k];
        w = registerState;
    }
    const size_t last = numQuads - 1;
    const float* table = sectionTable(tapSt);
    const __m128 gain = _mm_set1_ps(tapSt->taps[0]);
    const StageCoefficients enter = stageCoefficients(table, table);
    const StageCoefficients leave = stageCoefficients(table + 4 * last, table + 4 * last);
    StageCoefficients paired[pairedStages];
    const bool usePaired = numQuads <= pairedStages;
    if (usePaired) {
        for (size_t t = 1; t < numQuads; ++t) paired[t] = stageCoefficients(table + 4 * t, table + 4 * (t - 1));
    }
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        _mm_prefetch((const char*)(in + i + 8), _MM_HINT_T0);
        _mm_prefetch((const char*)(out + i + 8), _MM_HINT_T0);
        const __m128 scaled = scaledPair(in + i, gain);
        // w1 and w2 of the section stage t - 1 left behind, in lane 0.
        __m128 previousW1 = _mm_load_ss(w);
        const __m128 r0 = runStage(enter, broadcast<0>(scaled), broadcast<0>(previousW1),
                                   broadcast<0>(_mm_load_ss(w + 1)));
        // (w(x0), y(x0)) of section A, then lane 3: the value x1 takes into
        // section B (here G x1 entering section 0).
        __m128 previous = _mm_shuffle_ps(r0, scaled, _MM_SHUFFLE(1, 1, 1, 0));
#pragma GCC unroll 8
        for (size_t t = 1; t < numQuads; ++t) {
            const __m128 w1 = _mm_load_ss(w + 2 * t);
            const __m128 w2 = _mm_load_ss(w + 2 * t + 1);
            const StageCoefficients c =
                usePaired ? paired[t] : stageCoefficients(table + 4 * t, table + 4 * (t - 1));
            const __m128 r = runStage(c, _mm_shuffle_ps(previous, previous, _MM_SHUFFLE(3, 3, 1, 1)),
                                      _mm_shuffle_ps(w1, previous, _MM_SHUFFLE(0, 0, 0, 0)),
                                      _mm_shuffle_ps(w2, previousW1, _MM_SHUFFLE(0, 0, 0, 0)));
            // Section t - 1 after both samples: w1 = w(x1), w2 = w(x0).
            _mm_store_ss(w + 2 * t - 2, _mm_movehl_ps(r, r));
            _mm_store_ss(w + 2 * t - 1, previous);
            previous = r;
            previousW1 = w1;
        }
        const __m128 r = runStage(leave, broadcast<3>(previous), broadcast<0>(previous), broadcast<0>(previousW1));
        _mm_store_ss(w + 2 * last, _mm_movehl_ps(r, r));
        _mm_store_ss(w + 2 * last + 1, previous);
        _mm_store_ss(out + i, broadcast<1>(previous));
        _mm_store_ss(out + i + 1, broadcast<3>(r));
    }
    if (StaticSections) {
#pragma GCC unroll 8
        for (size_t k = 0; k < 2 * numQuads; ++k) dlyl[k] = registerState[k];
    }
    if (i < count) out[i] = runOddSample(table, tapSt->taps[0], numQuads, dlyl, in[i]);
}

}  // namespace

void kavIirCascadeKernelGeneral(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                size_t count) {
    // Three and four sections keep their delay elements in registers for the
    // whole call; from five on they would no longer fit and spill.
    kavDispatch<3, 4>(
        tapSt->order / 2,
        [&](auto sections) { runGeneralCascade<decltype(sections)::value>(tapSt, dlyl, in, out, count); },
        [&] { runGeneralCascade<0>(tapSt, dlyl, in, out, count); });
}
