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
// Up to the split time S an output may reach into the delay line: time runs
// step by step, each input is shifted into the line and outputs are summed
// from the line. From S on every output's inputs lie in the source, and the
// outputs are summed from there; both stages sum the same products in the
// same order, so S changes no result. Past S, outputs r, r + U, r + 2U and
// r + 3U share a phase (their times differ by multiples of U D), so four of
// them are summed together on the register stack over the same taps.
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

// sum_{k<n} taps[k U] x[k xStride], from +0 in increasing k.
float phaseSum(const float* taps, int64_t up, int n, const float* x, ptrdiff_t xStride) {
    Extended sum = 0.0L;
    for (int k = 0; k < n; ++k, taps += up, x += xStride) sum += (Extended)*taps * (Extended)*x;
    return (float)sum;
}

// Four outputs of one phase whose newest inputs lie `between` apart in the
// source: out[q outStride] = sum_{k<n} taps[k U] newest[q between - k].
void fourPhaseSums(const float* taps, int64_t up, int n, const float* newest, ptrdiff_t between, float* out,
                   ptrdiff_t outStride) {
    const float* x0 = newest;
    const float* x1 = newest + between;
    const float* x2 = newest + 2 * between;
    const float* x3 = newest + 3 * between;
    Extended s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
    for (int k = 0; k < n; ++k, taps += up) {
        const Extended tap = *taps;
        s0 += tap * (Extended)x0[-k];
        s1 += tap * (Extended)x1[-k];
        s2 += tap * (Extended)x2[-k];
        s3 += tap * (Extended)x3[-k];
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
        : newest((t - b.upPhase) / b.up),
          phase((t - b.upPhase) % b.up),
          quotient(b.down / b.up),
          remainder(b.down % b.up),
          up(b.up) {}
    void advance() {
        newest += quotient;
        phase += remainder;
        if (phase >= up) {
            phase -= up;
            ++newest;
        }
    }
};

// Times 0 .. split - 1: inputs are shifted into the delay line as they
// enter, outputs summed from the line. Returns the outputs written.
int64_t runFromDelayLine(const MultiRateBlock& b, int64_t split) {
    int64_t p = (b.up - b.upPhase) % b.up;
    int64_t o = (b.down - b.downPhase) % b.down;
    int64_t nextInput = 0, nextOutput = 0;
    for (int64_t t = 0; t < split; ++t) {
        if (p == 0) {
            kavFirShiftFloatsUp(b.dlyl, (size_t)(b.dlylLen - 1), 1);
            b.dlyl[0] = b.src[nextInput++];
        }
        if (o == 0) b.dst[nextOutput++] = phaseSum(b.h + p, b.up, phaseTaps(b, p), b.dlyl, 1);
        if (++p == b.up) p = 0;
        if (++o == b.down) o = 0;
    }
    return nextOutput;
}

// Output times split, split + D, ... below M (split >= max(T, U), so every
// input they need lies in the source), from output index `first` on.
void runFromSource(const MultiRateBlock& b, int64_t split, int64_t first) {
    if (split >= b.steps) return;
    const int64_t count = (b.steps - split + b.down - 1) / b.down;
    float* out = b.dst + first;
    PhaseWalk walk(b, split);
    int64_t i = 0;
    // Rows of 4U outputs: outputs i + u, i + u + U, i + u + 2U, i + u + 3U
    // share the phase of output i + u, their newest inputs D apart.
    for (; count - i >= 4 * b.up; i += 4 * b.up) {
        PhaseWalk row = walk;
        for (int64_t u = 0; u < b.up; ++u, row.advance())
            fourPhaseSums(b.h + row.phase, b.up, phaseTaps(b, row.phase), b.src + row.newest, (ptrdiff_t)b.down,
                          out + i + u, (ptrdiff_t)b.up);
        walk.newest += 4 * b.down;
    }
    for (; i < count; ++i, walk.advance())
        out[i] = phaseSum(b.h + walk.phase, b.up, phaseTaps(b, walk.phase), b.src + walk.newest, -1);
}

// The line ends holding the block's last dlylLen inputs, newest first; with
// fewer inputs than that, the older elements keep what the first stage
// shifted into them.
void rewriteDelayLine(const MultiRateBlock& b) {
    const int64_t newest = b.inputs < b.dlylLen ? b.inputs : b.dlylLen;
    const float* last = b.src + (b.inputs - 1);
    for (int64_t k = 0; k < newest; ++k) b.dlyl[k] = last[-k];
}

void runBlock(const MultiRateBlock& b, int64_t split) {
    const int64_t written = runFromDelayLine(b, split);
    runFromSource(b, split, written);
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
