// IIR filter objects: lifecycle and ownership of the two blocks, checks,
// backtraces of nested failures, allocation failures, results against the
// low-level operations, and memory safety of a real object used for complex
// samples and the other way round.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frame/kav_memory.h"
#include "iir/kav_iir.h"
#include "iir_test_filters.h"
#include "raw_heap.h"
#include "recording_handler.h"
#include "test_buffers.h"

namespace {

const char noMemoryMessage[] = "insufficiency of memory for IIR filter state";
const char notInitialisedMessage[] = "IIR filter wasn't initialized";

// One of the four initialisers: sample kind and tap description.
struct Initialiser {
    const char* name;
    void (*init)(int, const float*, int, KavIirState*);
    bool complex;
    FilterKind kind;
    const char* nested;  // the tap-state initialiser it calls
};

const Initialiser initialisers[] = {
    {"kavsIirInit", &kavsIirInit, false, FilterKind::direct, "kavsIirlInit"},
    {"kavcsIirInit", &kavcsIirInit, true, FilterKind::direct, "kavsIirlInit"},
    {"kavsIirInitBq", &kavsIirInitBq, false, FilterKind::cascade, "kavsIirlInitBq"},
    {"kavcsIirInitBq", &kavcsIirInitBq, true, FilterKind::cascade, "kavsIirlInitBq"},
};

int countOf(const Initialiser& init, const std::vector<float>& taps) {
    return init.kind == FilterKind::direct ? (int)taps.size() / 2 - 1 : (int)taps.size() / 6;
}

// Filters interleaved floats (complex objects) or floats through an object.
std::vector<float> filterWith(const Initialiser& init, KavIirState* state, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    if (init.complex)
        kavcsbIir(state, (const KavCplxFloat*)in.data(), (KavCplxFloat*)out.data(), (int)in.size() / 2);
    else
        kavsbIir(state, in.data(), out.data(), (int)in.size());
    return out;
}

// The same filter through the low-level operations with kernel tables.
std::vector<float> lowLevelReference(const Initialiser& init, const std::vector<float>& taps,
                                     const std::vector<float>& in) {
    LowLevelFilter filter(init.kind, 2, taps);
    std::vector<float> out(in.size());
    if (init.complex) {
        std::vector<float> line(2 * (size_t)std::max(filter.tapState().order, 1));
        KavIirDlyState dlySt{};
        kavcIirlInitDlyl(&filter.tapState(), (KavCplxFloat*)line.data(), &dlySt);
        kavcsbIirl(&filter.tapState(), &dlySt, (const KavCplxFloat*)in.data(), (KavCplxFloat*)out.data(),
                   (int)in.size() / 2);
    } else {
        filter.run(in.data(), out.data(), (int)in.size());
    }
    return out;
}

std::vector<unsigned char> bytesOf(const KavIirState& state) {
    std::vector<unsigned char> bytes(sizeof state);
    std::memcpy(bytes.data(), &state, sizeof state);
    return bytes;
}

std::vector<float> tapsFor(const Initialiser& init, int count, std::mt19937& rng) {
    return init.kind == FilterKind::direct ? randomStableDirectTaps(count, rng) : randomStableCascadeTaps(count, rng);
}

// ---- lifecycle -----------------------------------------------------------------

// Cleared record -> init -> filter (state carried across calls) -> free ->
// init again with another filter. The object owns exactly its two blocks
// while initialised; the same results as the low-level operations with
// kernel tables, bit for bit; a second free is refused.
TEST(IirObjectLifecycle, InitFilterFreeAndInitAgain) {
    RecordingErrors errors;
    std::mt19937 rng(31);
    for (const Initialiser& init : initialisers) {
        for (int iirType : {0, 1}) {
            SCOPED_TRACE(std::string(init.name) + " iirType " + std::to_string(iirType));
            ScopedRawHeap heap;
            KavIirState state{};
            for (int count : {3, 4}) {
                const std::vector<float> taps = tapsFor(init, count, rng);
                const std::vector<float> callerCopy = taps;
                init.init(iirType, taps.data(), count, &state);
                EXPECT_EQ(heap.live(), 2);
                EXPECT_EQ(state.initMark, KAV_IIR_INIT_MARK);
                EXPECT_EQ(state.tapSt.iirType, iirType);
                EXPECT_EQ(state.tapSt.form, init.kind == FilterKind::direct ? 1 : 3);
                EXPECT_EQ(state.tapSt.order, init.kind == FilterKind::direct ? count : 2 * count);
                EXPECT_EQ(bitsOf(taps), bitsOf(callerCopy));

                // Cut where the direct-form kernels' steps end (4 real, 2
                // complex samples), so that the cut changes no bit.
                const std::vector<float> signal = randomSignal(2 * 301, rng);
                const std::vector<float> first(signal.begin(), signal.begin() + 2 * 100);
                const std::vector<float> second(signal.begin() + 2 * 100, signal.end());
                std::vector<float> out = filterWith(init, &state, first);
                const std::vector<float> rest = filterWith(init, &state, second);
                out.insert(out.end(), rest.begin(), rest.end());
                EXPECT_EQ(bitsOf(out), bitsOf(lowLevelReference(init, taps, signal)));

                kavIirFree(&state);
                EXPECT_EQ(heap.live(), 0);
                EXPECT_EQ(state.initMark, 0);
            }
            EXPECT_TRUE(errors.reports().empty());
            kavIirFree(&state);
            EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, "kavIirFree", notInitialisedMessage}}));
            errors.clear();
        }
    }
}

