// kav.hpp's argument checks: every argument the library would reject throws
// std::invalid_argument before any of the library's checks is reached (the
// recording seam sees no report), and the same argument given to the C
// function is indeed reported there. Conditions only the wrapper can see
// (container sizes, multi-rate parameters) throw the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kav.hpp"
#include "recording_handler.h"

namespace {

// Each row holds the same mistake as two deferred calls, so nothing runs while a table is being
// built. The tests set up buffers and live filters, collect rows, and pass them to expectEachRow,
// which runs the wrapper call first and the C call second under one error recorder. That order
// matters, because the wrapper must throw while the recorder is still empty and the C call must
// then fill it. Many of the closures capture locals by reference, so the buffers, states and
// filters have to outlive the expectEachRow call at the end of the test.
struct BadCall {
    std::string why;
    std::function<void()> wrapper;
    std::function<void()> library;  // the C call with the same argument; empty for wrapper-only checks
};

// Also used negated: -nan sets the sign bit, which the square root rejects, while a NaN with a
// clear sign bit passes there without a report.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Buffers every row may use; large enough for all of them.
struct Buffers {
    // The fixed size covers the in-range lengths in the tables. Rows with a length beyond INT_MAX
    // use these same 64 elements, so they depend on the length being rejected before any element
    // is touched.
    std::vector<float> a = std::vector<float>(64, 1.0f);
    std::vector<float> b = std::vector<float>(64, 1.0f);
    std::vector<float> c = std::vector<float>(64, 1.0f);
    // The wrapper accepts both complex types but the C functions take only KavCplxFloat, so z and
    // kz hold equal contents for the two sides of a row.
    std::vector<std::complex<float>> z = std::vector<std::complex<float>>(64, {1.0f, 1.0f});
    std::vector<KavCplxFloat> kz = std::vector<KavCplxFloat>(64, KavCplxFloat{1.0f, 1.0f});
};

// A row passes when the wrapper throws std::invalid_argument with nothing reported and the C call,
// if there is one, leaves at least one report. An exception of another type is not caught here, so
// it ends the test and the remaining rows do not run.
void expectEachRow(const std::vector<BadCall>& rows) {
    for (const BadCall& row : rows) {
        SCOPED_TRACE(row.why);
        // Created anew for each row, so a report provoked by the previous row's C call cannot
        // count against this row's wrapper. It must also still be in place for the C call below:
        // without a handler, a reported error can end the process, as SqrtDeathTest shows for
        // kavsbSqrt1.
        RecordingErrors errors;
        try {
            row.wrapper();
            // This records a failure without leaving the function, so the report checks below
            // still run for the row.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            // Searching backwards from position 0 can match only at the start, so the result is 0
            // exactly when the message begins with "kav::", and npos otherwise.
            EXPECT_EQ(std::string(e.what()).rfind("kav::", 0), 0u) << e.what();
        }
        // The streamed text is evaluated only when the expectation fails, so reports()[0] is not
        // read from an empty list.
        EXPECT_TRUE(errors.reports().empty()) << "the library was reached: " << errors.reports()[0];
        // A row written with {} holds an empty std::function, which tests false here; calling it
        // would throw std::bad_function_call.
        if (row.library) {
            row.library();
            EXPECT_FALSE(errors.reports().empty()) << "the C function accepts this argument";
        }
    }
}

// The square root rows cover inputs that a plain x < 0 test would miss: -0.0 and a NaN with its
// sign bit set both compare false, yet both are rejected because the sign bit decides.
TEST(WrapperChecks, VectorOperationsThrowForEveryArgumentTheLibraryRejects) {
    Buffers buf;
    float* a = buf.a.data();
    float* b = buf.b.data();
    const std::complex<float>* z = buf.z.data();
    const KavCplxFloat* kz = buf.kz.data();
    // One above INT_MAX is 2147483648, which becomes INT_MIN when narrowed to a 32-bit int, so the
    // C side passes INT_MIN directly. The square root rows build their vector inside each closure
    // because kavsbSqrt1 rewrites it in place, and each call needs the original elements. The
    // casts on some null pointers choose between the two complex overloads, which a bare nullptr
    // would leave ambiguous.
    std::vector<BadCall> rows = {
        {"abs len 0", [&] { kav::abs(a, 0); }, [&] { kavsbAbs1(a, 0); }},
        {"abs vec null", [&] { kav::abs(nullptr, 4); }, [&] { kavsbAbs1(nullptr, 4); }},
        {"abs len above INT_MAX", [&] { kav::abs(a, std::size_t(INT_MAX) + 1); }, [&] { kavsbAbs1(a, INT_MIN); }},
        {"threshold len 0", [&] { kav::threshold(a, 0, 1.0f, kav::Relation::raiseToLevel); },
         [&] { kavsbThresh1(a, 0, 1.0f, KAV_THRESH_LT); }},
        {"threshold vec null", [&] { kav::threshold(nullptr, 4, 1.0f, kav::Relation::lowerToLevel); },
         [&] { kavsbThresh1(nullptr, 4, 1.0f, KAV_THRESH_GT); }},
        {"sqrt len 0", [&] { kav::sqrt(a, 0); }, [&] { kavsbSqrt1(a, 0); }},
        {"sqrt vec null", [&] { kav::sqrt(nullptr, 4); }, [&] { kavsbSqrt1(nullptr, 4); }},
        {"sqrt negative element",
         [&] { std::vector<float> v = {4.0f, -1.0f, 9.0f}; kav::sqrt(v); },
         [&] { std::vector<float> v = {4.0f, -1.0f, 9.0f}; kavsbSqrt1(v.data(), 3); }},
        {"sqrt -0.0",
         [&] { std::vector<float> v = {4.0f, -0.0f}; kav::sqrt(v); },
         [&] { std::vector<float> v = {4.0f, -0.0f}; kavsbSqrt1(v.data(), 2); }},
        {"sqrt NaN with its sign bit",
         [&] { std::vector<float> v = {-nan, 1.0f}; kav::sqrt(v); },
         [&] { std::vector<float> v = {-nan, 1.0f}; kavsbSqrt1(v.data(), 2); }},
        {"sqrt -inf",
         [&] { std::vector<float> v = {-INFINITY}; kav::sqrt(v); },
         [&] { std::vector<float> v = {-INFINITY}; kavsbSqrt1(v.data(), 1); }},
        {"scale len 0", [&] { kav::scale(a, 0, 2.0f); }, [&] { kavsbMpy1(2.0f, a, 0); }},
        {"scale vec null", [&] { kav::scale(nullptr, 4, 2.0f); }, [&] { kavsbMpy1(2.0f, nullptr, 4); }},
        {"ln len 0", [&] { kav::ln(a, b, 0); }, [&] { kavsbLn2(a, b, 0); }},
        {"ln src null", [&] { kav::ln(nullptr, b, 4); }, [&] { kavsbLn2(nullptr, b, 4); }},
        {"ln dst null", [&] { kav::ln(a, nullptr, 4); }, [&] { kavsbLn2(a, nullptr, 4); }},
        {"cartToPolar len 0", [&] { kav::cartToPolar(z, a, b, 0); }, [&] { kavcbCartToPolar(kz, a, b, 0); }},
        {"cartToPolar src null", [&] { kav::cartToPolar(static_cast<const std::complex<float>*>(nullptr), a, b, 4); },
         [&] { kavcbCartToPolar(nullptr, a, b, 4); }},
        {"cartToPolar mag null", [&] { kav::cartToPolar(kz, nullptr, b, 4); },
         [&] { kavcbCartToPolar(kz, nullptr, b, 4); }},
        {"cartToPolar phase null", [&] { kav::cartToPolar(z, a, nullptr, 4); },
         [&] { kavcbCartToPolar(kz, a, nullptr, 4); }},
        {"polarToCart len 0", [&] { kav::polarToCart(a, b, buf.z.data(), 0); },
         [&] { kavcbPolarToCart(a, b, buf.kz.data(), 0); }},
        {"polarToCart mag null", [&] { kav::polarToCart(nullptr, b, buf.z.data(), 4); },
         [&] { kavcbPolarToCart(nullptr, b, buf.kz.data(), 4); }},
        {"polarToCart phase null", [&] { kav::polarToCart(a, nullptr, buf.kz.data(), 4); },
         [&] { kavcbPolarToCart(a, nullptr, buf.kz.data(), 4); }},
        {"polarToCart dst null", [&] { kav::polarToCart(a, b, static_cast<KavCplxFloat*>(nullptr), 4); },
         [&] { kavcbPolarToCart(a, b, nullptr, 4); }},
    };
    expectEachRow(rows);
}

// Order 3 means 8 samples and needs 8 + 2 = 10 floats, well within the 64 given, so in the null
// and direction rows only the named argument is wrong.
TEST(WrapperChecks, FftThrowsForEveryArgumentTheLibraryRejects) {
    Buffers buf;
    float* a = buf.a.data();
    using kav::FftDirection;
    // The array size after the pointer exists only in the wrapper's signature; the C functions
    // take just pointer, order and flags. The casts place values in FftDirection that do not name
    // exactly one direction, which the enumerators alone could not express.
    std::vector<BadCall> rows = {
        {"realFft order -1", [&] { kav::realFft(a, 64, -1, FftDirection::forward); },
         [&] { kavsRealFft(a, -1, KAV_FFT_FORWARD); }},
        {"realFft order 32", [&] { kav::realFft(a, 64, 32, FftDirection::forward); },
         [&] { kavsRealFft(a, 32, KAV_FFT_FORWARD); }},
        {"realFft samps null", [&] { kav::realFft(nullptr, 64, 3, FftDirection::forward); },
         [&] { kavsRealFft(nullptr, 3, KAV_FFT_FORWARD); }},
        {"realFft both directions", [&] { kav::realFft(a, 64, 3, static_cast<FftDirection>(3)); },
         [&] { kavsRealFft(a, 3, KAV_FFT_FORWARD | KAV_FFT_INVERSE); }},
        {"realFft no direction", [&] { kav::realFft(a, 64, 3, static_cast<FftDirection>(0)); },
         [&] { kavsRealFft(a, 3, KAV_FFT_NOSCALE); }},
        {"ccsFft order -1", [&] { kav::ccsFft(a, 64, -1, FftDirection::inverse); },
         [&] { kavsCcsFft(a, -1, KAV_FFT_INVERSE); }},
        {"ccsFft order 40", [&] { kav::ccsFft(a, 64, 40, FftDirection::inverse); },
         [&] { kavsCcsFft(a, 40, KAV_FFT_INVERSE); }},
        {"ccsFft samps null", [&] { kav::ccsFft(nullptr, 64, 3, FftDirection::inverse); },
         [&] { kavsCcsFft(nullptr, 3, KAV_FFT_INVERSE); }},
        {"ccsFft no direction", [&] { kav::ccsFft(a, 64, 3, static_cast<FftDirection>(16)); },
         [&] { kavsCcsFft(a, 3, KAV_FFT_NOSCALE); }},
        {"prepareFft order 32", [&] { kav::prepareFft(32); }, [&] { kavsRealFft(nullptr, 32, KAV_FFT_PREPARE); }},
        {"prepareFft order -1", [&] { kav::prepareFft(-1); }, [&] { kavsCcsFft(nullptr, -1, KAV_FFT_PREPARE); }},
    };
    expectEachRow(rows);
    // Order 3 is the only valid order used in the rows, so it is the only one to release.
    kav::releaseFft(3);
}

// The C calls need states matching the wrapper objects: a live filter, so that a null pointer or
// bad length is the sole error, and a freed state to stand beside a filter that has been moved
// from.
TEST(WrapperChecks, IirFiltersThrowForEveryArgumentTheLibraryRejects) {
    Buffers buf;
    // Six floats for order 2: three b coefficients, then three a coefficients, which puts a0 at
    // index order + 1 = 3. One biquad section has the same layout, so this array serves both
    // forms.
    const std::vector<float> direct = {0.2f, 0.4f, 0.2f, 1.0f, -0.5f, 0.3f};
    const std::vector<float> zeroA0 = {0.2f, 0.4f, 0.2f, 0.0f, -0.5f, 0.3f};
    // Equal to zero in a comparison but different in its bits, so a check on the bit pattern of
    // +0.0 alone would let it through.
    const std::vector<float> negativeZeroA0 = {0.2f, 0.4f, 0.2f, -0.0f, -0.5f, 0.3f};
    // A NaN compares unequal to zero, so a test for a0 == 0 would not catch it.
    const std::vector<float> nanA0 = {0.2f, 0.4f, 0.2f, nan, -0.5f, 0.3f};
    // Two sections of six floats each, so b0 of section 1 is at index 6. Section 0 is valid, which
    // means a check that stopped after the first section would miss the error.
    const std::vector<float> zeroB0InSection1 = {1, 2, 1, 1, -0.5f, 0.25f, 0, 1, 1, 1, 0.1f, 0.2f};
    const std::vector<float> nanA0InSection0 = {1, 2, 1, nan, -0.5f, 0.25f};
    KavIirState state{};
    kav::IirFilter live = kav::IirFilter::biquads(direct);
    kav::IirFilter movedFrom = kav::IirFilter::biquads(direct);
    // The move leaves movedFrom without a filter on purpose; taker exists only to receive it.
    kav::IirFilter taker = std::move(movedFrom);
    // Initialised and then freed to give the C counterpart of a moved-from filter. The reset row
    // pairs with a second kavIirFree on this state, which is reported.
    KavIirState freed{};
    kavsIirInitBq(0, direct.data(), 1, &freed);
    kavIirFree(&freed);
    kav::ComplexIirFilter complexLive = kav::ComplexIirFilter::directForm(direct);
    float* a = buf.a.data();
    float* b = buf.b.data();
    using kav::ComplexIirFilter;
    using kav::IirFilter;
    std::vector<BadCall> rows = {
        {"directForm taps null", [&] { IirFilter::directForm(nullptr, 2); },
         [&] { kavsIirInit(0, nullptr, 2, &state); }},
        {"directForm order -1", [&] { IirFilter::directForm(direct.data(), -1); },
         [&] { kavsIirInit(0, direct.data(), -1, &state); }},
        {"directForm a0 +0.0", [&] { IirFilter::directForm(zeroA0); },
         [&] { kavsIirInit(0, zeroA0.data(), 2, &state); }},
        {"directForm a0 -0.0", [&] { ComplexIirFilter::directForm(negativeZeroA0); },
         [&] { kavcsIirInit(0, negativeZeroA0.data(), 2, &state); }},
        {"directForm a0 NaN", [&] { IirFilter::directForm(nanA0.data(), 2); },
         [&] { kavsIirInit(0, nanA0.data(), 2, &state); }},
        {"biquads taps null", [&] { IirFilter::biquads(nullptr, 1); },
         [&] { kavsIirInitBq(0, nullptr, 1, &state); }},
        {"biquads numQuads 0", [&] { ComplexIirFilter::biquads(direct.data(), 0); },
         [&] { kavcsIirInitBq(0, direct.data(), 0, &state); }},
        {"biquads b0 0 in section 1", [&] { IirFilter::biquads(zeroB0InSection1); },
         [&] { kavsIirInitBq(0, zeroB0InSection1.data(), 2, &state); }},
        {"biquads a0 NaN in section 0", [&] { ComplexIirFilter::biquads(nanA0InSection0); },
         [&] { kavcsIirInitBq(0, nanA0InSection0.data(), 1, &state); }},
        {"process in null", [&] { live.process(nullptr, b, 4); },
         [&] { kavsbIir(live.native(), nullptr, b, 4); }},
        {"process out null", [&] { live.process(a, nullptr, 4); },
         [&] { kavsbIir(live.native(), a, nullptr, 4); }},
        {"process n above INT_MAX", [&] { live.process(a, b, std::size_t(INT_MAX) + 1); },
         [&] { kavsbIir(live.native(), a, b, INT_MIN); }},
        {"complex process in null",
         [&] { complexLive.process(static_cast<const KavCplxFloat*>(nullptr), buf.kz.data(), 4); },
         [&] { kavcsbIir(complexLive.native(), nullptr, buf.kz.data(), 4); }},
        {"process after the filter moved", [&] { movedFrom.process(a, b, 4); },
         [&] { kavsbIir(&freed, a, b, 4); }},
        {"reset after the filter moved", [&] { movedFrom.reset(); }, [&] { kavIirFree(&freed); }},
    };
    expectEachRow(rows);
}

// Both halves of the process rows run on fully set up filters, so that only the pointer or the
// count under test is wrong.
TEST(WrapperChecks, FirFiltersThrowForEveryArgumentTheLibraryRejects) {
    Buffers buf;
    float* a = buf.a.data();
    float* b = buf.b.data();
    const std::vector<float> taps = {0.25f, 0.5f, 0.25f};
    kav::FirFilter live(taps);
    kav::FirFilter movedFrom(taps);
    kav::FirFilter taker = std::move(movedFrom);
    KavFirTapState tapState{};
    KavFirDlyState dlyState{};
    // The three calls go in this order: taps first, then the delay line attached to them, then its
    // history. The taps occupy elements 0 to 2 of c and the delay line starts at element 8, so the
    // two do not overlap.
    kavsFirlInit(buf.c.data(), 3, &tapState);
    kavsFirlInitDlyl(&tapState, buf.c.data() + 8, &dlyState);
    kavsFirlSetDlyl(&tapState, nullptr, &dlyState);
    // Zero-initialised and passed to no init call, these stand for the emptied filter on the C
    // side.
    KavFirTapState clearedTaps{};
    KavFirDlyState clearedLine{};
    // A multi-rate tap state with the given fields, attached to a delay line.
    auto attachMultiRate = [&](int up, int down, int upPhase, int downPhase) {
        KavFirTapState multi{};
        KavFirDlyState line{};
        kavsFirlInit(buf.c.data(), 3, &multi);
        // kavsFirlInit takes no rate arguments, so the fields are written by hand after it and
        // before kavsFirlInitDlyl, the call that examines them and makes the report. A phase must
        // lie in 0 to factor - 1, so with a factor of 3 a phase of 3 is the first one too large.
        multi.upFactor = up;
        multi.downFactor = down;
        multi.upPhase = upPhase;
        multi.downPhase = downPhase;
        multi.multiRate = 1;
        kavsFirlInitDlyl(&multi, buf.c.data() + 8, &line);
    };
    // The arguments of multiRate after the taps are upFactor, downFactor, upPhase and downPhase;
    // the pointer form has the tap count before them, so (nullptr, 3, 3, 2) means 3 taps, up 3,
    // down 2.
    std::vector<BadCall> rows = {
        {"FirFilter taps null", [&] { kav::FirFilter(nullptr, 3); }, [&] { kavsFirlInit(nullptr, 3, &tapState); }},
        {"FirFilter no taps", [&] { kav::FirFilter(a, 0); }, [&] { kavsFirlInit(a, 0, &tapState); }},
        {"multiRate taps null", [&] { kav::FirFilter::multiRate(nullptr, 3, 3, 2); },
         [&] { kavsFirlInit(nullptr, 3, &tapState); }},
        {"process src null", [&] { live.process(nullptr, b, 4); },
         [&] { kavsbFirl(&tapState, &dlyState, nullptr, b, 4); }},
        {"process dst null", [&] { live.process(a, nullptr, 4); },
         [&] { kavsbFirl(&tapState, &dlyState, a, nullptr, 4); }},
        {"process 0 cycles", [&] { live.process(a, b, 0); }, [&] { kavsbFirl(&tapState, &dlyState, a, b, 0); }},
        {"process after the filter moved", [&] { movedFrom.process(a, b, 4); },
         [&] { kavsbFirl(&clearedTaps, &clearedLine, a, b, 4); }},
        {"multiRate upFactor 0", [&] { kav::FirFilter::multiRate(taps, 0, 2); },
         [&] { attachMultiRate(0, 2, 0, 0); }},
        {"multiRate downFactor -1", [&] { kav::FirFilter::multiRate(taps, 3, -1); },
         [&] { attachMultiRate(3, -1, 0, 0); }},
        {"multiRate upPhase = upFactor", [&] { kav::FirFilter::multiRate(taps, 3, 2, 3, 0); },
         [&] { attachMultiRate(3, 2, 3, 0); }},
        {"multiRate downPhase -1", [&] { kav::FirFilter::multiRate(taps, 3, 2, 0, -1); },
         [&] { attachMultiRate(3, 2, 0, -1); }},
    };
    expectEachRow(rows);
}

// The two C functions share a signature, so the loop adds the same six cases for each, and one
// more row for up-sampling alone follows: 13 rows in all.
TEST(WrapperChecks, SamplingThrowsForEveryArgumentTheLibraryRejects) {
    Buffers buf;
    float* a = buf.a.data();
    float* b = buf.b.data();
    int count = 0;
    // The C functions take the phase by pointer, so each phase value needs a variable of its own.
    // The closures refer to these variables and read them only when the rows run, so they must
    // keep their values until then.
    int phase = 0;
    int negativePhase = -1;
    int phaseAtFactor = 3;
    std::vector<BadCall> rows;
    using Convert = void (*)(const float*, int, float*, int*, int, int*);
    struct Conversion {
        const char* name;
        Convert convert;
        bool up;
    };
    for (const Conversion& conversion : {Conversion{"upSample", &kavsUpSample, true},
                                         Conversion{"downSample", &kavsDownSample, false}}) {
        // Local copies, because the rows run after the loop has ended, when conversion and the
        // list it refers to are gone. For the same reason the closures below capture convert and
        // wrap by value, and by reference only what belongs to the test function.
        Convert convert = conversion.convert;
        bool up = conversion.up;
        // The wrapper call for one set of arguments (the phase by value for
        // up-sampling, by reference for down-sampling).
        auto wrap = [up](const float* src, std::size_t len, float* dst, int factor, int phaseValue) {
            if (up) {
                kav::upSample(src, len, dst, factor, phaseValue);
            } else {
                // phaseValue is the lambda's own parameter, so it can bind to the reference
                // downSample takes, and any update to it is dropped.
                kav::downSample(src, len, dst, factor, phaseValue);
            }
        };
        // Capturing by reference is fine here because add is called only within its own iteration;
        // the row gets its own string and takes over both closures.
        auto add = [&](const char* why, std::function<void()> wrapper, std::function<void()> library) {
            rows.push_back({std::string(conversion.name) + " " + why, std::move(wrapper), std::move(library)});
        };
        // One case a line (clang-format breaks a call with two lambda arguments after its parenthesis).
        // clang-format off
        add("srcLen 0", [=] { wrap(a, 0, b, 3, 0); }, [&, convert] { convert(a, 0, b, &count, 3, &phase); });
        add("src null", [=] { wrap(nullptr, 4, b, 3, 0); },
            [&, convert] { convert(nullptr, 4, b, &count, 3, &phase); });
        add("dst null", [=] { wrap(a, 4, nullptr, 3, 0); },
            [&, convert] { convert(a, 4, nullptr, &count, 3, &phase); });
        add("factor 0", [=] { wrap(a, 4, b, 0, 0); }, [&, convert] { convert(a, 4, b, &count, 0, &phase); });
        add("phase -1", [=] { wrap(a, 4, b, 3, -1); }, [&, convert] { convert(a, 4, b, &count, 3, &negativePhase); });
        add("phase = factor", [=] { wrap(a, 4, b, 3, 3); },
            [&, convert] { convert(a, 4, b, &count, 3, &phaseAtFactor); });
        // clang-format on
    }
    // INT_MAX / 4 is 536870911, and 8 samples at that factor would give 4294967288 outputs, above
    // INT_MAX; in 32-bit arithmetic the product would wrap to -8. The factor is valid by itself,
    // so only the product can be refused, and that must happen before anything is written to b.
    rows.push_back({"upSample output above INT_MAX", [=] { kav::upSample(a, 8, b, INT_MAX / 4); },
                    [&] { kavsUpSample(a, 8, b, &count, INT_MAX / 4, &phase); }});
    expectEachRow(rows);
}

// The C functions receive bare pointers and cannot see these mistakes, so every row leaves its
// library call empty and only the throw and the absence of reports are checked.
TEST(WrapperChecks, WrapperOnlyConditionsThrowWithoutReachingTheLibrary) {
    Buffers buf;
    std::vector<float> eight(8, 1.0f);
    std::vector<float> three(3, 1.0f);
    const std::vector<float> taps = {0.25f, 0.5f, 0.25f};
    kav::FirFilter single(taps);
    // Up 3 and down 2 turns 8 inputs into 8 / 2 * 3 = 12 outputs, so the row that resizes out to
    // 11 is one short. Three inputs are refused because 3 is not a multiple of 2.
    kav::FirFilter resampler = kav::FirFilter::multiRate(taps, 3, 2);
    std::vector<float> out;
    int phase = 0;
    // The sizes miss their rules narrowly: 8 floats where order 3 needs 10, 5 taps where direct
    // form needs an even count, 7 where biquads need a multiple of 6. The setHistory row shows
    // that the history length is not the tap count, since 3 values are refused for a 3-tap filter.
    std::vector<BadCall> rows = {
        {"realFft array shorter than n + 2", [&] { kav::realFft(eight, 3, kav::FftDirection::forward); }, {}},
        {"ccsFft array shorter than n + 2", [&] { kav::ccsFft(eight.data(), 9, 3, kav::FftDirection::inverse); }, {}},
        {"forwardSpectrum of 12 samples", [&] { kav::forwardSpectrum(std::vector<float>(12)); }, {}},
        {"forwardSpectrum of no samples", [&] { kav::forwardSpectrum(std::vector<float>()); }, {}},
        {"inverseSpectrum of 3 floats", [&] { kav::inverseSpectrum(three); }, {}},
        {"inverseSpectrum of 12 floats", [&] { kav::inverseSpectrum(std::vector<float>(12)); }, {}},
        {"fftOrder of 48", [&] { kav::fftOrder(48); }, {}},
        {"ccsBins of an odd count", [&] { kav::ccsBins(three); }, {}},
        {"directForm of 5 taps", [&] { kav::IirFilter::directForm(std::vector<float>(5, 1.0f)); }, {}},
        {"biquads of 7 taps", [&] { kav::IirFilter::biquads(std::vector<float>(7, 1.0f)); }, {}},
        {"IIR process into a shorter output", [&] {
             // These four taps must form a valid order 1 filter, with a0 = 1 at index 2. If
             // construction threw, the row would pass without process ever being tried.
             auto filter = kav::IirFilter::directForm(std::vector<float>{1, 0, 1, -0.5f});
             filter.process(eight, three);
         },
         {}},
        {"FIR input not a multiple of downFactor", [&] { resampler.process(three); }, {}},
        {"FIR output too short", [&] { out.resize(11); resampler.process(eight, out); }, {}},
        {"FIR setTaps with another count", [&] { single.setTaps(eight); }, {}},
        {"FIR setHistory with another count", [&] { single.setHistory(three); }, {}},
        {"ln into a shorter dst", [&] { kav::ln(eight, three); }, {}},
        {"polarToCart mag and phase differ", [&] { kav::polarToCart(eight, three, buf.z); }, {}},
        {"cartToPolar mag too short", [&] { kav::cartToPolar(buf.z, three, buf.a); }, {}},
        {"downSample container phase = factor", [&] { phase = 2; kav::downSample(eight, 2, phase); }, {}},
    };
    // 2^32 does not fit a 32-bit size_t, so the row exists only where the type is wider. The value
    // is a power of two, so it must be refused for its size, and truncated to 32 bits it would be
    // 0.
    if (sizeof(std::size_t) > 4) {
        // The condition is repeated in the shift count because this branch is compiled even where
        // size_t has 32 bits, and a constant shift by 32 would be invalid there.
        std::size_t twoTo32 = std::size_t(1) << (sizeof(std::size_t) > 4 ? 32 : 0);
        rows.push_back({"fftOrder of 2^32", [=] { kav::fftOrder(twoTo32); }, {}});
    }
    expectEachRow(rows);
}

}  // namespace
