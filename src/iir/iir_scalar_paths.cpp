// Scalar paths of kavsbIirl. Coefficients are widened (exactly) and every
// intermediate is held in long double, that is in an x87 register at the
// precision the caller's control word selects; only outputs and delay-line
// elements are rounded to single, when they are stored.
#include "kav_iir_paths.h"

namespace {

typedef long double Extended;

}  // namespace

void kavIirScalarGain(const KavIirTapState* tapSt, float*, const float* in, float* out, size_t count) {
    const Extended b0 = tapSt->taps[0];
    for (size_t i = 0; i < count; ++i) out[i] = (float)(b0 * (Extended)in[i]);
}

void kavIirScalarOrder1(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    const float* taps = tapSt->taps;
    const Extended b0 = taps[0], b1 = taps[1], a1 = taps[2];
    float s1 = dlyl[0];
    for (size_t i = 0; i < count; ++i) {
        const Extended x = in[i];
        const Extended y = b0 * x + s1;
        s1 = (float)(b1 * x - a1 * y);
        out[i] = (float)y;
    }
    dlyl[0] = s1;
}

// Direct form of order N >= 2 in partial sums: s_k (dlyl[k-1]) is the part of
// a future output already accumulated. Pairs of samples go through one step
// that rounds the partial sums once per pair; an odd last sample takes the
// single-sample step.
void kavIirScalarDirect(const KavIirTapState* tapSt, float* s, const float* in, float* out, size_t count) {
    const size_t order = (size_t)tapSt->order;
    const float* b = tapSt->taps;          // b'0 ... b'N
    const float* a = tapSt->taps + order;  // a'k at a[k], k = 1 ... N
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const Extended x0 = in[i], x1 = in[i + 1];
        const Extended y0 = (Extended)b[0] * x0 + s[0];
        const Extended y1 = (((Extended)b[0] * x1 + (Extended)b[1] * x0) - (Extended)a[1] * y0) + s[1];
        // s_k takes s_(k+2) from before the pair: ascending k never reads a
        // partial sum this pair has already rewritten.
        for (size_t k = 1; k + 2 <= order; ++k) {
            s[k - 1] = (float)((((Extended)b[k + 1] * x0 + ((Extended)b[k] * x1 - (Extended)a[k] * y1)) -
                                (Extended)a[k + 1] * y0) +
                               s[k + 1]);
        }
        s[order - 2] = (float)(((Extended)b[order] * x0 +
                                ((Extended)b[order - 1] * x1 - (Extended)a[order - 1] * y1)) -
                               (Extended)a[order] * y0);
        s[order - 1] = (float)((Extended)b[order] * x1 - (Extended)a[order] * y1);
        out[i] = (float)y0;
        out[i + 1] = (float)y1;
    }
    if (i < count) {
        const Extended x = in[i];
        const Extended y = (Extended)b[0] * x + s[0];
        for (size_t k = 1; k < order; ++k) s[k - 1] = (float)(((Extended)b[k] * x - (Extended)a[k] * y) + s[k]);
        s[order - 1] = (float)((Extended)b[order] * x - (Extended)a[order] * y);
        out[i] = (float)y;
    }
}

namespace {

struct ScalarSection {
    Extended a1, a2, b1, b2;
};

ScalarSection loadSection(const float* packed) {
    return ScalarSection{packed[0], packed[1], packed[2], packed[3]};
}

// One section for one sample: v in, the section's output back, its two delay
// elements updated. The output stays unrounded for the next section; the new
// w is rounded because it is stored as a delay element.
inline Extended runSection(const ScalarSection& c, Extended v, float& w1, float& w2) {
    const Extended w = (v - c.a1 * w1) - c.a2 * w2;
    const Extended y = (c.b1 * w1 + c.b2 * w2) + w;
    w2 = w1;
    w1 = (float)w;
    return y;
}

}  // namespace

// Cascade of M sections: two samples per step, the sections taken two at a
// time and then a last single one. Since the delay elements are rounded as
// each sample leaves a section, the pair step computes exactly what two single
// steps would, and a block may be cut anywhere without changing a bit.
void kavIirScalarCascade(const KavIirTapState* tapSt, float* w, const float* in, float* out, size_t count) {
    const size_t numQuads = tapSt->order > 0 ? (size_t)tapSt->order / 2 : 0;
    const float* taps = tapSt->taps;
    const Extended gain = taps[0];
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        Extended v0 = gain * (Extended)in[i];
        Extended v1 = gain * (Extended)in[i + 1];
        size_t k = 0;
        for (; k + 2 <= numQuads; k += 2) {
            const ScalarSection first = loadSection(taps + 1 + 4 * k);
            const ScalarSection second = loadSection(taps + 5 + 4 * k);
            float* state = w + 2 * k;
            v0 = runSection(second, runSection(first, v0, state[0], state[1]), state[2], state[3]);
            v1 = runSection(second, runSection(first, v1, state[0], state[1]), state[2], state[3]);
        }
        if (k < numQuads) {
            const ScalarSection last = loadSection(taps + 1 + 4 * k);
            v0 = runSection(last, v0, w[2 * k], w[2 * k + 1]);
            v1 = runSection(last, v1, w[2 * k], w[2 * k + 1]);
        }
        out[i] = (float)v0;
        out[i + 1] = (float)v1;
    }
    if (i < count) {
        Extended v = gain * (Extended)in[i];
        for (size_t k = 0; k < numQuads; ++k) v = runSection(loadSection(taps + 1 + 4 * k), v, w[2 * k], w[2 * k + 1]);
        out[i] = (float)v;
    }
}
