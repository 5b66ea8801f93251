// The low-level IIR operations as an application sees them: looked up by name
// in the loaded shared library and called through plain function pointers.
#include <gtest/gtest.h>

#include <vector>

#include "kav.h"
#include "shared_library.h"

namespace {

TEST(IirSharedLibrary, LowLevelFilterThroughExportedOperations) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto init = library.function<decltype(kavsIirlInit)>("kavsIirlInit");
    auto initBq = library.function<decltype(kavsIirlInitBq)>("kavsIirlInitBq");
    auto initDlyl = library.function<decltype(kavsIirlInitDlyl)>("kavsIirlInitDlyl");
    auto filter = library.function<decltype(kavsbIirl)>("kavsbIirl");
    ASSERT_TRUE(init && initBq && initDlyl && filter);

    // (n + 1) 0.5^n from a direct form of order 2 with iirType 0 and from two
    // biquads with kernel tables (iirType 2).
    const std::vector<float> expected = {1, 1, 0.75f, 0.5f, 0.3125f, 0.1875f, 0.109375f};
    const std::vector<float> in = {1, 0, 0, 0, 0, 0, 0};

    std::vector<float> directTaps = {1, 0, 0, 1, -1, 0.25f};
    KavIirTapState direct;
    KavIirDlyState directLine;
    float directDelay[2] = {5, 5};
    init(0, directTaps.data(), 2, &direct);
    initDlyl(&direct, directDelay, &directLine);
    std::vector<float> out(in.size());
    filter(&direct, &directLine, in.data(), out.data(), (int)in.size());
    EXPECT_EQ(out, expected);

    const std::vector<float> sectionTaps = {1, 0, 0, 1, -0.5f, 0, 1, 0, 0, 1, -0.5f, 0};
    std::vector<float> callerCopy = sectionTaps;
    float* tapsPointer = callerCopy.data();
    KavIirTapState cascade;
    KavIirDlyState cascadeLine;
    float cascadeDelay[4] = {5, 5, 5, 5};
    initBq(2, (float*)&tapsPointer, 2, &cascade);
    EXPECT_NE(tapsPointer, callerCopy.data());  // the library's own block
    EXPECT_EQ(cascade.taps, tapsPointer);
    EXPECT_EQ(callerCopy, sectionTaps);
    initDlyl(&cascade, cascadeDelay, &cascadeLine);
    filter(&cascade, &cascadeLine, in.data(), out.data(), 3);
    filter(&cascade, &cascadeLine, in.data() + 3, out.data() + 3, 4);
    EXPECT_EQ(out, expected);
    // The block is the caller's to keep; the application cannot free it
    // through the interface, so it is left to the process.
}

// A real and a complex object: create, filter in two calls, free; a second
// free ends the process.
TEST(IirSharedLibrary, FilterObjectsThroughExportedOperations) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto initBq = library.function<decltype(kavsIirInitBq)>("kavsIirInitBq");
    auto complexInit = library.function<decltype(kavcsIirInit)>("kavcsIirInit");
    auto filter = library.function<decltype(kavsbIir)>("kavsbIir");
    auto complexFilter = library.function<decltype(kavcsbIir)>("kavcsbIir");
    auto release = library.function<decltype(kavIirFree)>("kavIirFree");
    ASSERT_TRUE(initBq && complexInit && filter && complexFilter && release);

    const float sections[12] = {1, 0, 0, 1, -0.5f, 0, 1, 0, 0, 1, -0.5f, 0};
    KavIirState state = {};
    initBq(0, sections, 2, &state);
    const std::vector<float> in = {1, 0, 0, 0, 0, 0, 0};
    std::vector<float> out(in.size());
    filter(&state, in.data(), out.data(), 3);
    filter(&state, in.data() + 3, out.data() + 3, 4);
    release(&state);
    EXPECT_EQ(out, (std::vector<float>{1, 1, 0.75f, 0.5f, 0.3125f, 0.1875f, 0.109375f}));

    const float pole[4] = {1, 0, 1, -0.5f};
    complexInit(1, pole, 1, &state);
    const KavCplxFloat impulse[3] = {{1, 2}, {0, 0}, {0, 0}};
    KavCplxFloat response[3];
    complexFilter(&state, impulse, response, 3);
    release(&state);
    const float expected[6] = {1, 2, 0.5f, 1, 0.25f, 0.5f};
    EXPECT_EQ(std::vector<float>((const float*)response, (const float*)response + 6),
              std::vector<float>(expected, expected + 6));
    EXPECT_EXIT(release(&state), ::testing::ExitedWithCode(1), "^$");
}

TEST(IirSharedLibrary, FailedCheckEndsTheProcessSilently) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto filter = library.function<decltype(kavsbIirl)>("kavsbIirl");
    ASSERT_TRUE(filter);
    float in[1] = {1}, out[1];
    EXPECT_EXIT(filter(nullptr, nullptr, in, out, 1), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
