// A raw heap for the allocator seam: hands out blocks at a chosen offset from
// 64-byte alignment, counts requests and can fail from a chosen request on.
// Every block allocated under it must be released before it goes out of
// scope (for the FFT cache: kavFftFreeAll and kavFftFreeWorkBuffer), since
// plain free cannot release its blocks.
#ifndef KAV_TESTS_RAW_HEAP_H
#define KAV_TESTS_RAW_HEAP_H

#include <cstddef>

class ScopedRawHeap {
public:
    ScopedRawHeap();   // installs the test heap (offset 0, never failing)
    ~ScopedRawHeap();  // restores malloc/free

    void setOffset(size_t offset);  // raw address = 64-aligned base + offset (offset < 64)
    void failFrom(long request);    // requests with index >= request fail (0: all fail)
    void failOnly(long request);    // only the request with this index fails
    void neverFail();
    long requests() const;  // allocation requests seen so far
    long live() const;      // blocks handed out and not yet released
    size_t lastRequestBytes() const;
    void* lastRaw() const;
};

#endif