// Two objects from one array are two filters: each owns its blocks and
// keeps its own state.
TEST(IirObjectLifecycle, TwoObjectsFromOneArrayAreIndependent) {
    RecordingErrors errors;
    std::mt19937 rng(32);
    for (const Initialiser& init : initialisers) {
        SCOPED_TRACE(init.name);
        const std::vector<float> taps = tapsFor(init, 2, rng);
        KavIirState a{}, b{};
        init.init(0, taps.data(), countOf(init, taps), &a);
        init.init(0, taps.data(), countOf(init, taps), &b);
        EXPECT_NE(a.tapSt.taps, b.tapSt.taps);
        EXPECT_NE(a.dlySt.dlyl, b.dlySt.dlyl);
        const std::vector<float> x = randomSignal(2 * 50, rng), y = randomSignal(2 * 50, rng);
        // Interleaved calls: a filters x, b filters y.
        std::vector<float> outA = filterWith(init, &a, std::vector<float>(x.begin(), x.begin() + 40));
        std::vector<float> outB = filterWith(init, &b, std::vector<float>(y.begin(), y.begin() + 40));
        const std::vector<float> restA = filterWith(init, &a, std::vector<float>(x.begin() + 40, x.end()));
        const std::vector<float> restB = filterWith(init, &b, std::vector<float>(y.begin() + 40, y.end()));
        outA.insert(outA.end(), restA.begin(), restA.end());
        outB.insert(outB.end(), restB.begin(), restB.end());
        EXPECT_EQ(bitsOf(outA), bitsOf(lowLevelReference(init, taps, x)));
        EXPECT_EQ(bitsOf(outB), bitsOf(lowLevelReference(init, taps, y)));
        kavIirFree(&a);
        kavIirFree(&b);
        EXPECT_TRUE(errors.reports().empty());
    }
}

// Order 0 is the gain b0 / a0, real and complex, with a delay-line block of
// no elements.
TEST(IirObjectResults, OrderZeroIsAPureGain) {
    RecordingErrors errors;
    const float taps[2] = {3, 4};
    for (bool complex : {false, true}) {
        KavIirState state{};
        (complex ? kavcsIirInit : kavsIirInit)(0, taps, 0, &state);
        EXPECT_NE(state.dlySt.dlyl, nullptr);
        const std::vector<float> in = {1, -2, 0.5f, 8};
        std::vector<float> out(4);
        if (complex)
            kavcsbIir(&state, (const KavCplxFloat*)in.data(), (KavCplxFloat*)out.data(), 2);
        else
            kavsbIir(&state, in.data(), out.data(), 4);
        EXPECT_EQ(out, (std::vector<float>{0.75f, -1.5f, 0.375f, 6}));
        kavIirFree(&state);
    }
    EXPECT_TRUE(errors.reports().empty());
}

