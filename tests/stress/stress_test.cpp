// Threads calling the library at once, each on records and arrays of its
// own, with the records meant to be shared (one IIR tap state under several
// delay lines, the FFT table cache) shared: every result must have the bits
// of the same call made with no other thread running. Built under
// ThreadSanitizer in CI, where the same run also shows that no two calls
// touch the same memory without ordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/kav_memory.h"
#include "iir/iir_test_filters.h"
#include "iir/kav_iir.h"
#include "kav.h"
#include "test_buffers.h"
#include "x87_control.h"

namespace {

using Bits = std::vector<uint32_t>;

void appendBits(Bits& out, const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, (const unsigned char*)values + i * sizeof(float), sizeof bits);
        out.push_back(bits);
    }
}

void appendBits(Bits& out, const GuardedFloats& values) {
    for (size_t i = 0; i < values.size(); ++i) out.push_back(values.bits(i));
    out.push_back(values.guardsIntact() ? 1u : 0u);
}

// Block lengths that cut `total` samples at random places (from a fixed
// stream: the same cuts in every run of a job).
std::vector<int> randomCuts(int total, int longest, std::mt19937& rng) {
    std::uniform_int_distribution<int> length(1, longest);
    std::vector<int> cuts;
    for (int done = 0; done < total;) {
        const int n = std::min(length(rng), total - done);
        cuts.push_back(n);
        done += n;
    }
    return cuts;
}

// Samples over many magnitudes, with the special values the kernels must
// carry through (signed zeros, infinities, NaN, subnormals).
std::vector<float> mixedSamples(size_t count, std::mt19937& rng) {
    std::vector<float> v = randomSignal(count, rng);
    const float specials[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-40f, -3e-39f, 1e30f};
    std::uniform_int_distribution<size_t> at(0, count - 1);
    for (float s : specials) v[at(rng)] = s;
    return v;
}

// ---- the jobs: each computes from its variant alone and returns result bits ----

Bits firJob(int variant, bool multiRate) {
    std::mt19937 rng(100 + variant);
    const int tapsLen = 1 + variant % 23;
    std::vector<float> taps = randomSignal((size_t)tapsLen, rng);
    KavFirTapState tapState;
    kavsFirlInit(taps.data(), tapsLen, &tapState);
    int up = 1, down = 1;
    if (multiRate) {
        up = 1 + variant % 4;
        down = 1 + (variant / 4) % 3;
        tapState.multiRate = 1;
        tapState.upFactor = up;
        tapState.upPhase = variant % up;
        tapState.downFactor = down;
        tapState.downPhase = (variant / 2) % down;
    }
    const int lineLen = multiRate ? (tapsLen + up - 1) / up : tapsLen;
    std::vector<float> line((size_t)lineLen);
    KavFirDlyState dlyState;
    kavsFirlInitDlyl(&tapState, line.data(), &dlyState);
    const std::vector<float> history = randomSignal((size_t)lineLen, rng);
    kavsFirlSetDlyl(&tapState, (float*)history.data(), &dlyState);
    constexpr int iterations = 600;
    const std::vector<float> src = mixedSamples((size_t)(iterations * down), rng);
    GuardedFloats dst((size_t)(iterations * up), 4 * (size_t)(variant % 4));
    int done = 0;
    for (int n : randomCuts(iterations, 70, rng)) {
        kavsbFirl(&tapState, &dlyState, src.data() + (size_t)done * down, dst.data() + (size_t)done * up, n);
        done += n;
    }
    Bits out;
    appendBits(out, dst);
    appendBits(out, line.data(), line.size());
    return out;
}

// Tap states shared by every thread: built once, before the threads start,
// and only read by the filtering calls.
struct SharedTapStates {
    std::vector<float> directTaps, cascadeTaps, inPlaceTaps;
    float* directBlock = nullptr;
    float* cascadeBlock = nullptr;
    KavIirTapState states[3];

    SharedTapStates() {
        std::mt19937 rng(7);
        directTaps = randomStableDirectTaps(7, rng);
        cascadeTaps = randomStableCascadeTaps(3, rng);
        inPlaceTaps = randomStableDirectTaps(4, rng);
        directBlock = directTaps.data();
        cascadeBlock = cascadeTaps.data();
        kavsIirlInit(2, (float*)&directBlock, 7, &states[0]);     // kernel tables
        kavsIirlInitBq(2, (float*)&cascadeBlock, 3, &states[1]);  // kernel tables
        kavsIirlInit(0, inPlaceTaps.data(), 4, &states[2]);       // scalar path
    }
    ~SharedTapStates() {
        kavFree(directBlock);
        kavFree(cascadeBlock);
    }
    SharedTapStates(const SharedTapStates&) = delete;
    SharedTapStates& operator=(const SharedTapStates&) = delete;
};

SharedTapStates& sharedTapStates() {
    static SharedTapStates states;
    return states;
}

