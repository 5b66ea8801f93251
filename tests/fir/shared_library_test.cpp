// The FIR operations as an application sees them: looked up by name in the
// loaded shared library and called through plain function pointers.
#include <gtest/gtest.h>

#include <vector>

#include "kav.h"
#include "shared_library.h"

namespace {

TEST(FirSharedLibrary, SingleAndMultiRateThroughExportedOperations) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto init = library.function<decltype(kavsFirlInit)>("kavsFirlInit");
    auto initDlyl = library.function<decltype(kavsFirlInitDlyl)>("kavsFirlInitDlyl");
    auto setTaps = library.function<decltype(kavsFirlSetTaps)>("kavsFirlSetTaps");
    auto setDlyl = library.function<decltype(kavsFirlSetDlyl)>("kavsFirlSetDlyl");
    auto filter = library.function<decltype(kavsbFirl)>("kavsbFirl");
    ASSERT_TRUE(init && initDlyl && setTaps && setDlyl && filter);

    // A three-tap moving sum over a history of 1, 2 (oldest first).
    float taps[3] = {0, 0, 0}, line[3] = {9, 9, 9}, history[2] = {1, 2};
    const float ones[3] = {1, 1, 1};
    KavFirTapState tapState;
    KavFirDlyState dlyState;
    init(taps, 3, &tapState);
    setTaps((float*)ones, &tapState);
    initDlyl(&tapState, line, &dlyState);
    setDlyl(&tapState, history, &dlyState);
    const std::vector<float> src = {10, 20, 30, 40, 50};
    std::vector<float> out(5);
    filter(&tapState, &dlyState, src.data(), out.data(), 2);
    filter(&tapState, &dlyState, src.data() + 2, out.data() + 2, 3);
    EXPECT_EQ(out, std::vector<float>({13, 32, 60, 90, 120}));
    EXPECT_EQ(std::vector<float>(line, line + 3), std::vector<float>({50, 40, 30}));

    // The same taps interpolating by 3: the application writes the rate fields,
    // then attaches and loads the line (ceil(3 / 3) = 1 element).
    tapState.multiRate = 1;
    tapState.upFactor = 3;
    initDlyl(&tapState, line, &dlyState);
    EXPECT_EQ(dlyState.dlylLen, 1);
    setDlyl(&tapState, nullptr, &dlyState);
    std::vector<float> held(6);
    filter(&tapState, &dlyState, src.data(), held.data(), 2);
    EXPECT_EQ(held, std::vector<float>({10, 10, 10, 20, 20, 20}));
}

TEST(FirSharedLibrary, FailedCheckEndsTheProcessSilently) {
    SharedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    auto filter = library.function<decltype(kavsbFirl)>("kavsbFirl");
    ASSERT_TRUE(filter);
    float in[1] = {1}, out[1];
    EXPECT_EXIT(filter(nullptr, nullptr, in, out, 1), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
