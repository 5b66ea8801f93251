// Scalar paths of kavsbIirl and kavcsbIirl. Coefficients are widened (exactly)
// and every intermediate is held in long double, that is in an x87 register at
// the precision the caller's control word selects; only outputs and delay-line
// elements are rounded to single, when they are stored.
//
// One routine serves both sample types. Parts is the number of interleaved
// parts per sample and per delay element: 1 for real samples, 2 for complex
// samples with real taps, whose real and imaginary parts run through the same
// recurrence side by side and never mix. Each step is done for every part in
// turn; for complex samples the two parts are independent chains, which the
// processor overlaps.
#include "frame/kav_x87.h"
#include "iir/kav_iir_paths.h"

namespace {

// One part of interleaved data: element k of the part is at[Parts * k].
template <size_t Parts>
struct PartView {
    float* at;
    float& operator[](size_t k) const { return at[Parts * k]; }
};

template <size_t Parts>
void runScalarOrder1(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    const float* taps = tapSt->taps;
    const KavExtended b0 = taps[0], b1 = taps[1], a1 = taps[2];
    float s1[Parts];
    for (size_t p = 0; p < Parts; ++p) s1[p] = dlyl[p];
    for (size_t i = 0; i < count; ++i) {
        for (size_t p = 0; p < Parts; ++p) {
            const KavExtended x = in[Parts * i + p];
            const KavExtended y = b0 * x + s1[p];
            s1[p] = (float)(b1 * x - a1 * y);
            out[Parts * i + p] = (float)y;
        }
    }
    for (size_t p = 0; p < Parts; ++p) dlyl[p] = s1[p];
}

// Direct form of order N >= 2 in partial sums: s_k (element k - 1) is the
// part of a future output already accumulated. Pairs of samples go through
// one step that rounds the partial sums once per pair; an odd last sample
// takes the single-sample step.
template <size_t Parts>
void runScalarDirect(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    const size_t order = (size_t)tapSt->order;
    const float* b = tapSt->taps;          // b'0 ... b'N
    const float* a = tapSt->taps + order;  // a'k at a[k], k = 1 ... N
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        for (size_t p = 0; p < Parts; ++p) {
            const PartView<Parts> s{dlyl + p};
            const KavExtended x0 = in[Parts * i + p], x1 = in[Parts * (i + 1) + p];
            const KavExtended y0 = (KavExtended)b[0] * x0 + s[0];
            const KavExtended y1 = (((KavExtended)b[0] * x1 + (KavExtended)b[1] * x0) - (KavExtended)a[1] * y0) + s[1];
            // s_k takes s_(k+2) from before the pair: ascending k never reads
            // a partial sum this pair has already rewritten.
            for (size_t k = 1; k + 2 <= order; ++k) {
                s[k - 1] = (float)((((KavExtended)b[k + 1] * x0 + ((KavExtended)b[k] * x1 - (KavExtended)a[k] * y1)) -
                                    (KavExtended)a[k + 1] * y0) +
                                   s[k + 1]);
            }
            s[order - 2] = (float)(((KavExtended)b[order] * x0 +
                                    ((KavExtended)b[order - 1] * x1 - (KavExtended)a[order - 1] * y1)) -
                                   (KavExtended)a[order] * y0);
            s[order - 1] = (float)((KavExtended)b[order] * x1 - (KavExtended)a[order] * y1);
            out[Parts * i + p] = (float)y0;
            out[Parts * (i + 1) + p] = (float)y1;
        }
    }
    if (i < count) {
        for (size_t p = 0; p < Parts; ++p) {
            const PartView<Parts> s{dlyl + p};
            const KavExtended x = in[Parts * i + p];
            const KavExtended y = (KavExtended)b[0] * x + s[0];
            for (size_t k = 1; k < order; ++k)
                s[k - 1] = (float)(((KavExtended)b[k] * x - (KavExtended)a[k] * y) + s[k]);
            s[order - 1] = (float)((KavExtended)b[order] * x - (KavExtended)a[order] * y);
            out[Parts * i + p] = (float)y;
        }
    }
}

struct ScalarSection {
    KavExtended a1, a2, b1, b2;
};