Bits iirSharedTapsJob(int variant, bool complex) {
    std::mt19937 rng(200 + variant);
    KavIirTapState& taps = sharedTapStates().states[variant % 3];
    const size_t perSample = complex ? 2 : 1;
    std::vector<float> line((size_t)taps.order * perSample + 1);
    KavIirDlyState dlyState;
    if (complex)
        kavcIirlInitDlyl(&taps, (KavCplxFloat*)line.data(), &dlyState);
    else
        kavsIirlInitDlyl(&taps, line.data(), &dlyState);
    constexpr int samples = 700;
    const std::vector<float> in = mixedSamples(samples * perSample, rng);
    GuardedFloats out(samples * perSample, 4 * (size_t)(variant % 4));
    int done = 0;
    for (int n : randomCuts(samples, 90, rng)) {
        if (complex)
            kavcsbIirl(&taps, &dlyState, (const KavCplxFloat*)in.data() + done, (KavCplxFloat*)out.data() + done, n);
        else
            kavsbIirl(&taps, &dlyState, in.data() + done, out.data() + done, n);
        done += n;
    }
    Bits bits;
    appendBits(bits, out);
    appendBits(bits, line.data(), line.size());
    return bits;
}

// Each call makes its own object (allocating), filters and frees it.
Bits iirObjectJob(int variant) {
    std::mt19937 rng(300 + variant);
    const bool cascade = variant % 2 != 0, complex = (variant / 2) % 2 != 0;
    const int count = 1 + variant % 5;
    const std::vector<float> taps = cascade ? randomStableCascadeTaps(count, rng) : randomStableDirectTaps(count, rng);
    KavIirState state{};
    if (cascade)
        (complex ? kavcsIirInitBq : kavsIirInitBq)(variant % 2, taps.data(), count, &state);
    else
        (complex ? kavcsIirInit : kavsIirInit)(variant % 2, taps.data(), count, &state);
    constexpr int samples = 500;
    const size_t perSample = complex ? 2 : 1;
    const std::vector<float> in = mixedSamples(samples * perSample, rng);
    std::vector<float> out(in.size());
    int done = 0;
    for (int n : randomCuts(samples, 64, rng)) {
        if (complex)
            kavcsbIir(&state, (const KavCplxFloat*)in.data() + done, (KavCplxFloat*)out.data() + done, n);
        else
            kavsbIir(&state, in.data() + done, out.data() + done, n);
        done += n;
    }
    kavIirFree(&state);
    Bits bits;
    appendBits(bits, out.data(), out.size());
    return bits;
}

Bits vectorJob(int variant) {
    std::mt19937 rng(400 + variant);
    const size_t len = 1 + (size_t)variant * 37 % 700, offset = 4 * (size_t)(variant % 4);
    const std::vector<float> values = mixedSamples(len, rng);
    Bits bits;
    GuardedFloats v(len, offset);
    v.fill(values);
    kavsbAbs1(v.data(), (int)len);
    appendBits(bits, v);
    kavsbSqrt1(v.data(), (int)len);  // every sign bit is clear after abs
    appendBits(bits, v);
    kavsbThresh1(v.data(), (int)len, 0.25f, variant % 2);
    appendBits(bits, v);
    kavsbMpy1(-1.5f, v.data(), (int)len);
    appendBits(bits, v);
    GuardedFloats logarithms(len, 4);
    kavsbLn2(values.data(), logarithms.data(), (int)len);
    appendBits(bits, logarithms);
    kavsbLn2(v.data(), v.data(), (int)len);  // in place
    appendBits(bits, v);
    // Polar and back: the samples as len / 2 complex values.
    const size_t samples = len / 2 + 1;
    const std::vector<float> cartesian = mixedSamples(2 * samples, rng);
    GuardedFloats mag(samples, offset), phase(samples, 4), back(2 * samples, offset);
    kavcbCartToPolar((const KavCplxFloat*)cartesian.data(), mag.data(), phase.data(), (int)samples);
    kavcbPolarToCart(mag.data(), phase.data(), (KavCplxFloat*)back.data(), (int)samples);
    appendBits(bits, mag);
    appendBits(bits, phase);
    appendBits(bits, back);
    return bits;
}

Bits samplingJob(int variant) {
    std::mt19937 rng(500 + variant);
    const int factor = 1 + variant % 5, srcLen = 1 + variant * 53 % 400;
    const std::vector<float> src = mixedSamples((size_t)srcLen, rng);
    GuardedFloats up((size_t)srcLen * factor, 4 * (size_t)(variant % 4)), down((size_t)srcLen, 4);
    int upLen = 0, downLen = 0, upPhase = variant % factor, downPhase = (variant / 3) % factor;
    kavsUpSample(src.data(), srcLen, up.data(), &upLen, factor, &upPhase);
    kavsDownSample(src.data(), srcLen, down.data(), &downLen, factor, &downPhase);
    Bits bits;
    appendBits(bits, up);
    appendBits(bits, down);
    bits.insert(bits.end(), {(uint32_t)upLen, (uint32_t)downLen, (uint32_t)upPhase, (uint32_t)downPhase});
    return bits;
}

