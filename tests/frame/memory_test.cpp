/*
 * Checks the allocator's contract from both sides: callers get 32-byte aligned blocks from
 * kavMalloc, kavsMalloc and kavcMalloc, while ScopedRawHeap controls and records the raw request
 * underneath. Setting the raw address's residue modulo 32 makes the alignment arithmetic
 * predictable, so the tests can compute the exact block address. The raw pointer sits directly
 * below each block, which is why the overhead is 32 bytes plus one pointer. Blocks are released
 * while the heap that issued them is still in scope.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "frame/kav_memory.h"
#include "raw_heap.h"
#include "recording_handler.h"

namespace {

uintptr_t address(const void* p) { return (uintptr_t)p; }

TEST(AlignedMemory, EveryRawResidueGivesA32ByteAlignedBlockWithBackPointer) {
    ScopedRawHeap heap;
    // Alignment depends only on the raw address modulo 32, so these 32 residues cover every
    // possible raw address.
    for (size_t residue = 0; residue < 32; ++residue) {
        heap.setOffset(residue);
        void* block = kavMalloc(100);
        ASSERT_NE(block, nullptr);
        const uintptr_t raw = address(heap.lastRaw());
        EXPECT_EQ(address(block) % 32, 0u) << residue;
        EXPECT_GE(address(block), raw + sizeof(void*)) << residue;
        // The tightest fit with 8-byte pointers is residue 25: the block starts 39 bytes in and
        // ends at 139 of the 140 requested.
        EXPECT_LE(address(block) + 100, raw + heap.lastRequestBytes()) << residue;
        // Adding the pointer size before rounding down reserves the back pointer's room. With
        // 8-byte pointers, residue 24 gives 24 + 39 = 63, rounded down to 32.
        EXPECT_EQ(address(block), (raw + 31 + sizeof(void*)) & ~(uintptr_t)31) << residue;
        void* back;
        std::memcpy(&back, (char*)block - sizeof(void*), sizeof back);
        EXPECT_EQ(back, heap.lastRaw());
        kavFree(block);
    }
    EXPECT_EQ(heap.live(), 0);
}

TEST(AlignedMemory, RawAddressOnA32ByteBoundaryMovesAFull32Bytes) {
    ScopedRawHeap heap;
    heap.setOffset(0);
    void* block = kavMalloc(8);
    EXPECT_EQ(address(block) - address(heap.lastRaw()), 32u);
    kavFree(block);
    // 4 past a boundary: the next boundary, 28 bytes on, leaves room for the
    // back pointer of either width.
    heap.setOffset(4);
    block = kavMalloc(8);
    EXPECT_EQ(address(block) - address(heap.lastRaw()), 28u);
    kavFree(block);
    // Exactly one pointer below a boundary: the back pointer just fits.
    heap.setOffset(32 - sizeof(void*));
    block = kavMalloc(8);
    EXPECT_EQ(address(block) - address(heap.lastRaw()), sizeof(void*));
    kavFree(block);
    // One byte less room: the boundary after is taken.
    heap.setOffset(33 - sizeof(void*));
    // With 8-byte pointers this is residue 25: 25 + 39 = 64, already a boundary, so the block
    // moves 39 bytes, the largest shift there is.
    block = kavMalloc(8);
    EXPECT_EQ(address(block) - address(heap.lastRaw()), 31u + sizeof(void*));
    kavFree(block);
}

TEST(AlignedMemory, RawRequestSizes) {
    ScopedRawHeap heap;
    // Counts are elements, not bytes: ten floats take 40 bytes and ten complex samples 80. The
    // lambdas give the three allocators one common signature.
    struct Case {
        void* (*allocate)(uint64_t);
        uint64_t count;
        size_t bytes;
    } cases[] = {
        {[](uint64_t n) { return kavMalloc(n); }, 10, 10},
        {[](uint64_t n) { return (void*)kavsMalloc(n); }, 10, 40},
        {[](uint64_t n) { return (void*)kavcMalloc(n); }, 10, 80},
        {[](uint64_t n) { return kavMalloc(n); }, 0, 0},
    };
    for (const Case& c : cases) {
        void* block = c.allocate(c.count);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(heap.lastRequestBytes(), c.bytes + 32 + sizeof(void*));
        kavFree(block);
    }
    EXPECT_EQ(kavAlignOverhead, sizeof(void*) == 4 ? 36u : 40u);
}

TEST(AlignedMemory, CountZeroGivesDistinctReleasableBlocks) {
    std::set<void*> blocks;
    for (int i = 0; i < 4; ++i) {
        void* block = kavMalloc(0);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(address(block) % 32, 0u);
        // The earlier blocks are still held, so a repeated address would mean two live allocations
        // share memory; insert then returns false.
        EXPECT_TRUE(blocks.insert(block).second);
    }
    for (void* block : blocks) kavFree(block);
}

TEST(AlignedMemory, FailuresYieldNullAndReportNothing) {
    RecordingErrors errors;
    ScopedRawHeap heap;
    heap.failFrom(0);
    EXPECT_EQ(kavMalloc(16), nullptr);
    EXPECT_EQ(kavsMalloc(16), nullptr);
    EXPECT_EQ(kavcMalloc(16), nullptr);
    heap.neverFail();
    // Counts whose raw size cannot be represented never reach the heap.
    const long before = heap.requests();
    // Adding the overhead to this count would wrap around to a tiny request.
    EXPECT_EQ(kavMalloc(UINT64_MAX), nullptr);
    // This count is 2^62, and times 4 bytes it wraps to 0 in 64 bits, so the multiplication needs
    // its own check.
    EXPECT_EQ(kavsMalloc(UINT64_MAX / 4 + 1), nullptr);
    // Here the product still fits, at SIZE_MAX - 7, and only adding the overhead overflows size_t.
    EXPECT_EQ(kavcMalloc((uint64_t)SIZE_MAX / 8), nullptr);
    EXPECT_EQ(heap.requests(), before);
    kavFree(nullptr);
    EXPECT_TRUE(errors.reports().empty());
    EXPECT_EQ(kavGetStatus(), 0);
    EXPECT_EQ(heap.live(), 0);
}

TEST(AlignedMemory, BlocksAreWritableOverTheirWholeSize) {
    // Under ASan a write past the raw block would be caught here.
    for (uint64_t n : {0u, 1u, 31u, 32u, 33u, 1000u}) {
        unsigned char* block = (unsigned char*)kavMalloc(n);
        ASSERT_NE(block, nullptr);
        for (uint64_t i = 0; i < n; ++i) block[i] = (unsigned char)i;
        kavFree(block);
    }
}

}  // namespace