ScalarSection loadSection(const float* packed) {
    return ScalarSection{packed[0], packed[1], packed[2], packed[3]};
}

// One section for one sample: v in, the section's output back, its two delay
// elements updated. The output stays unrounded for the next section; the new
// w is rounded because it is stored as a delay element.
inline KavExtended runSection(const ScalarSection& c, KavExtended v, float& w1, float& w2) {
    const KavExtended w = (v - c.a1 * w1) - c.a2 * w2;
    const KavExtended y = (c.b1 * w1 + c.b2 * w2) + w;
    w2 = w1;
    w1 = (float)w;
    return y;
}

// Cascade of M sections: two samples per step, the sections taken
// SectionsPerGroup at a time (both samples through a group before the next
// group) and then any left one by one. Since the delay elements are rounded
// as each sample leaves a section, neither the pairing of samples nor the
// grouping of sections changes a bit: a block may be cut anywhere.
template <size_t Parts, size_t SectionsPerGroup>
void runScalarCascade(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    const size_t numQuads = tapSt->order > 0 ? (size_t)tapSt->order / 2 : 0;
    const float* taps = tapSt->taps;
    const KavExtended gain = taps[0];
    auto runGroup = [&](size_t k, KavExtended v, const PartView<Parts>& w) {
        for (size_t j = k; j < k + SectionsPerGroup; ++j)
            v = runSection(loadSection(taps + 1 + 4 * j), v, w[2 * j], w[2 * j + 1]);
        return v;
    };
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        for (size_t p = 0; p < Parts; ++p) {
            const PartView<Parts> w{dlyl + p};
            KavExtended v0 = gain * (KavExtended)in[Parts * i + p];
            KavExtended v1 = gain * (KavExtended)in[Parts * (i + 1) + p];
            size_t k = 0;
            for (; k + SectionsPerGroup <= numQuads; k += SectionsPerGroup) {
                v0 = runGroup(k, v0, w);
                v1 = runGroup(k, v1, w);
            }
            for (; k < numQuads; ++k) {
                const ScalarSection last = loadSection(taps + 1 + 4 * k);
                v0 = runSection(last, v0, w[2 * k], w[2 * k + 1]);
                v1 = runSection(last, v1, w[2 * k], w[2 * k + 1]);
            }
            out[Parts * i + p] = (float)v0;
            out[Parts * (i + 1) + p] = (float)v1;
        }
    }
    if (i < count) {
        for (size_t p = 0; p < Parts; ++p) {
            const PartView<Parts> w{dlyl + p};
            KavExtended v = gain * (KavExtended)in[Parts * i + p];
            for (size_t k = 0; k < numQuads; ++k)
                v = runSection(loadSection(taps + 1 + 4 * k), v, w[2 * k], w[2 * k + 1]);
            out[Parts * i + p] = (float)v;
        }
    }
}

}  // namespace

void kavIirScalarGain(const KavIirTapState* tapSt, float*, const float* in, float* out, size_t count) {
    const KavExtended b0 = tapSt->taps[0];
    for (size_t i = 0; i < count; ++i) out[i] = (float)(b0 * (KavExtended)in[i]);
}

void kavIirScalarOrder1(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    runScalarOrder1<1>(tapSt, dlyl, in, out, count);
}

void kavIirScalarDirect(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    runScalarDirect<1>(tapSt, dlyl, in, out, count);
}

void kavIirScalarCascade(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    runScalarCascade<1, 2>(tapSt, dlyl, in, out, count);
}

// The gain scales every float alike: a complex block is 2 count floats.
void kavIirComplexScalarGain(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    kavIirScalarGain(tapSt, dlyl, in, out, 2 * count);
}

void kavIirComplexScalarOrder1(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                               size_t count) {
    runScalarOrder1<2>(tapSt, dlyl, in, out, count);
}

void kavIirComplexScalarDirect(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                               size_t count) {
    runScalarDirect<2>(tapSt, dlyl, in, out, count);
}

void kavIirComplexScalarCascade(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                                size_t count) {
    runScalarCascade<2, 1>(tapSt, dlyl, in, out, count);
}