// One second-order filter as a direct form and as one biquad: the same
// outputs to within rounding, real and complex.
TEST(IirObjectResults, DirectFormAndOneSectionAgree) {
    RecordingErrors errors;
    std::mt19937 rng(33);
    for (bool complex : {false, true}) {
        for (int design = 0; design < 4; ++design) {
            const std::vector<float> taps = randomStableDirectTaps(2, rng);  // b0 b1 b2 a0 a1 a2 either way
            KavIirState direct{}, biquad{};
            (complex ? kavcsIirInit : kavsIirInit)(0, taps.data(), 2, &direct);
            (complex ? kavcsIirInitBq : kavsIirInitBq)(0, taps.data(), 1, &biquad);
            const std::vector<float> in = randomSignal(2 * 500, rng);
            const Initialiser& directInit = initialisers[complex ? 1 : 0];
            const Initialiser& biquadInit = initialisers[complex ? 3 : 2];
            const std::vector<float> fromDirect = filterWith(directInit, &direct, in);
            // Section gains and difference coefficients round differently
            // from the direct form's: a few units of 2^-24 of the peak.
            EXPECT_LE(relativeError(filterWith(biquadInit, &biquad, in), asDouble(fromDirect)), 1e-5);
            kavIirFree(&direct);
            kavIirFree(&biquad);
        }
    }
    EXPECT_TRUE(errors.reports().empty());
}

// ---- checks ----------------------------------------------------------------------

// Each initialiser stops at its first failed check, writes nothing and
// allocates nothing.
TEST(IirObjectChecks, InitialisersStopAtTheFirstFailure) {
    RecordingErrors errors;
    const std::vector<float> taps = {1, 0.5f, 0.25f, 1, -0.5f, 0.1f};
    struct Case {
        bool nullState;
        bool nullTaps;
        int count;
        int iirType;
        int initMark;
        const char* message;  // "count" stands for the initialiser's own count message
    } cases[] = {
        {true, true, -1, 7, 0, "statePtr==0"},
        {false, true, -1, 7, KAV_IIR_INIT_MARK, "tapVals==0"},
        {false, false, -1, 7, KAV_IIR_INIT_MARK, "count"},
        {false, false, 1, 2, KAV_IIR_INIT_MARK, "iirType is out of range"},  // accepted by the tap state, not here
        {false, false, 1, -1, 0, "iirType is out of range"},
        {false, false, 1, 3, 0, "iirType is out of range"},
        {false, false, 1, 1, KAV_IIR_INIT_MARK,
         "IIR filter state structure is already initialized! Use kavIirFree to free it"},
    };
    for (const Initialiser& init : initialisers) {
        const std::string countMessage = init.kind == FilterKind::direct ? "order < 0" : "numQuads <= 0";
        std::vector<Case> all(std::begin(cases), std::end(cases));
        if (init.kind == FilterKind::cascade) all.push_back({false, false, 0, 0, 0, "count"});
        for (const Case& c : all) {
            SCOPED_TRACE(std::string(init.name) + " " + c.message);
            ScopedRawHeap heap;
            KavIirState state{};
            state.initMark = c.initMark;
            const std::vector<unsigned char> before = bytesOf(state);
            errors.clear();
            init.init(c.iirType, c.nullTaps ? nullptr : taps.data(), c.count, c.nullState ? nullptr : &state);
            const std::string message = std::string(c.message) == "count" ? countMessage : c.message;
            EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, init.name, message}}));
            EXPECT_EQ(bytesOf(state), before);
            EXPECT_EQ(heap.requests(), 0);
        }
    }
}

// A freed or never-initialised record is refused before a sample is read or
// written; so is a null record.
TEST(IirObjectChecks, FilteringAnObjectThatIsNotInitialisedTouchesNothing) {
    RecordingErrors errors;
    const float taps[6] = {1, 0.5f, 0.25f, 1, -0.5f, 0.1f};
    KavIirState freed{};
    kavsIirInitBq(0, taps, 1, &freed);
    kavIirFree(&freed);
    KavIirState never{};
    never.initMark = 31724;
    InaccessiblePage page;
    ASSERT_TRUE(page.valid());
    for (KavIirState* state : {&freed, &never, (KavIirState*)nullptr}) {
        for (bool complex : {false, true}) {
            const char* operation = complex ? "kavcsbIir" : "kavsbIir";
            GuardedFloats out(8);
            for (size_t i = 0; i < 8; ++i) out.set(i, floatFromBits(GuardedFloats::canaryBits));
            errors.clear();
            if (complex)
                kavcsbIir(state, (const KavCplxFloat*)page.floats(), (KavCplxFloat*)out.data(), 4);
            else
                kavsbIir(state, page.floats(), out.data(), 8);
            const char* message = state ? notInitialisedMessage : "statePtr==0";
            EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, operation, message}}));
            for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out.bits(i), GuardedFloats::canaryBits);
        }
    }
    errors.clear();
    kavIirFree(nullptr);
    EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, "kavIirFree", "statePtr==0"}}));
}

