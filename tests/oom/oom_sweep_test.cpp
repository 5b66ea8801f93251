// Out of memory: every operation that allocates, with each of its allocation
// requests made to fail in turn (that request alone, and that request with
// every later one). Each attempt either succeeds with the undisturbed result
// or reports kavStsNoMem with its message, leaves no block behind that the
// call owned, and leaves the records and the FFT cache fit for the next call.
// Reports return here (recording handler, non-zero error mode).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fft/fft_cache_helpers.h"
#include "frame/kav_memory.h"
#include "iir/iir_test_filters.h"
#include "kav.h"
#include "raw_heap.h"
#include "recording_handler.h"
#include "test_buffers.h"

namespace {

const char iirNoMemoryMessage[] = "insufficiency of memory for IIR filter state";
const char fftNoMemoryMessage[] = "No working Twd memory";

// One way for a call's allocations to fail: request `index` (counted from
// the call's first request) alone, or it and every later one.
struct Failure {
    long index;
    bool andLater;
    void applyTo(ScopedRawHeap& heap) const {
        if (andLater)
            heap.failFrom(heap.requests() + index);
        else
            heap.failOnly(heap.requests() + index);
    }
    std::string describe() const {
        return "request " + std::to_string(index) + (andLater ? " and later" : " alone");
    }
};

std::vector<Failure> failuresOf(long requests) {
    std::vector<Failure> failures;
    for (long k = 0; k < requests; ++k) failures.push_back({k, false}), failures.push_back({k, true});
    return failures;
}

// Allocation requests that `call` makes when none fails.
long requestsMadeBy(const std::function<void()>& call) {
    ScopedRawHeap heap;
    call();
    return heap.requests();
}

// ---- IIR tap state with its own block (iirType 2) -------------------------------

struct TapStateCase {
    FilterKind kind;
    int count;  // order or numQuads
};

std::vector<uint32_t> impulseResponse(KavIirTapState& taps, size_t samples) {
    std::vector<float> line((size_t)taps.order + 1);
    KavIirDlyState dlyState;
    kavsIirlInitDlyl(&taps, line.data(), &dlyState);
    const std::vector<float> in = impulse(samples);
    std::vector<float> out(samples);
    kavsbIirl(&taps, &dlyState, in.data(), out.data(), (int)samples);
    return bitsOf(out);
}

TEST(OutOfMemory, IirTapStateOwnBlock) {
    const TapStateCase cases[] = {
        {FilterKind::direct, 0},
        {FilterKind::direct, 1},
        {FilterKind::direct, 6},
        {FilterKind::direct, 17},
        {FilterKind::cascade, 1},
        {FilterKind::cascade, 5},
    };
    RecordingErrors errors;
    std::mt19937 rng(5);
    for (const TapStateCase& c : cases) {
        const std::vector<float> taps = c.kind == FilterKind::direct ? randomStableDirectTaps(c.count, rng)
                                                                     : randomStableCascadeTaps(c.count, rng);
        const char* name = c.kind == FilterKind::direct ? "kavsIirlInit" : "kavsIirlInitBq";
        auto init = c.kind == FilterKind::direct ? &kavsIirlInit : &kavsIirlInitBq;
        // One call with the caller's variable; the block's address comes back in it.
        auto attempt = [&](std::vector<float>& callerTaps, float*& variable, KavIirTapState& state) {
            variable = callerTaps.data();
            init(2, (float*)&variable, c.count, &state);
        };
        std::vector<uint32_t> want;
        errors.clear();  // a stored failure would stop the low-level IIR operations
        const long requests = requestsMadeBy([&] {
            std::vector<float> callerTaps = taps;
            float* variable;
            KavIirTapState state;
            attempt(callerTaps, variable, state);
            want = impulseResponse(state, 40);
            kavFree(variable);
        });
        EXPECT_GE(requests, 1);
        for (const Failure& failure : failuresOf(requests)) {
            SCOPED_TRACE(std::string(name) + " count " + std::to_string(c.count) + ", " + failure.describe());
            ScopedRawHeap heap;
            failure.applyTo(heap);
            errors.clear();
            std::vector<float> callerTaps = taps;
            float* variable;
            KavIirTapState state;
            attempt(callerTaps, variable, state);
            if (errors.reports().empty()) {
                EXPECT_EQ(impulseResponse(state, 40), want);
                kavFree(variable);
            } else {
                EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsNoMem, name, iirNoMemoryMessage}}));
                EXPECT_EQ(variable, callerTaps.data()) << "the caller's variable keeps its address";
                EXPECT_EQ(state.taps, nullptr) << "the record points at no block";
            }
            EXPECT_EQ(bitsOf(callerTaps), bitsOf(taps));
            EXPECT_EQ(heap.live(), 0);
        }
    }
}

// ---- IIR filter objects -----------------------------------------------------------

