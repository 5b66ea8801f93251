// Shared pieces of the fuzz targets: caller arrays that end exactly where a
// call may stop touching them, a raw heap whose blocks end exactly at the
// size the library asked for, the recording error handler, and input
// decoding helpers.
#ifndef KAV_FUZZ_SUPPORT_H
#define KAV_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/kav_status.h"

// Ends the run with a message and an abort, so libFuzzer saves the input.
[[noreturn]] void fuzzFail(const char* what, long detail = 0);
#define KAV_FUZZ_CHECK(condition, detail)                       \
    do {                                                        \
        if (!(condition)) fuzzFail(#condition, (long)(detail)); \
    } while (0)

uint32_t bitsOf(float value);
float floatOf(uint32_t bits);

// `count` floats (or bytes of elements of any 4-byte type) in a heap block of
// their own whose last byte is the last element's, starting `offsetFloats`
// floats past a 16-byte boundary; the bytes before the data are poisoned, so
// AddressSanitizer sees a read or write one element outside either end.
class ExactFloats {
public:
    ExactFloats(size_t count, size_t offsetFloats);
    ~ExactFloats();
    ExactFloats(const ExactFloats&) = delete;
    ExactFloats& operator=(const ExactFloats&) = delete;

    float* data() { return data_; }
    size_t size() const { return count_; }
    uint32_t bits(size_t i) const;
    void setBits(size_t i, uint32_t bits);
    std::vector<uint32_t> allBits() const;

private:
    size_t count_;
    size_t offset_;
    unsigned char* block_;
    float* data_;
};

// The raw heap under the library's aligned allocators: each block ends at
// the last byte the aligned allocation may use, the slack before and after
// it is poisoned, live blocks are counted, and a chosen request can fail.
void installExactHeap();
long exactHeapLive();
long exactHeapRequests();
void exactHeapFailOnly(long request);  // -1: never
void exactHeapFailFrom(long request);  // -1: never

// A float drawn from the input: any bit pattern, with the values where
// kernels branch (zeros, infinities, NaNs, subnormals, extremes) drawn often.
uint32_t drawFloatBits(FuzzedDataProvider& input);
// A finite float of moderate size, for oracles that need stable arithmetic.
float drawModerateFloat(FuzzedDataProvider& input, float range);

// Reports recorded since the last clear (the recording handler in error
// mode 1 is installed for the whole run by installRecordingErrors).
void installRecordingErrors();
size_t reportCount();
KavStatus lastReportStatus();
const char* lastReportMessage();
void clearReports();

// Equal bits, except that a NaN may stand for any NaN: the filters fix no NaN
// payload, and which one comes through when two meet depends on operand
// order, which can differ at the edges of a block (seen for the one-section
// cascade kernel).
bool sameBitsOrBothNaN(const ExactFloats& a, const ExactFloats& b);

// Relative error of `got` against `want`, scaled by the peak of `want`.
double peakRelativeError(const float* got, const double* want, size_t count);

#endif
