/*
 * Holds the process-wide state behind the fuzz checks: float arrays whose bounds AddressSanitizer
 * guards, a raw heap that counts and can refuse requests, and a record of reported errors. Both
 * install functions must run before the library is exercised, since they hand it the heap and the
 * handler. After that, a target clears the reports, arms a failure if it wants one, makes its
 * call, then reads the counters. Heap counters run on across inputs, whereas clearing the reports
 * leaves the heap untouched.
 */
#include "fuzz_support.h"

#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "frame/kav_error_seam.h"
#include "frame/kav_memory.h"
#include "frame/kav_memory_seam.h"

void fuzzFail(const char* what, long detail) {
    std::fprintf(stderr, "fuzz check failed: %s (%ld)\n", what, detail);
    std::abort();
}

// Copying the bytes avoids an aliasing violation and, unlike a numeric conversion, keeps NaN
// payloads and the sign of zero.
uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

ExactFloats::ExactFloats(size_t count, size_t offsetFloats) : count_(count), offset_(offsetFloats * sizeof(float)) {
    // The extra byte is added only when offset and count are both zero: malloc(0) may return null,
    // which the next line would take for exhausted memory.
    block_ = (unsigned char*)std::malloc(offset_ + count_ * sizeof(float) + (offset_ + count_ == 0));
    if (!block_) fuzzFail("out of memory in the fuzz harness");
    data_ = (float*)(block_ + offset_);
    ASAN_POISON_MEMORY_REGION(block_, offset_);
}

ExactFloats::~ExactFloats() {
    ASAN_UNPOISON_MEMORY_REGION(block_, offset_);
    std::free(block_);
}

uint32_t ExactFloats::bits(size_t i) const {
    uint32_t value;
    std::memcpy(&value, (const unsigned char*)data_ + i * sizeof(float), sizeof value);
    return value;
}

// The index is not checked; setting element count_ writes just past the block, where
// AddressSanitizer reports it.
void ExactFloats::setBits(size_t i, uint32_t bits) {
    std::memcpy((unsigned char*)data_ + i * sizeof(float), &bits, sizeof bits);
}

std::vector<uint32_t> ExactFloats::allBits() const {
    std::vector<uint32_t> out(count_);
    for (size_t i = 0; i < count_; ++i) out[i] = bits(i);
    return out;
}

namespace {

// Requests are numbered from 0, so -1 matches none of them.
struct ExactHeapState {
    long live = 0;
    long requests = 0;
    long failOnly = -1;
    long failFrom = -1;
} heapState;

// The aligned allocator asks for `bytes` = the caller's size plus
// kavAlignOverhead and places the block at the first multiple of 32 at least
// one pointer past the raw start. Knowing that rule, the heap poisons what
// lies between the raw start and the back pointer, and after the caller's
// last byte.
void* exactAllocate(size_t bytes) {
    // A refused request still uses up a number but never counts as live.
    const long index = heapState.requests++;
    if (index == heapState.failOnly || (heapState.failFrom >= 0 && index >= heapState.failFrom)) return nullptr;
    unsigned char* raw = (unsigned char*)std::malloc(bytes);
    if (!raw) return nullptr;
    ++heapState.live;
    // Smaller requests are left unpoisoned, because the subtraction for the end would wrap around.
    if (bytes >= kavAlignOverhead) {
        const uintptr_t aligned = ((uintptr_t)raw + kavAlignOverhead - 1) & ~(uintptr_t)31;
        const uintptr_t backPointer = aligned - sizeof(void*);
        const uintptr_t end = aligned + (bytes - kavAlignOverhead);
        ASAN_POISON_MEMORY_REGION(raw, backPointer - (uintptr_t)raw);
        // The two gaps and the back pointer between them add up to kavAlignOverhead, so a longer
        // front gap means a shorter tail.
        ASAN_POISON_MEMORY_REGION((void*)end, (uintptr_t)raw + bytes - end);
    }
    return raw;
}

void exactRelease(void* raw) {
    if (!raw) return;
    --heapState.live;
    std::free(raw);  // free accepts a block with poisoned parts
}

}  // namespace

void installExactHeap() {
    // Static, so the pointer handed over stays valid after the return.
    static const KavRawHeap heap = {&exactAllocate, &exactRelease};
    kavSetRawHeap(&heap);
}
long exactHeapLive() { return heapState.live; }
long exactHeapRequests() { return heapState.requests; }
// Passing exactHeapRequests() refuses the very next request.
void exactHeapFailOnly(long request) { heapState.failOnly = request; }
void exactHeapFailFrom(long request) { heapState.failFrom = request; }

uint32_t drawFloatBits(FuzzedDataProvider& input) {
    static const uint32_t branchPoints[] = {
        0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u,
        0xFFA12345u, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F800000u,
        0xBF800000u, 0x3F3504F2u, 0x3F3504F3u, 0x40000000u, 0x34000000u, 0x5F000000u};
    const uint8_t choice = input.ConsumeIntegral<uint8_t>();
    // A quarter of the byte values pick from the table: 45 % 20 gives entry 5, 0xFFC00000.
    // Exhausted input yields 0, hence positive zero.
    if (choice < 64) return branchPoints[choice % (sizeof branchPoints / sizeof branchPoints[0])];
    return input.ConsumeIntegral<uint32_t>();
}

float drawModerateFloat(FuzzedDataProvider& input, float range) {
    return input.ConsumeFloatingPointInRange<float>(-range, range);
}

namespace {

struct Recorded {
    size_t count = 0;
    KavStatus status = 0;
    std::string message;
} recorded;

int32_t recordReport(KavStatus status, const char*, const char* message, const char*, int32_t) {
    ++recorded.count;
    recorded.status = status;
    // A std::string cannot be assigned from a null pointer.
    recorded.message = message ? message : "(null)";
    return status;
}

}  // namespace

void installRecordingErrors() {
    kavRestoreErrorDefaults();
    kavSetErrorMode(1);
    kavSetErrorHandler(&recordReport);
}
size_t reportCount() { return recorded.count; }
KavStatus lastReportStatus() { return recorded.status; }
// The pointer holds only until the next report or clear.
const char* lastReportMessage() { return recorded.message.c_str(); }
void clearReports() {
    recorded = Recorded{};
    kavSetStatus(kavStsNoErr);
}

double peakRelativeError(const float* got, const double* want, size_t count) {
    double peak = 0, error = 0;
    for (size_t i = 0; i < count; ++i) {
        const double difference = std::fabs((double)got[i] - want[i]);
        if (std::isnan(difference)) return INFINITY;  // fmax would pass over it
        peak = std::fmax(peak, std::fabs(want[i]));
        error = std::fmax(error, difference);
    }
    // One peak scales all errors, so a wanted zero does no harm: want {10, 0} and got {10, 0.5}
    // give 0.05. The floor prevents 0/0 for silent or empty input.
    return error / std::fmax(peak, 1e-30);
}

bool sameBitsOrBothNaN(const ExactFloats& a, const ExactFloats& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool bothNaN = std::isnan(floatOf(a.bits(i))) && std::isnan(floatOf(b.bits(i)));
        // Comparing bits tells +0 from -0, which == would treat as equal.
        if (!bothNaN && a.bits(i) != b.bits(i)) return false;
    }
    return true;
}