struct ObjectInitialiser {
    const char* name;
    void (*init)(int, const float*, int, KavIirState*);
    bool complex;
    FilterKind kind;
    const char* nested;
};

const ObjectInitialiser objectInitialisers[] = {
    {"kavsIirInit", &kavsIirInit, false, FilterKind::direct, "kavsIirlInit"},
    {"kavcsIirInit", &kavcsIirInit, true, FilterKind::direct, "kavsIirlInit"},
    {"kavsIirInitBq", &kavsIirInitBq, false, FilterKind::cascade, "kavsIirlInitBq"},
    {"kavcsIirInitBq", &kavcsIirInitBq, true, FilterKind::cascade, "kavsIirlInitBq"},
};

std::vector<uint32_t> filterThroughObject(const ObjectInitialiser& init, KavIirState& state,
                                          const std::vector<float>& in) {
    std::vector<float> out(in.size());
    if (init.complex)
        kavcsbIir(&state, (const KavCplxFloat*)in.data(), (KavCplxFloat*)out.data(), (int)in.size() / 2);
    else
        kavsbIir(&state, in.data(), out.data(), (int)in.size());
    return bitsOf(out);
}

TEST(OutOfMemory, IirObjectInitialisers) {
    RecordingErrors errors;
    std::mt19937 rng(6);
    const std::vector<float> in = randomSignal(96, rng);
    for (const ObjectInitialiser& init : objectInitialisers) {
        for (int count : {0, 1, 4, 11}) {
            if (init.kind == FilterKind::cascade && count == 0) continue;
            const std::vector<float> taps = init.kind == FilterKind::direct ? randomStableDirectTaps(count, rng)
                                                                            : randomStableCascadeTaps(count, rng);
            std::vector<uint32_t> want;
            errors.clear();
            const long requests = requestsMadeBy([&] {
                KavIirState state{};
                init.init(1, taps.data(), count, &state);
                want = filterThroughObject(init, state, in);
                kavIirFree(&state);
            });
            EXPECT_GE(requests, 2);
            for (const Failure& failure : failuresOf(requests)) {
                SCOPED_TRACE(std::string(init.name) + " count " + std::to_string(count) + ", " + failure.describe());
                ScopedRawHeap heap;
                KavIirState state{};
                failure.applyTo(heap);
                errors.clear();
                init.init(1, taps.data(), count, &state);
                // The delay line is allocated first, then the tap-state
                // initialiser allocates the tap block.
                const std::vector<Report> lineFailed = {{kavStsNoMem, init.name, iirNoMemoryMessage}};
                const std::vector<Report> blockFailed = {{kavStsNoMem, init.nested, iirNoMemoryMessage},
                                                         {kavStsBacktrace, init.name, "(null)"}};
                if (errors.reports().empty()) {
                    EXPECT_EQ(state.initMark, KAV_IIR_INIT_MARK);
                    EXPECT_EQ(filterThroughObject(init, state, in), want);
                    kavIirFree(&state);
                } else {
                    EXPECT_EQ(errors.reports(), failure.index == 0 ? lineFailed : blockFailed);
                    EXPECT_NE(state.initMark, KAV_IIR_INIT_MARK);
                    EXPECT_EQ(heap.live(), 0);
                    // The record can be initialised again once memory is back.
                    heap.neverFail();
                    errors.clear();
                    init.init(1, taps.data(), count, &state);
                    EXPECT_TRUE(errors.reports().empty());
                    EXPECT_EQ(filterThroughObject(init, state, in), want);
                    kavIirFree(&state);
                }
                EXPECT_EQ(heap.live(), 0);
            }
        }
    }
}

// ---- real transforms and their tables -----------------------------------------------

struct FftCall {
    const char* label;
    const char* name;
    void (*transform)(float*, int, int);
    int flags;
};

const FftCall fftCalls[] = {
    {"kavsRealFft forward", "kavsRealFft", &kavsRealFft, KAV_FFT_FORWARD},
    {"kavsCcsFft inverse", "kavsCcsFft", &kavsCcsFft, KAV_FFT_INVERSE},
    {"kavsRealFft prepare", "kavsRealFft", &kavsRealFft, KAV_FFT_PREPARE},
    {"kavsCcsFft prepare", "kavsCcsFft", &kavsCcsFft, KAV_FFT_PREPARE},
};

// Blocks that the cache holds: every one allocated and not freed belongs to it.
long cachedBlocks() { return filledSlots() + (fftCache().workBuffer != nullptr ? 1 : 0); }

// What the cache holds before the call: nothing, or tables of other orders
// (which a flush after a failed first attempt throws away).
enum class CacheStart {
    empty,
    otherOrders
};

void arrange(CacheStart start, int order) {
    if (start == CacheStart::empty) return;
    kavsCcsFft(nullptr, order == 9 ? 8 : 9, KAV_FFT_PREPARE);
    kavsRealFft(nullptr, order == 13 ? 12 : 13, KAV_FFT_PREPARE);
}