// A failed check inside the low-level filtering is reported under its own
// name, then traced under the object's.
TEST(IirObjectChecks, NestedFilteringFailureIsTracedBack) {
    RecordingErrors errors;
    const float taps[6] = {1, 0.5f, 0.25f, 1, -0.5f, 0.1f};
    for (bool complex : {false, true}) {
        KavIirState state{};
        (complex ? kavcsIirInitBq : kavsIirInitBq)(0, taps, 1, &state);
        float out[4] = {7, 7, 7, 7};
        for (int numIters : {2, -1}) {
            errors.clear();
            const bool nullIn = numIters > 0;
            if (complex)
                kavcsbIir(&state, nullptr, (KavCplxFloat*)out, numIters);
            else
                kavsbIir(&state, nullIn ? nullptr : out, out, numIters);
            const std::string inner = complex ? "kavcsbIirl" : "kavsbIirl";
            const std::string outer = complex ? "kavcsbIir" : "kavsbIir";
            const std::string message = complex || nullIn ? "inSamps==0" : "numIters < 0";
            EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, inner, message},
                                                             {kavStsBacktrace, outer, "(null)"}}));
        }
        EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(4, 7.0f));
        errors.clear();
        kavIirFree(&state);
        EXPECT_TRUE(errors.reports().empty());
    }
}

TEST(IirObjectChecks, FailedCheckEndsTheProcessSilently) {
    float in[1] = {1}, out[1];
    EXPECT_EXIT(kavsbIir(nullptr, in, out, 1), ::testing::ExitedWithCode(1), "^$");
}

// ---- failures during initialisation ------------------------------------------------

// The delay line is allocated first (request 0), then the tap block inside
// the tap-state initialiser (request 1); a zero leading tap fails after
// both. Every failure leaves no block allocated, the caller's taps as they
// were, and the object not initialised (initMark 0 once the nested call has
// run).
TEST(IirObjectFailures, EveryBlockIsReleasedAfterAFailure) {
    RecordingErrors errors;
    for (const Initialiser& init : initialisers) {
        const std::vector<float> good = init.kind == FilterKind::direct
                                            ? std::vector<float>{1, 2, 3, 2, 4, 6}
                                            : std::vector<float>{1, 2, 3, 2, 4, 6, 1, 0, 0, 1, 0, 0};
        std::vector<float> zeroLeading = good;
        zeroLeading[init.kind == FilterKind::direct ? 3 : 9] = 0.0f;  // a0 (the second section's)
        struct Case {
            const char* what;
            const std::vector<float>* taps;
            long failingRequest;
            std::vector<Report> reports;
            int initMark;
        } cases[] = {
            // clang-format would join each case onto one line past the column limit.
            // clang-format off
            {"delay line", &good, 0, {{kavStsNoMem, init.name, noMemoryMessage}}, 12345},
            {"tap block", &good, 1,
             {{kavStsNoMem, init.nested, noMemoryMessage}, {kavStsBacktrace, init.name, "(null)"}}, 0},
            {"zero leading tap", &zeroLeading, -1,
             {{kavStsBadArg, init.nested, "taps[?] equals zero"}, {kavStsBacktrace, init.name, "(null)"}}, 0},
            // clang-format on
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(init.name) + " " + c.what);
            ScopedRawHeap heap;
            if (c.failingRequest >= 0) heap.failOnly(c.failingRequest);
            const std::vector<float> taps = *c.taps;
            KavIirState state{};
            state.initMark = 12345;
            errors.clear();
            init.init(0, taps.data(), countOf(init, taps), &state);
            EXPECT_EQ(errors.reports(), c.reports);
            EXPECT_EQ(heap.live(), 0);
            EXPECT_EQ(state.initMark, c.initMark);
            EXPECT_EQ(bitsOf(taps), bitsOf(*c.taps));
            // Not initialised: refused by filtering and by release.
            errors.clear();
            kavIirFree(&state);
            EXPECT_EQ(errors.reports(), (std::vector<Report>{{kavStsBadArg, "kavIirFree", notInitialisedMessage}}));
        }
    }
}

// With the library's settings a zero or NaN leading tap and a tap block
// that cannot be allocated end the process inside the nested tap-state
// initialiser: the delay line is allocated, the record's tap state written
// (taps null), dlySt and initMark as they were. An exit handler sees that.
const KavIirState* recordSeenAtExit = nullptr;
const ScopedRawHeap* heapSeenAtExit = nullptr;

