// Direct-form kernels of kavsbIirl (form 1, order >= 3), in single precision.
//
// Four samples make a block. The numerator products b'k x for the block come
// from 4-wide multiplies against the numerator x4 table; the recurrence is then
// unrolled four steps on the scalar unit. Unrolled, the outputs of a block are
//   y_j = sum_{i<=j} b'i x_(j-i) + s_(j+1) - sum_{1<=i<=j} a'i y_(j-i)
// and the partial sums after it
//   s'_k = sum_{i=0..3} b'(k+i) x_(3-i) + s_(k+4) - sum_{i=0..3} a'(k+i) y_(3-i),
// terms past N left out. Each sum subtracts the a' y terms last, newest
// output last, so that from one output to the next the dependency chain is one
// multiply and one subtraction, where the sample-by-sample recurrence needs a
// multiply and two or three additions. The one to three samples left after the
// blocks run that recurrence with the numerator and denominator lists.
#include <xmmintrin.h>

#include "frame/kav_dispatch.h"
#include "iir/kav_iir.h"
#include "iir/kav_iir_paths.h"

namespace {

struct DirectTables {
    const float* taps;             // b'0 at position 0
    const float* numerator4;       // b'k x4 at 4(k - 1)
    const float* denominator4;     // a'k x4 at 4(k - 1)
    const float* numeratorList;    // b'k at k - 1
    const float* denominatorList;  // a'k at k - 1
};

DirectTables directTables(const KavIirTapState* tapSt) {
    const KavIirDirectLayout layout = kavIirDirectLayout((uint64_t)tapSt->order);
    const float* block = tapSt->taps;
    return DirectTables{block, block + layout.numerator4, block + layout.denominator4,
                        block + layout.numeratorList, block + layout.denominatorList};
}

inline float lane(const float* scratch, int index) { return scratch[index]; }

// The single-sample recurrence: y = b'0 x + s1; s_k = (b'k x - a'k y) + s_(k+1).
inline float directSingleStep(const DirectTables& t, int order, float* s, float x) {
    const float y = t.taps[0] * x + s[0];
    for (int k = 1; k < order; ++k) s[k - 1] = (t.numeratorList[k - 1] * x - t.denominatorList[k - 1] * y) + s[k];
    s[order - 1] = t.numeratorList[order - 1] * x - t.denominatorList[order - 1] * y;
    return y;
}

// A StaticOrder fixes the order at compile time (partial sums held in
// registers for the whole call); 0 takes it from the record (partial sums
// read and written in the delay line once per block).
template <int StaticOrder>
void runDirectKernel(const KavIirTapState* tapSt, float* __restrict dlyl, const float* __restrict in,
                     float* __restrict out, size_t count) {
    const int order = StaticOrder ? StaticOrder : tapSt->order;
    const DirectTables t = directTables(tapSt);
    float registerSums[StaticOrder ? StaticOrder : 1];
    float* __restrict s = dlyl;
    if (StaticOrder) {
#pragma GCC unroll 16
        for (int k = 0; k < order; ++k) registerSums[k] = dlyl[k];
        s = registerSums;
    }
    // Scratch between the vector and the scalar unit: b'0 x and a ring of the
    // four products b'k x, ..., b'(k+3) x the current partial sum needs.
    alignas(16) float gainProducts[4];
    alignas(16) float ring[16];
    const __m128 b0 = _mm_set1_ps(t.taps[0]);
    auto a = [&](int k) { return t.denominator4[4 * (k - 1)]; };
    auto storeProducts = [&](int k, __m128 x) {
        _mm_store_ps(ring + 4 * (k & 3), _mm_mul_ps(_mm_load_ps(t.numerator4 + 4 * (k - 1)), x));
    };
    auto product = [&](int k, int sample) { return lane(ring, 4 * (k & 3) + sample); };

    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm_prefetch((const char*)(in + i + 8), _MM_HINT_T0);
        _mm_prefetch((const char*)(out + i + 8), _MM_HINT_T0);
        const __m128 x = _mm_loadu_ps(in + i);
        _mm_store_ps(gainProducts, _mm_mul_ps(b0, x));
        storeProducts(1, x);
        storeProducts(2, x);
        storeProducts(3, x);

        const float y0 = gainProducts[0] + s[0];
        out[i] = y0;
        const float y1 = ((gainProducts[1] + product(1, 0)) + s[1]) - a(1) * y0;
        out[i + 1] = y1;
        const float y2 = ((((gainProducts[2] + product(1, 1)) + product(2, 0)) + s[2]) - a(2) * y0) - a(1) * y1;
        out[i + 2] = y2;
        float sum3 = ((gainProducts[3] + product(1, 2)) + product(2, 1)) + product(3, 0);
        if (order >= 4) sum3 = sum3 + s[3];
        const float y3 = ((sum3 - a(3) * y0) - a(2) * y1) - a(1) * y2;
        out[i + 3] = y3;

        int k = 1;
        if (!StaticOrder) {
            // A run-time order takes the partial sums that have every term
            // (k + 4 <= N) four at a time, so that each one's ring slots are
            // constants; the arithmetic is that of the loops below.
            auto fullPartialSum = [&](int j, int slot) {
                _mm_store_ps(ring + 4 * ((slot + 3) & 3),
                             _mm_mul_ps(_mm_load_ps(t.numerator4 + 4 * (j + 2)), x));
                const float sum = (((lane(ring, 4 * slot + 3) + lane(ring, 4 * ((slot + 1) & 3) + 2)) +
                                    lane(ring, 4 * ((slot + 2) & 3) + 1)) +
                                   lane(ring, 4 * ((slot + 3) & 3))) +
                                  s[j + 3];
                s[j - 1] = (((sum - a(j + 3) * y0) - a(j + 2) * y1) - a(j + 1) * y2) - a(j) * y3;
            };
            for (; k + 7 <= order; k += 4) {
                fullPartialSum(k, 1);
                fullPartialSum(k + 1, 2);
                fullPartialSum(k + 2, 3);
                fullPartialSum(k + 3, 0);
            }
        }
        // Partial sums with all four in-block terms present: k + 3 <= N.
#pragma GCC unroll 16
        for (; k + 3 <= order; ++k) {
            storeProducts(k + 3, x);
            float sum = ((product(k, 3) + product(k + 1, 2)) + product(k + 2, 1)) + product(k + 3, 0);
            if (k + 4 <= order) sum = sum + s[k + 3];
            s[k - 1] = (((sum - a(k + 3) * y0) - a(k + 2) * y1) - a(k + 1) * y2) - a(k) * y3;
        }
        // The last up to three partial sums reach past b'N and a'N.
#pragma GCC unroll 4
        for (; k <= order; ++k) {
            float sum = product(k, 3);
            if (k + 1 <= order) sum = sum + product(k + 1, 2);
            if (k + 2 <= order) sum = sum + product(k + 2, 1);
            if (k + 2 <= order) sum = sum - a(k + 2) * y1;
            if (k + 1 <= order) sum = sum - a(k + 1) * y2;
            s[k - 1] = sum - a(k) * y3;
        }
    }
    for (; i < count; ++i) out[i] = directSingleStep(t, order, s, in[i]);
    if (StaticOrder) {
#pragma GCC unroll 16
        for (int k = 0; k < order; ++k) dlyl[k] = registerSums[k];
    }
}

}  // namespace

void kavIirDirectKernelOrder3(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    runDirectKernel<3>(tapSt, dlyl, in, out, count);
}

void kavIirDirectKernelOrder4(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out, size_t count) {
    runDirectKernel<4>(tapSt, dlyl, in, out, count);
}

namespace {

// Orders up to largestUnrolledOrder are unrolled at compile time, which keeps
// their partial sums and coefficients in registers; higher orders loop over k.
constexpr int largestUnrolledOrder = 16;

typedef void (*DirectKernelFunction)(const KavIirTapState*, float*, const float*, float*, size_t);

}  // namespace

void kavIirDirectKernelGeneral(const KavIirTapState* tapSt, float* dlyl, const float* in, float* out,
                               size_t count) {
    // Through a pointer: each order's kernel stays a function of its own.
    const DirectKernelFunction kernel = kavDispatch<5, largestUnrolledOrder>(
        tapSt->order, [](auto order) -> DirectKernelFunction { return &runDirectKernel<decltype(order)::value>; },
        [] { return &runDirectKernel<0>; });
    kernel(tapSt, dlyl, in, out, count);
}