// The call on a fresh copy of input (under a 4-byte misalignment, which takes
// the work buffer); returns every float of the array.
std::vector<uint32_t> runFftCall(const FftCall& call, int order, const std::vector<float>& input) {
    GuardedFloats data(input.size(), 4);
    data.fill(input);
    call.transform(call.flags & KAV_FFT_PREPARE ? nullptr : data.data(), order, call.flags);
    std::vector<uint32_t> bits;
    for (size_t i = 0; i < data.size(); ++i) bits.push_back(data.bits(i));
    EXPECT_TRUE(data.guardsIntact());
    return bits;
}

class OutOfMemoryFft : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { freeFftCache(); }
    void TearDown() override { freeFftCache(); }
};

TEST_P(OutOfMemoryFft, EveryRequestOfEveryTransformAndPrepare) {
    const int order = GetParam();
    std::mt19937 rng(70 + order);
    const std::vector<float> input = randomSignal(((size_t)1 << order) + 2, rng);
    const std::vector<uint32_t> untouched = bitsOf(input);
    RecordingErrors errors;
    for (const FftCall& call : fftCalls) {
        const std::vector<uint32_t> want = runFftCall(call, order, input);
        freeFftCache();
        for (CacheStart start : {CacheStart::empty, CacheStart::otherOrders}) {
            long requests;
            {
                ScopedTableHeap scoped;
                arrange(start, order);
                const long first = scoped.heap.requests();
                runFftCall(call, order, input);
                requests = scoped.heap.requests() - first;
            }
            EXPECT_EQ(requests == 0, order < 2) << call.label << ": tables from order 2 on";
            for (const Failure& failure : failuresOf(requests)) {
                const char* cacheState = start == CacheStart::empty ? ", empty cache, " : ", other orders cached, ";
                SCOPED_TRACE(std::string(call.label) + cacheState + failure.describe());
                ScopedTableHeap scoped;
                arrange(start, order);
                failure.applyTo(scoped.heap);
                errors.clear();
                const std::vector<uint32_t> got = runFftCall(call, order, input);
                if (errors.reports().empty()) {
                    EXPECT_EQ(got, want);
                } else {
                    EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsNoMem, call.name, fftNoMemoryMessage}}));
                    EXPECT_EQ(got, untouched);
                }
                EXPECT_EQ(scoped.heap.live(), cachedBlocks()) << "no block outside the cache";
                // Memory back: the same call now gives the undisturbed bits.
                scoped.heap.neverFail();
                errors.clear();
                EXPECT_EQ(runFftCall(call, order, input), want);
                EXPECT_TRUE(errors.reports().empty());
                freeFftCache();
                EXPECT_EQ(scoped.heap.live(), 0);
            }
        }
    }
}

// Two suites by cost: each order doubles the work of the one below, and the
// sanitizer and valgrind runs of CI leave out the four largest.
INSTANTIATE_TEST_SUITE_P(Orders0To16, OutOfMemoryFft, ::testing::Range(0, 17));
INSTANTIATE_TEST_SUITE_P(Orders17To20, OutOfMemoryFft, ::testing::Range(17, 21));

// ---- nothing left behind ------------------------------------------------------------

// Objects made and freed, and every order transformed through both
// operations and released through both: the heap ends as it began.
TEST(NothingLeftBehind, ObjectsAndEveryFftOrder) {
    freeFftCache();
    RecordingErrors errors;
    std::mt19937 rng(8);
    {
        ScopedRawHeap heap;
        for (const ObjectInitialiser& init : objectInitialisers) {
            for (int count : {1, 3, 8}) {
                const std::vector<float> taps = init.kind == FilterKind::direct ? randomStableDirectTaps(count, rng)
                                                                                : randomStableCascadeTaps(count, rng);
                KavIirState state{};
                init.init(0, taps.data(), count, &state);
                filterThroughObject(init, state, randomSignal(32, rng));
                kavIirFree(&state);
            }
        }
        EXPECT_EQ(heap.live(), 0);
        for (int order = 0; order <= 20; ++order) {
            std::vector<float> data = randomSignal(((size_t)1 << order) + 2, rng);
            kavsRealFft(data.data(), order, KAV_FFT_FORWARD);
            kavsCcsFft(data.data(), order, KAV_FFT_INVERSE);
        }
        EXPECT_GT(heap.live(), 0);
        for (int order = 0; order <= 20; ++order) {
            kavsRealFft(nullptr, order, KAV_FFT_RELEASE);
            kavsCcsFft(nullptr, order, KAV_FFT_RELEASE);
        }
        EXPECT_EQ(heap.live(), 0);
        EXPECT_EQ(filledSlots(), 0);
        freeFftCache();  // nothing to free if the releases did their work; the heap must not outlive a block
    }
    EXPECT_TRUE(errors.reports().empty());
}

}  // namespace