void printRecordAtExit() {
    const KavIirState& r = *recordSeenAtExit;
    std::fprintf(stderr, "order %d iirType %d form %d taps %s dlyl %s initMark %d live %ld\n", r.tapSt.order,
                 r.tapSt.iirType, r.tapSt.form, r.tapSt.taps ? "set" : "null",
                 r.dlySt.dlyl == (float*)&recordSeenAtExit ? "kept" : "changed", r.initMark, heapSeenAtExit->live());
}

TEST(IirObjectFailuresDeathTest, RefusedTapsEndTheProcessWithTheTapStateWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Initialiser& init : initialisers) {
        const bool direct = init.kind == FilterKind::direct;
        const std::vector<float> good = direct ? std::vector<float>{1, 2, 3, 2, 4, 6}
                                               : std::vector<float>{1, 2, 3, 2, 4, 6, 1, 0, 0, 1, 0, 0};
        const std::string written = direct ? "^order 2 iirType 2 form 0 taps null dlyl kept initMark 5 live 1\n$"
                                           : "^order 4 iirType 2 form 2 taps null dlyl kept initMark 5 live 1\n$";
        struct Case {
            const char* what;
            size_t tap;  // set to `value`, or none
            float value;
            long failingRequest;
        } cases[] = {
            {"zero a0", direct ? 3u : 9u, 0.0f, -1},
            {"NaN a0", direct ? 3u : 9u, std::numeric_limits<float>::quiet_NaN(), -1},
            {"-0 a0, or -0 b0 of the second section", direct ? 3u : 6u, -0.0f, -1},
            {"no tap block", good.size(), 0.0f, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(init.name) + " " + c.what);
            std::vector<float> taps = good;
            if (c.tap < taps.size()) taps[c.tap] = c.value;
            const std::vector<float> original = taps;
            EXPECT_EXIT(
                {
                    ScopedRawHeap* heap = new ScopedRawHeap;
                    if (c.failingRequest >= 0) heap->failOnly(c.failingRequest);
                    KavIirState* state = new KavIirState{};
                    state->dlySt.dlyl = (float*)&recordSeenAtExit;
                    state->initMark = 5;
                    recordSeenAtExit = state;
                    heapSeenAtExit = heap;
                    std::atexit(printRecordAtExit);
                    init.init(1, taps.data(), countOf(init, taps), state);
                },
                ::testing::ExitedWithCode(1), written);
            EXPECT_EQ(bitsOf(taps), bitsOf(original));
        }
    }
}

// ---- the sample kind ---------------------------------------------------------------

// The record does not say whether an object was made for real or complex
// samples, so every delay line has room for order complex samples, all of
// it cleared. A real object given to kavcsbIir (and a complex one to
// kavsbIir) then stays within its own blocks; the sanitizer build checks
// the bounds with the plain heap.
TEST(IirObjectSampleKind, EveryDelayLineHoldsOrderComplexSamples) {
    RecordingErrors errors;
    std::mt19937 rng(34);
    for (const Initialiser& init : initialisers) {
        SCOPED_TRACE(init.name);
        const std::vector<float> taps = tapsFor(init, 3, rng);
        {
            ScopedRawHeap heap;
            KavIirState state{};
            heap.failFrom(0);  // the delay line is the first request: its size is looked at here
            init.init(0, taps.data(), 3, &state);
            const size_t order = init.kind == FilterKind::direct ? 3 : 6;
            EXPECT_EQ(heap.lastRequestBytes(), order * sizeof(KavCplxFloat) + kavAlignOverhead);
            EXPECT_EQ(heap.live(), 0);
        }
        errors.clear();
        KavIirState state{};
        init.init(0, taps.data(), 3, &state);
        const size_t floats = 2 * (size_t)state.tapSt.order;
        for (size_t i = 0; i < floats; ++i) EXPECT_EQ(floatBits(state.dlySt.dlyl[i]), 0u) << i;
        // The other kind's filtering: in bounds, finite, nothing reported.
        const std::vector<float> in = randomSignal(2 * 64, rng);
        std::vector<float> out(in.size());
        if (init.complex)
            kavsbIir(&state, in.data(), out.data(), (int)in.size());
        else
            kavcsbIir(&state, (const KavCplxFloat*)in.data(), (KavCplxFloat*)out.data(), (int)in.size() / 2);
        for (float v : out) EXPECT_TRUE(std::isfinite(v));
        kavIirFree(&state);
        EXPECT_TRUE(errors.reports().empty());
    }
}

}  // namespace
