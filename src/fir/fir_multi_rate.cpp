// Multi-rate kernels of kavsbFirl: up-sample by U (zeros inserted), filter,
// down-sample by D, in one pass that never forms the up-sampled stream.
//
// In up-sampled time t (0 at the block's start, M = U D len steps per
// block), input J enters at t = J U + upPhase and output r is taken at
// t = downPhase + r D. With J the newest input at or before t and
// p = t - (J U + upPhase) its phase, only the taps p, p + U, p + 2U, ... meet
// non-zero samples:
//   y = sum_{k < n(p)} h[p + k U] x[J - k],  n(p) = floor(T / U) + (p < T mod U),
// x[J - k] being src[J - k], or the delay-line element d[k - J - 1] before
// the block. Every output is summed from +0 in increasing k in the x87 unit,
// at the caller's precision, and rounded once when stored.
//
// Up to the split time S an output may reach into the delay line; from S on
// every input it needs lies in the source. Both stretches sum the same
// products in the same order, so S changes no result: it only tells which
// outputs must look up each input where it lies (source or line). Outputs
// r, r + U, r + 2U and r + 3U share a phase (their times differ by
// multiples of U D), so four of them are summed together on the register
// stack over the same taps.
//
// The delay line is rewritten once per block. Shifting each input into the
// line as it enters and summing from the line gives the same outputs and
// the same final line; reading the inputs where they lie needs no element
// moves and lets the first outputs be summed four at a time too.
#include <cstdint>

#include "kav_fir.h"

namespace {

typedef long double Extended;

struct MultiRateBlock {
    const float* h;
    int tapsLen;
    int64_t up, down;  // U and D
    int64_t upPhase, downPhase;
    float* dlyl;
    int dlylLen;
    const float* src;
    float* dst;
    int64_t inputs;  // D len
    int64_t steps;   // M = U D len
};

MultiRateBlock describeBlock(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len,
                             int64_t upPhase) {
    MultiRateBlock b;
    b.h = tapState->taps;
    b.tapsLen = tapState->tapsLen;
    b.up = tapState->upFactor;
    b.down = tapState->downFactor;
    b.upPhase = upPhase;
    b.downPhase = tapState->downPhase;
    b.dlyl = dlyl;
    b.dlylLen = kavFirDelayLength(tapState);
    b.src = src;
    b.dst = dst;
    b.inputs = b.down * len;
    b.steps = b.up * b.inputs;
    return b;
}

int phaseTaps(const MultiRateBlock& b, int64_t p) {
    return (int)(b.tapsLen / b.up) + (p < b.tapsLen % b.up ? 1 : 0);
}

// The block's inputs where they lie: x[J] = src[J] for J >= 0, the delay-line
// element d[-J - 1] before the block.
struct SourceInputs {
    const float* src;
    float at(int64_t j) const { return src[j]; }
};

struct StreamInputs {
    const float* src;
    const float* dlyl;
    float at(int64_t j) const { return j >= 0 ? src[j] : dlyl[-j - 1]; }
};

// sum_{k<n} taps[k U] x[newest - k], from +0 in increasing k.
template <class Inputs>
float phaseSum(const float* taps, int64_t up, int n, const Inputs& x, int64_t newest) {
    Extended sum = 0.0L;
    for (int k = 0; k < n; ++k, taps += up) sum += (Extended)*taps * (Extended)x.at(newest - k);
    return (float)sum;
}

// Four outputs of one phase whose newest inputs lie `between` apart:
// out[q outStride] = sum_{k<n} taps[k U] x[newest + q between - k].
template <class Inputs>
void fourPhaseSums(const float* taps, int64_t up, int n, const Inputs& x, int64_t newest, int64_t between,
                   float* out, ptrdiff_t outStride) {
    Extended s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
    for (int k = 0; k < n; ++k, taps += up) {
        const Extended tap = *taps;
        const int64_t j = newest - k;
        s0 += tap * (Extended)x.at(j);
        s1 += tap * (Extended)x.at(j + between);
        s2 += tap * (Extended)x.at(j + 2 * between);
        s3 += tap * (Extended)x.at(j + 3 * between);
    }
    out[0] = (float)s0;
    out[outStride] = (float)s1;
    out[2 * outStride] = (float)s2;
    out[3 * outStride] = (float)s3;
}

// The same over source inputs, with one pointer per output so that the loop
// keeps every address in a register.
void fourPhaseSums(const float* taps, int64_t up, int n, const SourceInputs& x, int64_t newest, int64_t between,
                   float* out, ptrdiff_t outStride) {
    const float* x0 = x.src + newest;
    const float* x1 = x0 + between;
    const float* x2 = x1 + between;
    const float* x3 = x2 + between;
    Extended s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
    for (int k = 0; k < n; ++k, taps += up, --x0, --x1, --x2, --x3) {
        const Extended tap = *taps;
        s0 += tap * (Extended)*x0;
        s1 += tap * (Extended)*x1;
        s2 += tap * (Extended)*x2;
        s3 += tap * (Extended)*x3;
    }
    out[0] = (float)s0;
    out[outStride] = (float)s1;
    out[2 * outStride] = (float)s2;
    out[3 * outStride] = (float)s3;
}

// The newest input J at or before a time, and the time's phase p; stepped
// from one output time to the next (t + D) without a division.
struct PhaseWalk {
    int64_t newest, phase;
    int64_t quotient, remainder;  // D = quotient U + remainder
    int64_t up;