constexpr int largestWorkerOrder = 14;

// Forward real, inverse CCS and (for the same input as a spectrum) forward
// CCS, at a misalignment that takes the copying path for odd variants.
Bits fftJob(int variant) {
    std::mt19937 rng(600 + variant);
    const int order = variant % (largestWorkerOrder + 1);
    const size_t n = (size_t)1 << order, offset = variant % 2 ? 4 : 0;
    const std::vector<float> input = mixedSamples(n + 2, rng);
    Bits bits;
    GuardedFloats data(n + 2, offset);
    data.fill(input);
    kavsRealFft(data.data(), order, KAV_FFT_FORWARD);
    appendBits(bits, data);
    kavsCcsFft(data.data(), order, KAV_FFT_INVERSE);
    appendBits(bits, data);
    data.fill(input);
    kavsCcsFft(data.data(), order, KAV_FFT_FORWARD | (variant % 3 == 0 ? KAV_FFT_NOSCALE : 0));
    appendBits(bits, data);
    kavsRealFft(data.data(), order, KAV_FFT_INVERSE);
    appendBits(bits, data);
    return bits;
}

struct Job {
    std::string name;
    int variants;
    std::function<Bits(int)> run;
};

const std::vector<Job>& jobs() {
    static const std::vector<Job> all = {
        {"FIR single-rate", 12, [](int v) { return firJob(v, false); }},
        {"FIR multi-rate", 12, [](int v) { return firJob(v, true); }},
        {"IIR delay lines on shared taps, real", 6, [](int v) { return iirSharedTapsJob(v, false); }},
        {"IIR delay lines on shared taps, complex", 6, [](int v) { return iirSharedTapsJob(v, true); }},
        {"IIR objects", 8, iirObjectJob},
        {"vectors", 8, vectorJob},
        {"sampling", 6, samplingJob},
        {"FFT", 2 * (largestWorkerOrder + 1), fftJob},
    };
    return all;
}

struct Task {
    size_t job;
    int variant;
};

// Prepares and releases random orders (above the workers' too) through both
// operations until told to stop.
void churnFftCache(const std::atomic<bool>& stop, uint16_t controlWord) {
    writeX87ControlWord(controlWord);
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> order(0, largestWorkerOrder + 2), action(0, 3);
    while (!stop.load(std::memory_order_relaxed)) {
        const int m = order(rng);
        switch (action(rng)) {
            case 0: kavsRealFft(nullptr, m, KAV_FFT_PREPARE); break;
            case 1: kavsCcsFft(nullptr, m, KAV_FFT_PREPARE); break;
            case 2: kavsRealFft(nullptr, m, KAV_FFT_RELEASE); break;
            default: kavsCcsFft(nullptr, m, KAV_FFT_RELEASE); break;
        }
        std::this_thread::yield();
    }
}

TEST(Stress, ThreadsGetTheBitsOfSingleThreadedRuns) {
    constexpr int workers = 8, rounds = 3;
    // Threads start with the platform's control word, which need not be the
    // one this thread runs under; every thread takes this one.
    const uint16_t controlWord = readX87ControlWord();
    std::vector<Task> tasks;
    std::vector<std::vector<Bits>> expected;
    for (size_t j = 0; j < jobs().size(); ++j) {
        expected.emplace_back();
        for (int v = 0; v < jobs()[j].variants; ++v) {
            tasks.push_back({j, v});
            expected[j].push_back(jobs()[j].run(v));
        }
    }
    // The workers build the FFT tables again themselves, beside the churn.
    for (int m = 0; m <= largestWorkerOrder + 2; ++m)
        kavsRealFft(nullptr, m, KAV_FFT_RELEASE), kavsCcsFft(nullptr, m, KAV_FFT_RELEASE);

    std::vector<std::vector<std::string>> mismatches(workers);
    std::atomic<bool> stop{false};
    std::thread churn(churnFftCache, std::cref(stop), controlWord);
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t) {
        threads.emplace_back([&, t] {
            writeX87ControlWord(controlWord);
            std::vector<Task> order = tasks;
            std::mt19937 rng(1000 + t);
            for (int round = 0; round < rounds; ++round) {
                std::shuffle(order.begin(), order.end(), rng);
                for (const Task& task : order)
                    if (jobs()[task.job].run(task.variant) != expected[task.job][(size_t)task.variant])
                        mismatches[(size_t)t].push_back(jobs()[task.job].name + " variant " +
                                                        std::to_string(task.variant));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    stop = true;
    churn.join();
    for (int t = 0; t < workers; ++t)
        for (const std::string& what : mismatches[(size_t)t]) ADD_FAILURE() << "thread " << t << ": " << what;
    for (int m = 0; m <= largestWorkerOrder + 2; ++m)
        kavsRealFft(nullptr, m, KAV_FFT_RELEASE), kavsCcsFft(nullptr, m, KAV_FFT_RELEASE);
}

}  // namespace
