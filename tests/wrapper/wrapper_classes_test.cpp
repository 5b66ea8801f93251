// kav.hpp's functions and classes against the C calls they stand for: the
// same bits for the same data, for pointer, container and view arguments;
// streams continued across moves; ownership of the IIR objects' blocks.
#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <cstring>
#include <vector>

#include "kav.hpp"
#include "random_floats.h"
#include "raw_heap.h"
#include "recording_handler.h"

namespace {

// The size test runs first, so memcmp reads within both vectors. Comparing bytes is stricter than
// ==: -0.0f and 0.0f differ here, while two NaNs with the same bits count as equal.
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Each check runs the C call on one copy of the input and the wrapper on another, then compares
// the two. The copies are renewed before every step because the in-place functions overwrite their
// argument.
TEST(WrapperVector, ResultsAreTheCFunctionsBitsForPointersContainersAndViews) {
    const std::vector<float> input = randomFloats(37, 1);
    // The square root and the logarithm get an input of their own, kept above zero so that the
    // results are ordinary numbers; the other checks use the signed input.
    const std::vector<float> positive = randomFloats(37, 2, 0.01f, 100.0f);

    std::vector<float> expected = input;
    kavsbAbs1(expected.data(), 37);
    std::vector<float> got = input;
    kav::abs(got);
    EXPECT_TRUE(sameBits(got, expected)) << "abs";

    expected = input;
    // The two sides name the same operation differently: the C flag says which values are replaced
    // (those greater than 0.5), the wrapper's relation says what happens to them (lowered to 0.5).
    // The pair below with KAV_THRESH_LT and raiseToLevel mirrors this at -0.5.
    kavsbThresh1(expected.data(), 37, 0.5f, KAV_THRESH_GT);
    got = input;
    kav::threshold(got.data(), got.size(), 0.5f, kav::Relation::lowerToLevel);
    EXPECT_TRUE(sameBits(got, expected)) << "threshold, lower to the level";
    expected = input;
    kavsbThresh1(expected.data(), 37, -0.5f, KAV_THRESH_LT);
    got = input;
    kav::Span<float> view(got.data(), got.size());
    kav::threshold(view, -0.5f, kav::Relation::raiseToLevel);
    EXPECT_TRUE(sameBits(got, expected)) << "threshold, raise to the level, through a Span";

    expected = positive;
    kavsbSqrt1(expected.data(), 37);
    got = positive;
    kav::sqrt(got);
    EXPECT_TRUE(sameBits(got, expected)) << "sqrt";

    expected = input;
    kavsbMpy1(-3.5f, expected.data(), 37);
    got = input;
    kav::scale(got, -3.5f);
    EXPECT_TRUE(sameBits(got, expected)) << "scale";

    // The copy of positive merely gives expected its 37 elements, since the C call writes its
    // result over them. The same expected values then serve the in-place check further down.
    expected = positive;
    kavsbLn2(positive.data(), expected.data(), 37);
    // Zeroing got removes the scaled values left from the step before, so a call that wrote
    // nothing could not pass.
    got.assign(37, 0.0f);
    kav::ln(positive, got);
    EXPECT_TRUE(sameBits(got, expected)) << "ln into another vector";
    got = positive;
    kav::ln(got);
    EXPECT_TRUE(sameBits(got, expected)) << "ln in place";

    // std::array compares with ==, for which -0.0f equals 0.0f, so this check covers the values
    // and the container type but not the sign of the zero.
    std::array<float, 4> fixed = {-1.0f, 2.0f, -0.0f, 4.0f};
    kav::abs(fixed);
    EXPECT_EQ(fixed, (std::array<float, 4>{1.0f, 2.0f, 0.0f, 4.0f}));
    float plain[3] = {-1.0f, -2.0f, 3.0f};
    kav::abs(plain);
    EXPECT_EQ(plain[1], 2.0f);
}

TEST(WrapperVector, PolarConversionTakesStdComplexAndKavCplxFloat) {
    const std::vector<std::complex<float>> z = randomComplex<std::complex<float>>(13, 3);
    std::vector<float> mag(13), phase(13), expectedMag(13), expectedPhase(13);
    // The cast relies on std::complex<float> being laid out as two adjacent floats, real part
    // first, which the standard guarantees, and on KavCplxFloat having that same layout.
    kavcbCartToPolar(reinterpret_cast<const KavCplxFloat*>(z.data()), expectedMag.data(), expectedPhase.data(), 13);
    kav::cartToPolar(z, mag, phase);
    EXPECT_TRUE(sameBits(mag, expectedMag));
    EXPECT_TRUE(sameBits(phase, expectedPhase));

    // The way back starts from mag and phase, already shown equal to the C results. One C result
    // is the reference for both argument types; memcmp is needed because the element types differ,
    // and sizeof(KavCplxFloat) must equal the size of std::complex<float> for the byte count to
    // fit both.
    std::vector<KavCplxFloat> expectedBack(13);
    kavcbPolarToCart(mag.data(), phase.data(), expectedBack.data(), 13);
    std::vector<std::complex<float>> back(13);
    kav::polarToCart(mag, phase, back);
    std::vector<KavCplxFloat> backAsKav(13);
    kav::polarToCart(mag.data(), phase.data(), backAsKav.data(), 13);
    EXPECT_EQ(std::memcmp(back.data(), expectedBack.data(), 13 * sizeof(KavCplxFloat)), 0);
    EXPECT_EQ(std::memcmp(backAsKav.data(), expectedBack.data(), 13 * sizeof(KavCplxFloat)), 0);
}

TEST(WrapperVector, EmptyContainersCallNothing) {
    // The recorder has to exist before the calls, so that an error reported by any of them is in
    // the list read at the end.
    RecordingErrors errors;
    std::vector<float> empty;
    std::vector<std::complex<float>> noSamples;
    kav::abs(empty);
    kav::threshold(empty, 1.0f, kav::Relation::raiseToLevel);
    kav::sqrt(empty);
    kav::scale(empty, 2.0f);
    kav::ln(empty);
    kav::ln(empty, empty);
    kav::cartToPolar(noSamples, empty, empty);
    kav::polarToCart(empty, empty, noSamples);
    EXPECT_TRUE(kav::upSample(empty, 3).empty());
    // The phase is passed by reference and must come back as 1: a block with no samples does not
    // advance the stream.
    int phase = 1;
    EXPECT_TRUE(kav::downSample(empty, 3, phase).empty());
    EXPECT_EQ(phase, 1);
    EXPECT_TRUE(errors.reports().empty());
}

TEST(WrapperFft, SpectrumAndInverseAreTheCTransformsBits) {
    for (int order : {0, 1, 2, 3, 6, 11}) {
        SCOPED_TRACE(order);
        std::size_t n = kav::fftLength(order);
        std::vector<float> signal = randomFloats(n, 10 + order);
        // The C transform works in place, and its spectrum of n / 2 + 1 complex bins can need n +
        // 2 floats, two more than the signal. The spare elements start at zero.
        std::vector<float> expected(n + 2);
        std::copy(signal.begin(), signal.end(), expected.begin());
        kavsRealFft(expected.data(), order, KAV_FFT_FORWARD);
        // Cutting to ccsLength(order) matters because sameBits also compares sizes, and the
        // wrapper returns a vector of just that length.
        expected.resize(kav::ccsLength(order));

        std::vector<float> spectrum = kav::forwardSpectrum(signal);
        EXPECT_TRUE(sameBits(spectrum, expected));
        EXPECT_EQ(kav::fftOrder(n), order);

        // The inverse overwrites its input, so this call and the unscaled one below start from
        // separate copies of the C spectrum. The wrapper gets its own spectrum, which must still
        // be intact for the second inverse call.
        std::vector<float> expectedSignal(n + 2);
        std::copy(expected.begin(), expected.end(), expectedSignal.begin());
        kavsCcsFft(expectedSignal.data(), order, KAV_FFT_INVERSE);
        expectedSignal.resize(n);
        EXPECT_TRUE(sameBits(kav::inverseSpectrum(spectrum), expectedSignal));

        std::vector<float> unscaled(n + 2);
        std::copy(expected.begin(), expected.end(), unscaled.begin());
        kavsCcsFft(unscaled.data(), order, KAV_FFT_INVERSE | KAV_FFT_NOSCALE);
        unscaled.resize(n);
        EXPECT_TRUE(sameBits(kav::inverseSpectrum(spectrum, kav::FftScaling::unscaled), unscaled));
    }
    kav::releaseFft(11);
}

TEST(WrapperFft, InPlaceTransformsAndTheBinView) {
    const int order = 5;
    // Random floats need not form the spectrum of any real signal. That is enough here, since the
    // wrapper is compared with the C call on the same data and not with a known transform.
    std::vector<float> samps = randomFloats(kav::ccsLength(order), 20);
    std::vector<float> expected = samps;
    kavsRealFft(expected.data(), order, KAV_FFT_INVERSE | KAV_FFT_NOSCALE);
    kav::realFft(samps, order, kav::FftDirection::inverse, kav::FftScaling::unscaled);
    EXPECT_TRUE(sameBits(samps, expected));

    // The view copies nothing: bin k lies over samps[2k] and samps[2k + 1], so bin 3 is samps[6]
    // and samps[7]. It is usable as long as samps neither reallocates nor goes away.
    kav::Span<std::complex<float>> bins = kav::ccsBins(samps);
    ASSERT_EQ(bins.size(), kav::fftLength(order) / 2 + 1);
    for (std::size_t k = 0; k < bins.size(); ++k) {
        EXPECT_EQ(bins[k].real(), samps[2 * k]);
        EXPECT_EQ(bins[k].imag(), samps[2 * k + 1]);
    }
    bins[3] = {7.0f, -8.0f};  // the view writes the vector
    EXPECT_EQ(samps[6], 7.0f);
    EXPECT_EQ(samps[7], -8.0f);
    // A const vector selects the overload that returns a view of const bins, which sees the value
    // just written through the other view.
    const std::vector<float>& constant = samps;
    kav::Span<const std::complex<float>> constBins = kav::ccsBins(constant);
    EXPECT_EQ(constBins[3], std::complex<float>(7.0f, -8.0f));

    std::vector<float> back = samps;
    expected = samps;
    kavsCcsFft(expected.data(), order, KAV_FFT_FORWARD);
    // This is the pointer-and-length form, where realFft above took the vector itself.
    kav::ccsFft(back.data(), back.size(), order, kav::FftDirection::forward);
    EXPECT_TRUE(sameBits(back, expected));
    // These two calls have no expectation of their own; an exception escaping from either would
    // fail the test.
    kav::prepareFft(order);
    kav::releaseFft(order);
}

// A stable second-order low-pass as one direct form and as two sections.
const std::vector<float> directTaps = {0.2f, 0.4f, 0.2f, 1.0f, -0.5f, 0.3f};
// Six taps make a section. The first six repeat directTaps and the next six add a second section,
// so this is a fourth-order filter and its outputs are not those of directTaps.
const std::vector<float> sectionTaps = {0.2f, 0.4f, 0.2f, 1.0f, -0.5f, 0.3f, 1.0f, -0.3f, 0.1f, 1.0f, 0.2f, 0.4f};

// The raw C object filtering the same blocks.
template <class Sample>
std::vector<Sample> rawIirOutput(bool biquads, const std::vector<float>& taps, const std::vector<Sample>& input,
                                 std::size_t cut) {
    // One state serves both blocks, so the delay line left by the first call is where the second
    // one starts.
    KavIirState state{};
    constexpr bool complex = std::is_same_v<Sample, std::complex<float>>;
    // Sections for the biquad form, order for the direct form: 12 taps / 6 = 2 sections, and 6
    // taps / 2 - 1 = order 2.
    int size = biquads ? int(taps.size() / 6) : int(taps.size() / 2 - 1);
    // Choosing a function with ?: works because both functions of a pair have the same signature;
    // the taps are real floats for complex samples too.
    if (biquads)
        (complex ? kavcsIirInitBq : kavsIirInitBq)(0, taps.data(), size, &state);
    else
        (complex ? kavcsIirInit : kavsIirInit)(0, taps.data(), size, &state);
    std::vector<Sample> output(input.size());
    // The blocks are [0, cut) and [cut, size). A caller that wants one uncut run passes the
    // input's size as cut, which leaves the second block with length 0.
    for (auto [begin, end] : {std::pair<std::size_t, std::size_t>{0, cut}, {cut, input.size()}}) {
        // The branch has to be resolved at compile time: the sample pointers of one type do not
        // fit the C function for the other.
        if constexpr (complex)
            kavcsbIir(&state, reinterpret_cast<const KavCplxFloat*>(input.data() + begin),
                      reinterpret_cast<KavCplxFloat*>(output.data() + begin), int(end - begin));
        else
            kavsbIir(&state, input.data() + begin, output.data() + begin, int(end - begin));
    }
    kavIirFree(&state);
    return output;
}

// Filters 24 samples, moves the filter, lets the new owner do the rest, and compares the joined
// output with one raw C object cut at the same place. The input must hold at least 24 samples, as
// the 61 and 45 of the callers do.
template <class Filter, class Sample>
void expectStreamContinuesAcrossAMove(bool biquads, const std::vector<Sample>& input) {
    const std::size_t cut = 24;
    const std::vector<float>& taps = biquads ? sectionTaps : directTaps;
    Filter first = biquads ? Filter::biquads(taps) : Filter::directForm(taps);
    std::vector<Sample> output(input.size());
    first.process(input.data(), output.data(), cut);
    Filter second = std::move(first);
    // Reading first after the move is intended: valid() must report that it no longer owns a
    // filter.
    EXPECT_FALSE(first.valid());
    EXPECT_TRUE(second.valid());
    std::vector<Sample> rest(input.begin() + cut, input.end());
    std::vector<Sample> restOut = second.process(rest);
    std::copy(restOut.begin(), restOut.end(), output.begin() + cut);
    EXPECT_TRUE(sameBits(output, rawIirOutput(biquads, taps, input, cut)));

    // reset(): a cleared delay line, the same outputs as a new filter's.
    second.reset();
    // Input longer than the first block is now run in one piece, so the reference is a newly
    // initialised C object with the cut at the end.
    std::vector<Sample> again = second.process(input);
    EXPECT_TRUE(sameBits(again, rawIirOutput(biquads, taps, input, input.size())));
}

TEST(WrapperIir, RealFiltersAreTheCObjectsAndContinueAcrossMoves) {
    std::vector<float> input = randomFloats(61, 30);
    expectStreamContinuesAcrossAMove<kav::IirFilter>(false, input);
    expectStreamContinuesAcrossAMove<kav::IirFilter>(true, input);
    // The order counts the whole cascade: two second-order sections give 4.
    EXPECT_EQ(kav::IirFilter::directForm(directTaps).order(), 2);
    EXPECT_EQ(kav::IirFilter::biquads(sectionTaps).order(), 4);
}

TEST(WrapperIir, ComplexFiltersAreTheCObjectsAndContinueAcrossMoves) {
    std::vector<std::complex<float>> input = randomComplex<std::complex<float>>(45, 31);
    expectStreamContinuesAcrossAMove<kav::ComplexIirFilter>(false, input);
    expectStreamContinuesAcrossAMove<kav::ComplexIirFilter>(true, input);

    // The pointer form takes the number of sections, not of taps: 2 stands for the 12 values of
    // sectionTaps.
    auto filter = kav::ComplexIirFilter::biquads(sectionTaps.data(), 2);
    std::vector<KavCplxFloat> kavIn(45), kavOut(45);
    std::memcpy(kavIn.data(), input.data(), 45 * sizeof(KavCplxFloat));
    filter.process(kavIn.data(), kavOut.data(), 45);
    std::vector<std::complex<float>> expected = rawIirOutput(true, sectionTaps, input, 45);
    EXPECT_EQ(std::memcmp(kavOut.data(), expected.data(), 45 * sizeof(KavCplxFloat)), 0);
}

TEST(WrapperIir, EveryBlockIsFreedOnceWhateverIsMovedWhere) {
    // Declared outside the inner scope, so the heap counter is in place before the first filter
    // allocates and is still there after the last destructor has run.
    ScopedRawHeap heap;
    {
        kav::IirFilter a = kav::IirFilter::directForm(directTaps);
        kav::IirFilter b = kav::IirFilter::biquads(sectionTaps);
        EXPECT_EQ(heap.live(), 4);  // a tap block and a delay line each
        a = std::move(b);           // a's old blocks are freed, b's change hands
        EXPECT_EQ(heap.live(), 2);
        // Move construction hands over the two blocks without allocating, so the count stays at 2.
        kav::IirFilter c(std::move(a));
        EXPECT_EQ(heap.live(), 2);
        kav::IirFilter& alias = c;  // through a reference: compilers warn of a plain self-move
        c = std::move(alias);       // self-move keeps the filter
        EXPECT_TRUE(c.valid());
        // c still holds two blocks and d adds two, which makes 4; reset() must clear the delay
        // line without changing the number of blocks.
        kav::ComplexIirFilter d = kav::ComplexIirFilter::directForm(directTaps);
        d.reset();
        EXPECT_EQ(heap.live(), 4);
    }
    // By now a and b, emptied by the moves, have been destroyed along with c and d. Zero shows
    // that the owners released their blocks.
    EXPECT_EQ(heap.live(), 0);
}

TEST(WrapperIir, TheCallersTapsMayChangeAfterConstruction) {
    std::vector<float> taps = directTaps;
    kav::IirFilter filter = kav::IirFilter::directForm(taps);
    // The overwrite comes before the first process() call, so a filter that still read the
    // caller's array would work with zeros and differ from the reference, which uses the untouched
    // directTaps.
    std::fill(taps.begin(), taps.end(), 0.0f);
    std::vector<float> input = randomFloats(16, 32);
    EXPECT_TRUE(sameBits(filter.process(input), rawIirOutput(false, directTaps, input, 16)));
}

// The raw C records over arrays of the test's own, as a C caller writes it.
struct RawFir {
    // The delay state works inside line, so a copied RawFir would go on filtering through the
    // source object's array. One element per tap is enough for the multi-rate case too, which
    // needs fewer when up exceeds 1.
    std::vector<float> taps, line;
    KavFirTapState tapState{};
    KavFirDlyState dlyState{};
    RawFir(const std::vector<float>& t, int up, int down, int upPhase, int downPhase) : taps(t), line(t.size()) {
        kavsFirlInit(taps.data(), int(taps.size()), &tapState);
        // The rates go into the tap state before the delay line is initialised, because that call
        // takes the tap state as input. Plain 1/1 filters with zero phases keep what kavsFirlInit
        // set.
        if (up != 1 || down != 1 || upPhase != 0 || downPhase != 0) {
            tapState.upFactor = up;
            tapState.downFactor = down;
            tapState.upPhase = upPhase;
            tapState.downPhase = downPhase;
            tapState.multiRate = 1;
        }
        kavsFirlInitDlyl(&tapState, line.data(), &dlyState);
        kavsFirlSetDlyl(&tapState, nullptr, &dlyState);
    }
    // A cycle reads down inputs and gives up outputs, so in must hold cycles * down samples and
    // outputs must be cycles * up. Calls continue the same stream.
    std::vector<float> run(const std::vector<float>& in, int cycles, int outputs) {
        std::vector<float> out(outputs);
        kavsbFirl(&tapState, &dlyState, in.data(), out.data(), cycles);
        return out;
    }
};

TEST(WrapperFir, SingleRateFilterIsTheCFilterAndContinuesAcrossMoves) {
    const std::vector<float> taps = randomFloats(11, 40);
    const std::vector<float> first = randomFloats(7, 41), second = randomFloats(30, 42);
    RawFir raw(taps, 1, 1, 0, 0);
    // Both raw blocks run here, in stream order, so raw.line already holds the state after 37
    // samples. It can be compared with the wrapper's delay line only once the wrapper has
    // processed both blocks as well.
    std::vector<float> expectedFirst = raw.run(first, 7, 7), expectedSecond = raw.run(second, 30, 30);

    kav::FirFilter filter(taps);
    // Eleven taps reach back ten samples before the current one; the past given to setHistory()
    // below has that length.
    EXPECT_EQ(filter.historyLength(), 10u);
    EXPECT_TRUE(sameBits(filter.process(first), expectedFirst));
    kav::FirFilter moved = std::move(filter);
    EXPECT_FALSE(filter.valid());
    std::vector<float> out(30);
    moved.process(second.data(), out.data(), 30);
    EXPECT_TRUE(sameBits(out, expectedSecond));
    EXPECT_TRUE(sameBits(moved.delayLine(), raw.line));

    // New taps and a given past, as kavsFirlSetTaps and kavsFirlSetDlyl give them.
    const std::vector<float> newTaps = randomFloats(11, 43), past = randomFloats(10, 44);
    // The casts just fit the C parameter types. newTaps and past are const vectors, so the C calls
    // must not write to them.
    kavsFirlSetTaps(const_cast<float*>(newTaps.data()), &raw.tapState);
    kavsFirlSetDlyl(&raw.tapState, const_cast<float*>(past.data()), &raw.dlyState);
    moved.setTaps(newTaps);
    moved.setHistory(past);
    EXPECT_TRUE(sameBits(moved.process(first), raw.run(first, 7, 7)));
    // The new taps stay in force and only the past is dropped; a null past is the C counterpart.
    moved.clearHistory();
    kavsFirlSetDlyl(&raw.tapState, nullptr, &raw.dlyState);
    EXPECT_TRUE(sameBits(moved.process(first), raw.run(first, 7, 7)));
}

TEST(WrapperFir, MultiRateFilterIsTheCFilter) {
    const std::vector<float> taps = randomFloats(25, 50);
    // Up factor, down factor, up phase, down phase; each phase is below its factor.
    const std::array<int, 4> rates[] = {{3, 2, 0, 0}, {3, 2, 2, 1}, {1, 4, 0, 3}, {5, 1, 4, 0}};
    for (auto [up, down, upPhase, downPhase] : rates) {
        SCOPED_TRACE(testing::Message() << up << "/" << down << " phases " << upPhase << ", " << downPhase);
        RawFir raw(taps, up, down, upPhase, downPhase);
        kav::FirFilter filter = kav::FirFilter::multiRate(taps, up, down, upPhase, downPhase);
        // The tap count divided by up, rounded up: 27 / 3 = 9 for up 3, 29 / 5 = 5 for up 5, and
        // 25 for up 1, where the single-rate filter keeps one less than its taps.
        EXPECT_EQ(filter.historyLength(), std::size_t((25 + up - 1) / up));
        // block counts cycles, so at 3/2 a block of 6 takes 12 inputs and gives 18 outputs. Both
        // filters keep their state over the three blocks and must be run once per block to stay in
        // step.
        for (int block : {1, 6, 17}) {
            std::vector<float> in = randomFloats(std::size_t(block * down), 51 + block);
            std::vector<float> out = filter.process(in);
            ASSERT_EQ(out.size(), std::size_t(block * up));
            EXPECT_TRUE(sameBits(out, raw.run(in, block, block * up)));
        }
    }
}

TEST(WrapperSampling, UpAndDownSamplingAreTheCFunctions) {
    const std::vector<float> src = randomFloats(10, 60);
    std::vector<float> expected(30);
    int count = 0, phase = 2;
    // Ten inputs at factor 3 fill the 30 outputs. The C function takes the phase by pointer, the
    // wrapper by value.
    kavsUpSample(src.data(), 10, expected.data(), &count, 3, &phase);
    EXPECT_TRUE(sameBits(kav::upSample(src, 3, 2), expected));

    // Down-sampling a stream in blocks carries the phase: the kept samples
    // are every third one from sample 1 on, whatever the cuts.
    const std::vector<float> stream = randomFloats(23, 61);
    std::vector<float> kept;
    // The phase is the distance from the start of the next block to the next sample to keep. Block
    // [0, 2) keeps sample 1 and leaves 4 - 2 = 2; [2, 3) keeps none and leaves 1; [3, 13) keeps 4,
    // 7 and 10 and leaves 0.
    int carried = 1;
    for (auto [begin, end] : {std::pair<int, int>{0, 2}, {2, 3}, {3, 13}, {13, 23}}) {
        std::vector<float> block(stream.begin() + begin, stream.begin() + end);
        std::vector<float> out = kav::downSample(block, 3, carried);
        kept.insert(kept.end(), out.begin(), out.end());
    }
    std::vector<float> every3rd;
    for (std::size_t i = 1; i < stream.size(); i += 3) every3rd.push_back(stream[i]);
    EXPECT_TRUE(sameBits(kept, every3rd));
    // Eight samples are kept, the last being 22; the next would be 25, two past the end of the 23:
    // 1 + 3 * 8 - 23 = 2.
    EXPECT_EQ(carried, (1 + 3 * int(every3rd.size())) - 23);
}

}  // namespace
