// A refused call ends the process through exit(1), which runs the
// application's exit handlers. Each of the 27 operations, called validly
// from such a handler, must give the result it gives anywhere else: a call
// decides on its own checks, not on the status the refused call stored, and
// does not report (and so call exit again) from inside the exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kav.h"
#include "shared_library.h"

namespace {

// The exported operations, looked up in the loaded library.
struct Operations {
// Inside the struct a bare name would find the member being declared, so the :: in both decltypes
// reaches the function declared in kav.h. Each member takes its pointer type from that declaration
// and its address from the library by the same spelling.
#define KAV_OPERATION(name) decltype(&::name) name = library.function<decltype(::name)>(#name)
    // Must stay the first member: default initialisers run in declaration order, and each pointer
    // below is looked up through this object.
    SharedLibrary library;
    KAV_OPERATION(kavsbAbs1);
    KAV_OPERATION(kavsbThresh1);
    KAV_OPERATION(kavsbSqrt1);
    KAV_OPERATION(kavsbMpy1);
    KAV_OPERATION(kavsbLn2);
    KAV_OPERATION(kavcbCartToPolar);
    KAV_OPERATION(kavcbPolarToCart);
    KAV_OPERATION(kavsFirlInit);
    KAV_OPERATION(kavsFirlInitDlyl);
    KAV_OPERATION(kavsFirlSetTaps);
    KAV_OPERATION(kavsFirlSetDlyl);
    KAV_OPERATION(kavsbFirl);
    KAV_OPERATION(kavsIirlInit);
    KAV_OPERATION(kavsIirlInitBq);
    KAV_OPERATION(kavsIirlInitDlyl);
    KAV_OPERATION(kavsbIirl);
    KAV_OPERATION(kavsIirInit);
    KAV_OPERATION(kavcsIirInit);
    KAV_OPERATION(kavsIirInitBq);
    KAV_OPERATION(kavcsIirInitBq);
    KAV_OPERATION(kavsbIir);
    KAV_OPERATION(kavcsbIir);
    KAV_OPERATION(kavIirFree);
    KAV_OPERATION(kavsRealFft);
    KAV_OPERATION(kavsCcsFft);
    KAV_OPERATION(kavsUpSample);
    KAV_OPERATION(kavsDownSample);
#undef KAV_OPERATION
};

// Never destroyed: the exit handler still calls through it while the
// process ends.
const Operations* ops = nullptr;

using Bits = std::vector<uint32_t>;

// Copies results as 32-bit words, so that comparing two runs tells +0 from -0 and lets a NaN equal
// itself, which comparing floats would not. The count is in words, not elements: a KavCplxFloat
// takes two.
Bits bitsOf(const void* values, size_t words) {
    Bits bits(words);
    std::memcpy(bits.data(), values, words * sizeof(uint32_t));
    return bits;
}

// The fields come first, then the tap values themselves rather than their address, which may
// differ between runs. The caller must pass a tapCount that st.taps can supply; with null taps the
// record is just the three fields.
Bits iirTapRecord(const KavIirTapState& st, size_t tapCount) {
    Bits bits = {(uint32_t)st.order, (uint32_t)st.iirType, (uint32_t)st.form};
    if (!st.taps) return bits;  // not initialised
    const Bits taps = bitsOf(st.taps, tapCount);
    bits.insert(bits.end(), taps.begin(), taps.end());
    return bits;
}

// Order 2 direct form and a two-section cascade, and the same filters as
// objects.
const float directTaps[6] = {1, 0.5f, 0.25f, 1, -0.5f, 0.125f};
const float sectionTaps[12] = {2, 1, 0, 1, -0.5f, 0, 1, 0, 1, 4, 1, 0.5f};
const float impulse[5] = {1, 0, 0, 0, 0};
const KavCplxFloat complexImpulse[5] = {{1, -2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};

// Takes one filter object through its whole life: initialise, filter five samples, note its mark,
// release. The first two flags pick one of four initialisers and the matching filter call; the
// last adds the mark as it stands after the release.
Bits objectOutputs(bool biquads, bool complex, bool free) {
    KavIirState object{};
    if (biquads)
        (complex ? ops->kavcsIirInitBq : ops->kavsIirInitBq)(1, sectionTaps, 2, &object);
    else
        (complex ? ops->kavcsIirInit : ops->kavsIirInit)(0, directTaps, 2, &object);
    // Sized for the complex case. The real filter writes its five floats into the start of the
    // same storage, so 5 words are recorded for it and 10 for the complex one.
    KavCplxFloat out[5] = {};
    if (complex)
        ops->kavcsbIir(&object, complexImpulse, out, 5);
    else
        ops->kavsbIir(&object, impulse, (float*)out, 5);
    Bits bits = bitsOf(out, complex ? 10 : 5);
    bits.push_back((uint32_t)object.initMark);
    // Every object is released (valgrind counts any left); the mark after the
    // release is part of the result only where the release is the case.
    ops->kavIirFree(&object);
    if (free) bits.push_back((uint32_t)object.initMark);
    return bits;
}

// Three taps with their line attached but not loaded: a user that filters must call
// kavsFirlSetDlyl first, as firOutputs does. The states point into this object's own arrays, so a
// copy of it would still refer to the original's taps and line.
struct FirFilter {
    float taps[3] = {0.5f, 0.25f, 0.125f};
    float line[3] = {};
    KavFirTapState tapState{};
    KavFirDlyState dlyState{};
    FirFilter() {
        ops->kavsFirlInit(taps, 3, &tapState);
        ops->kavsFirlInitDlyl(&tapState, line, &dlyState);
    }
};

// Null keeps the constructor's taps. The history is oldest first, so 5 is the sample just before
// the input: with the default taps the first output is 0.5 * 1 + 0.25 * 5 + 0.125 * 3 = 2.125.
Bits firOutputs(const float* newTaps) {
    FirFilter fir;
    if (newTaps) ops->kavsFirlSetTaps((float*)newTaps, &fir.tapState);
    const float history[2] = {3, 5};
    ops->kavsFirlSetDlyl(&fir.tapState, (float*)history, &fir.dlyState);
    const float in[4] = {1, 2, 3, 4};
    float out[4] = {};
    ops->kavsbFirl(&fir.tapState, &fir.dlyState, in, out, 4);
    return bitsOf(out, 4);
}

// run is a plain function pointer, so the lambdas below cannot capture; they reach the library
// through ops, which must be set before any of them is called.
struct Case {
    const char* operation;
    Bits (*run)();
};

// Each case builds its inputs afresh and returns all it compares, so a second run in the same
// process can differ only if the library behaves differently. Addresses of locals may change
// between runs and are therefore recorded as the outcome of a comparison, never as values.
const Case cases[] = {
    {"kavsbAbs1", [] {
         // The negative zero is there for the comparison by bits: a sign left on it would not show
         // between floats.
         float v[3] = {-1.5f, 2, -0.0f};
         ops->kavsbAbs1(v, 3);
         return bitsOf(v, 3);
     }},
    {"kavsbThresh1", [] {
         float v[3] = {-1.5f, 2, 0.25f};
         ops->kavsbThresh1(v, 3, 0.5f, KAV_THRESH_LT);
         return bitsOf(v, 3);
     }},
    {"kavsbSqrt1", [] {
         float v[3] = {4, 2, 0.25f};
         ops->kavsbSqrt1(v, 3);
         return bitsOf(v, 3);
     }},
    {"kavsbMpy1", [] {
         float v[3] = {4, 2, 0.1f};
         ops->kavsbMpy1(3, v, 3);
         return bitsOf(v, 3);
     }},
    {"kavsbLn2", [] {
         const float src[5] = {1, 2, 10, 0.5f, 3};
         float dst[5] = {};
         ops->kavsbLn2(src, dst, 5);
         return bitsOf(dst, 5);
     }},
    {"kavcbCartToPolar", [] {
         const KavCplxFloat src[2] = {{3, 4}, {-1, 1}};
         // One array takes both outputs, two elements each, so a single copy records them.
         float out[4] = {};
         ops->kavcbCartToPolar(src, out, out + 2, 2);
         return bitsOf(out, 4);
     }},
    {"kavcbPolarToCart", [] {
         const float mag[2] = {2, 1}, phase[2] = {0.5f, -3};
         KavCplxFloat dst[2] = {};
         ops->kavcbPolarToCart(mag, phase, dst, 2);
         return bitsOf(dst, 4);
     }},
    {"kavsFirlInit", [] {
         FirFilter fir;
         return Bits{(uint32_t)fir.tapState.tapsLen, (uint32_t)fir.tapState.filterMode,
                     (uint32_t)(fir.tapState.taps == fir.taps)};
     }},
    {"kavsFirlInitDlyl", [] {
         FirFilter fir;
         return Bits{(uint32_t)fir.dlyState.dlylLen, (uint32_t)(fir.dlyState.dlyl == fir.line)};
     }},
    {"kavsFirlSetTaps", [] {
         const float newTaps[3] = {1, -1, 2};
         return firOutputs(newTaps);
     }},
    {"kavsFirlSetDlyl", [] {
         FirFilter fir;
         const float history[2] = {3, 5};
         ops->kavsFirlSetDlyl(&fir.tapState, (float*)history, &fir.dlyState);
         // With three taps single-rate, loading fills tapsLen - 1 = 2 slots, newest first: the
         // history 3, 5 becomes 5, 3. The third slot is not written, so it is not recorded.
         Bits bits = bitsOf(fir.line, 2);
         bits.push_back((uint32_t)fir.dlyState.filterMode);
         return bits;
     }},
    {"kavsbFirl", [] { return firOutputs(nullptr); }},
    {"kavsIirlInit", [] {
         float taps[6];
         // A fresh copy for every run, because the state works on the caller's array and
         // directTaps is shared by other cases.
         std::memcpy(taps, directTaps, sizeof taps);
         KavIirTapState st{};
         ops->kavsIirlInit(0, taps, 2, &st);
         return iirTapRecord(st, 5);
     }},
    {"kavsIirlInitBq", [] {
         float taps[12];
         std::memcpy(taps, sectionTaps, sizeof taps);
         // In place: no operation releases a kernel-table block (iirType 2),
         // and the test's valgrind run counts every block left behind.
         KavIirTapState st{};
         ops->kavsIirlInitBq(0, taps, 2, &st);
         return iirTapRecord(st, 9);
     }},
    {"kavsIirlInitDlyl", [] {
         float taps[6];
         std::memcpy(taps, directTaps, sizeof taps);
         KavIirTapState st{};
         ops->kavsIirlInit(0, taps, 2, &st);
         // Starts nonzero, so that the recorded words show whether the call changed the line.
         float line[2] = {7, 7};
         KavIirDlyState dly{};
         ops->kavsIirlInitDlyl(&st, line, &dly);
         Bits bits = bitsOf(line, 2);
         bits.push_back((uint32_t)(dly.dlyl == line));
         return bits;
     }},
    {"kavsbIirl", [] {
         float taps[6];
         std::memcpy(taps, directTaps, sizeof taps);
         KavIirTapState st{};
         ops->kavsIirlInit(0, taps, 2, &st);
         float line[2];
         KavIirDlyState dly{};
         ops->kavsIirlInitDlyl(&st, line, &dly);
         float out[5] = {9, 9, 9, 9, 9};
         ops->kavsbIirl(&st, &dly, impulse, out, 5);
         return bitsOf(out, 5);
     }},
    {"kavsIirInit", [] { return objectOutputs(false, false, false); }},
    {"kavcsIirInit", [] { return objectOutputs(false, true, false); }},
    {"kavsIirInitBq", [] { return objectOutputs(true, false, false); }},
    {"kavcsIirInitBq", [] { return objectOutputs(true, true, false); }},
    {"kavsbIir", [] { return objectOutputs(true, false, true); }},
    {"kavcsbIir", [] { return objectOutputs(false, true, true); }},
    {"kavIirFree", [] { return objectOutputs(false, false, true); }},
    {"kavsRealFft", [] {
         // Order 4 means 16 real samples. The transform works in place and its spectrum has 16 / 2
         // + 1 = 9 complex values, hence 18 floats, the last two being room for the result.
         float x[18] = {1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, 0.5f, 0.25f, 0, 0};
         ops->kavsRealFft(x, 4, KAV_FFT_FORWARD);
         return bitsOf(x, 18);
     }},
    {"kavsCcsFft", [] {
         // Nine complex values as real and imaginary pairs. The first and last have imaginary part
         // 0, as the spectrum of a real signal requires.
         float x[18] = {1, 0, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, 0.5f, 0.25f, 1, 2, 0};
         ops->kavsCcsFft(x, 4, KAV_FFT_INVERSE);
         return bitsOf(x, 18);
     }},
    {"kavsUpSample", [] {
         const float src[3] = {1, 2, 3};
         // Filled with 9 so that an element the call leaves unwritten keeps a recognisable value
         // in the record.
         float dst[6] = {9, 9, 9, 9, 9, 9};
         int dstLen = 0, phase = 1;
         ops->kavsUpSample(src, 3, dst, &dstLen, 2, &phase);
         Bits bits = bitsOf(dst, 6);
         bits.push_back((uint32_t)dstLen);
         return bits;
     }},
    {"kavsDownSample", [] {
         const float src[7] = {1, 2, 3, 4, 5, 6, 7};
         float dst[3] = {9, 9, 9};
         // The phase is passed by pointer, so its value after the call is recorded as an output as
         // well.
         int dstLen = 0, phase = 1;
         ops->kavsDownSample(src, 7, dst, &dstLen, 3, &phase);
         Bits bits = bitsOf(dst, 3);
         bits.push_back((uint32_t)dstLen);
         bits.push_back((uint32_t)phase);
         return bits;
     }},
};
constexpr size_t caseCount = sizeof cases / sizeof cases[0];
// Checks the count only, not that the names are distinct. A new operation needs a case here, a new
// number here, and the same number in both patterns of the test below.
static_assert(caseCount == 27, "one case per exported operation");

// Each case's result in a normal call, taken before the refused call.
std::vector<Bits>* normalResults = nullptr;

// Runs every case again and writes the verdict to stderr, where the death
// test reads it.
void callEveryOperationAtExit() {
    size_t normal = 0;
    std::string different;
    for (size_t i = 0; i < caseCount; ++i) {
        // Results are matched by position, so normalResults must have been filled in the order of
        // cases.
        if (cases[i].run() == (*normalResults)[i])
            ++normal;
        else
            different += std::string(" ") + cases[i].operation;
    }
    // The test matches this text exactly. Each name in different brings its own leading space, so
    // a failure reads, for example, "26 of 27 normal; kavsbAbs1".
    std::fprintf(stderr, "%u of %u normal;%s\n", (unsigned)normal, (unsigned)caseCount,
                 different.empty() ? " none different" : different.c_str());
    std::fflush(stderr);
}

TEST(ExitHandlerDeathTest, EveryOperationWorksInAnExitHandlerAfterARefusedCall) {
    // In this style the child process starts the test program again and runs this test from the
    // top, so it builds its own ops and normalResults before it reaches the refused call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ops = new Operations;
    ASSERT_TRUE(ops->library.loaded()) << ops->library.error();
    normalResults = new std::vector<Bits>;
    for (const Case& c : cases) normalResults->push_back(c.run());
    // The handler is registered inside the statement, so only the child has it. The pattern is
    // anchored at both ends: any further output on stderr, such as a report from a call made
    // during the exit, fails the test.
    EXPECT_EXIT(
        {
            std::atexit(callEveryOperationAtExit);
            ops->kavsbAbs1(nullptr, 4);
        },
        ::testing::ExitedWithCode(1), "^27 of 27 normal; none different\n$");
    // Also after a refusal by an IIR operation itself, which stored its own
    // failure in the middle of a run of checks.
    EXPECT_EXIT(
        {
            std::atexit(callEveryOperationAtExit);
            KavIirState uninitialised{};
            ops->kavsbIir(&uninitialised, impulse, nullptr, 1);
        },
        ::testing::ExitedWithCode(1), "^27 of 27 normal; none different\n$");
}

}  // namespace