    PhaseWalk(const MultiRateBlock& b, int64_t t)
        : newest(floorDiv(t - b.upPhase, b.up)),
          phase(t - b.upPhase - floorDiv(t - b.upPhase, b.up) * b.up),
          quotient(b.down / b.up),
          remainder(b.down % b.up),
          up(b.up) {}
    static int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
    void advance() {
        newest += quotient;
        phase += remainder;
        if (phase >= up) {
            phase -= up;
            ++newest;
        }
    }
};

// Outputs first .. last - 1 (output r at t = downPhase + r D), reading the
// inputs through x. Rows of 4U outputs: outputs i + u, i + u + U, i + u + 2U
// and i + u + 3U share the phase of output i + u, their newest inputs D apart.
template <class Inputs>
void runOutputs(const MultiRateBlock& b, const Inputs& x, int64_t first, int64_t last) {
    PhaseWalk walk(b, b.downPhase + first * b.down);
    int64_t i = first;
    for (; last - i >= 4 * b.up; i += 4 * b.up) {
        PhaseWalk row = walk;
        for (int64_t u = 0; u < b.up; ++u, row.advance())
            fourPhaseSums(b.h + row.phase, b.up, phaseTaps(b, row.phase), x, row.newest, b.down, b.dst + i + u,
                          (ptrdiff_t)b.up);
        walk.newest += 4 * b.down;
    }
    for (; i < last; ++i, walk.advance())
        b.dst[i] = phaseSum(b.h + walk.phase, b.up, phaseTaps(b, walk.phase), x, walk.newest);
}

// After the block the line holds its last dlylLen inputs, newest first; with
// fewer inputs than that, the old line moved towards its end behind them.
void rewriteDelayLine(const MultiRateBlock& b) {
    const int64_t lineLength = b.dlylLen;
    if (b.inputs < lineLength) kavFirShiftFloatsUp(b.dlyl, (size_t)(lineLength - b.inputs), (size_t)b.inputs);
    const int64_t newest = b.inputs < lineLength ? b.inputs : lineLength;
    const float* last = b.src + (b.inputs - 1);
    for (int64_t k = 0; k < newest; ++k) b.dlyl[k] = last[-k];
}

// Outputs before the split time through the delay line, the rest straight
// from the source; then the line.
void runBlock(const MultiRateBlock& b, int64_t split) {
    const int64_t outputs = b.steps / b.down;  // U len
    const int64_t beforeSplit = split > b.downPhase ? (split - b.downPhase + b.down - 1) / b.down : 0;
    const int64_t fromLine = beforeSplit < outputs ? beforeSplit : outputs;
    runOutputs(b, StreamInputs{b.src, b.dlyl}, 0, fromLine);
    runOutputs(b, SourceInputs{b.src}, fromLine, outputs);
    rewriteDelayLine(b);
}

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

void kavFirMultiRate(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len) {
    const MultiRateBlock b = describeBlock(tapState, dlyl, src, dst, len, tapState->upPhase);
    // The first output time, counted from downPhase in steps of D, at which
    // both the longest phase's taps and a whole up-sampling period lie in
    // the block.
    const int64_t reach = b.tapsLen > b.up ? b.tapsLen : b.up;
    int64_t split = b.downPhase;
    if (split < reach) split += b.down * ceilDiv(reach - b.downPhase, b.down);
    runBlock(b, split < b.steps ? split : b.steps);
}

void kavFirDecimate(const KavFirTapState* tapState, float* dlyl, const float* src, float* dst, int len) {
    // U = 1: every input is a phase-0 input and upPhase is not read.
    const MultiRateBlock b = describeBlock(tapState, dlyl, src, dst, len, 0);
    const int64_t split = b.downPhase + b.down * ceilDiv(b.tapsLen, b.down);
    runBlock(b, split < b.steps ? split : b.steps);
}
