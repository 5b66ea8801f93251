// Prints a digest of the bits that each implemented operation produces for
// fixed inputs, through the shared library as an application loads it, under
// x87 control words 0x037F and 0x027F. CI runs it
// on every target and compares: the same precision setting must give the same
// bits on x86-64, i386 and 32-bit Windows, so any line that differs is a
// result that depends on the target. Operations the library does not export
// yet are listed as absent.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kav.h"
#include "shared_library.h"
#include "x87_control.h"

namespace {

// Inputs from integers only, so every target starts from the same bits:
// uniform in [-1, 1) on a 2^-23 grid.
std::vector<float> signal(size_t n, uint32_t streamKey) {
    std::vector<float> v(n);
    uint32_t state = streamKey;
    for (float& x : v) {
        state = state * 1664525u + 1013904223u;
        x = (float)(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }
    return v;
}

std::vector<float> positive(size_t n, uint32_t streamKey) {
    std::vector<float> v = signal(n, streamKey);
    for (float& x : v) x = x * x * 100.0f + 1e-3f;
    return v;
}

uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// FNV-1a over the bit patterns, and the first few of them for a quick look.
void print(const std::string& section, const char* what, const float* data, size_t n) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        uint32_t b = bits(data[i]);
        for (int k = 0; k < 4; ++k) {
            hash ^= (b >> (8 * k)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    std::printf("%s %s n=%zu fnv=%016" PRIx64, section.c_str(), what, n, hash);
    for (size_t i = 0; i < n && i < 3; ++i) std::printf(" %08" PRIx32, bits(data[i]));
    std::printf("\n");
}

class Digest {
public:
    explicit Digest(const SharedLibrary& library) : library_(library) {}

    template <class Function>
    Function* find(const char* name) {
        Function* fn = library_.function<Function>(name);
        if (!fn && std::find(absent_.begin(), absent_.end(), name) == absent_.end()) absent_.push_back(name);
        return fn;
    }

    void run(const std::string& section) {
        if (auto* abs = find<void(float*, int)>("kavsbAbs1")) {
            std::vector<float> v = signal(37, 1);
            abs(v.data(), (int)v.size());
            print(section, "kavsbAbs1", v.data(), v.size());
        }
        if (auto* thresh = find<void(float*, int, float, int)>("kavsbThresh1")) {
            std::vector<float> v = signal(37, 2);
            thresh(v.data(), (int)v.size(), 0.25f, 0);
            print(section, "kavsbThresh1", v.data(), v.size());
        }
        if (auto* sqrt = find<void(float*, int)>("kavsbSqrt1")) {
            std::vector<float> v = positive(101, 3);
            sqrt(v.data() + 1, 99);  // an address off the 16-byte grid too
            print(section, "kavsbSqrt1", v.data(), v.size());
        }
        if (auto* mpy = find<void(float, float*, int)>("kavsbMpy1")) {
            std::vector<float> v = signal(37, 4);
            mpy(1.0f / 3.0f, v.data(), (int)v.size());
            print(section, "kavsbMpy1", v.data(), v.size());
        }
        if (auto* ln = find<void(const float*, float*, int)>("kavsbLn2")) {
            std::vector<float> src = positive(101, 5), dst(src.size());
            ln(src.data(), dst.data(), (int)src.size());
            print(section, "kavsbLn2", dst.data(), dst.size());
            // Special patterns in both paths (39 = 9 groups and 3 scalar
            // elements), in place and off the 16-byte grid.
            const uint32_t special[] = {0x00000000u, 0x80000000u, 0xBF800000u, 0x7F800000u, 0xFF800000u,
                                        0x7FC12345u, 0xFFC12345u, 0x7F812345u, 0x00000001u, 0x007FFFFFu,
                                        0x3F800000u, 0x40000000u, 0x3F3504F2u};
            std::vector<float> mixed = signal(40, 11);
            for (size_t i = 0; i < mixed.size(); i += 3) std::memcpy(&mixed[i], &special[i % 13], sizeof(float));
            ln(mixed.data() + 1, mixed.data() + 1, 39);
            print(section, "kavsbLn2.special", mixed.data(), mixed.size());
        }
        if (auto* toPolar = find<void(const KavCplxFloat*, float*, float*, int)>("kavcbCartToPolar")) {
            std::vector<float> src = signal(2 * 53, 6), mag(53), phase(53);
            toPolar((const KavCplxFloat*)src.data(), mag.data(), phase.data(), 53);
            print(section, "kavcbCartToPolar.mag", mag.data(), mag.size());
            print(section, "kavcbCartToPolar.phase", phase.data(), phase.size());
            // The real-axis cases and the extended exponent range.
            const float cases[] = {-2.0f, 0.0f, 5.0f, -0.0f, -0.0f, -0.0f, NAN, 1.0f, 1.0f, NAN, -3.0f, NAN,
                                   1e30f, 1e30f, 1e-44f, 3e-45f, -1.0f, -1e-30f, INFINITY, -INFINITY};
            const int count = (int)(sizeof cases / sizeof cases[0] / 2);
            toPolar((const KavCplxFloat*)cases, mag.data(), phase.data(), count);
            print(section, "kavcbCartToPolar.cases.mag", mag.data(), (size_t)count);
            print(section, "kavcbCartToPolar.cases.phase", phase.data(), (size_t)count);
        }
        if (auto* toCart = find<void(const float*, const float*, KavCplxFloat*, int)>("kavcbPolarToCart")) {
            std::vector<float> mag = positive(53, 7), phase = signal(53, 8), dst(2 * 53);
            for (float& p : phase) p *= 3.0f;
            toCart(mag.data(), phase.data(), (KavCplxFloat*)dst.data(), 53);
            print(section, "kavcbPolarToCart", dst.data(), dst.size());
            // Phases from 2^63 up, which the library reduces itself, and the
            // largest one below, which the instructions reduce.
            for (float& p : phase) p *= 0x1p125f;
            phase[0] = 0x1p63f;
            phase[1] = 0x1.fffffep62f;
            toCart(mag.data(), phase.data(), (KavCplxFloat*)dst.data(), 53);
            print(section, "kavcbPolarToCart.large", dst.data(), dst.size());
        }
        runIir(section);
        runFir(section);
        runIirObjects(section);
        runFft(section);
        runSampling(section);
    }

    void printAbsent() const {
        for (const std::string& name : absent_) std::printf("absent %s\n", name.c_str());
    }

private:
    // Single-rate in two blocks (the start, the SSE groups and the x87 tail
    // of each), then the decimating and the general multi-rate kernels, each
    // from a loaded history.
    void runFir(const std::string& section) {
        auto* init = find<void(float*, int, KavFirTapState*)>("kavsFirlInit");
        auto* initDelay = find<void(KavFirTapState*, float*, KavFirDlyState*)>("kavsFirlInitDlyl");
        auto* setDelay = find<void(KavFirTapState*, float*, KavFirDlyState*)>("kavsFirlSetDlyl");
        auto* filter = find<void(KavFirTapState*, KavFirDlyState*, const float*, float*, int)>("kavsbFirl");
        if (!init || !initDelay || !setDelay || !filter) return;
        struct Case {
            const char* what;
            int tapsLen, up, upPhase, down, downPhase;
            int firstLen, secondLen;  // samples (single-rate) or cycles
        } cases[] = {{"kavsbFirl.single13", 13, 1, 0, 1, 0, 102, 155},
                     {"kavsbFirl.decimate3", 17, 1, 0, 3, 2, 20, 61},
                     {"kavsbFirl.up3down2", 10, 3, 1, 2, 1, 31, 50}};
        for (const Case& c : cases) {
            std::vector<float> taps = signal((size_t)c.tapsLen, 20 + (uint32_t)c.tapsLen);
            KavFirTapState tapState;
            KavFirDlyState delayState;
            init(taps.data(), c.tapsLen, &tapState);
            const bool multiRate = c.up != 1 || c.down != 1;
            tapState.multiRate = multiRate ? 1 : 0;
            tapState.upFactor = c.up;
            tapState.upPhase = c.upPhase;
            tapState.downFactor = c.down;
            tapState.downPhase = c.downPhase;
            std::vector<float> delay((size_t)c.tapsLen), history = signal((size_t)c.tapsLen, 21);
            initDelay(&tapState, delay.data(), &delayState);
            setDelay(&tapState, history.data(), &delayState);
            const std::vector<float> in = signal((size_t)(c.firstLen + c.secondLen) * c.down, 22);
            std::vector<float> out((size_t)(c.firstLen + c.secondLen) * c.up);
            filter(&tapState, &delayState, in.data(), out.data(), c.firstLen);
            filter(&tapState, &delayState, in.data() + c.firstLen * c.down, out.data() + c.firstLen * c.up,
                   c.secondLen);
            print(section, c.what, out.data(), out.size());
            print(section, (std::string(c.what) + ".line").c_str(), delay.data(), (size_t)delayState.dlylLen);
        }
    }

    void runIir(const std::string& section) {
        auto* init = find<void(int, float*, int, KavIirTapState*)>("kavsIirlInit");
        auto* initBq = find<void(int, float*, int, KavIirTapState*)>("kavsIirlInitBq");
        auto* initDelay = find<void(KavIirTapState*, float*, KavIirDlyState*)>("kavsIirlInitDlyl");
        auto* filter = find<void(KavIirTapState*, KavIirDlyState*, const float*, float*, int)>("kavsbIirl");
        if (!init || !initBq || !initDelay || !filter) return;
        const std::vector<float> in = signal(257, 9);
        // Stable filters, taps b0..bN, a0..aN (a0 not 1): an order-4 direct
        // form with pole pairs at radius 0.9 (angle pi/4) and 0.8 (pi/2), and
        // a cascade of two biquads (b0 b1 b2 a0 a1 a2 each). iirType 0
        // normalises the caller's array in place.
        std::vector<float> direct = {0.02f, 0.08f, 0.12f, 0.08f, 0.02f,
                                     2.0f, -2.5456f, 2.9f, -1.629184f, 1.0368f};
        std::vector<float> quads = {0.3f, 0.2f, 0.1f, 1.0f, -1.2f, 0.5f, 0.5f, -0.4f, 0.25f, 2.0f, 0.6f, 0.3f};
        struct Case {
            const char* what;
            std::vector<float>* taps;
            int count;
            bool biquads;
        } cases[] = {{"kavsbIirl.direct4", &direct, 4, false}, {"kavsbIirl.biquads2", &quads, 2, true}};
        for (const Case& c : cases) {
            std::vector<float> taps = *c.taps;
            KavIirTapState tapState;
            KavIirDlyState delayState;
            (c.biquads ? initBq : init)(0, taps.data(), c.count, &tapState);
            std::vector<float> delay(16, 0.0f), out(in.size());
            initDelay(&tapState, delay.data(), &delayState);
            filter(&tapState, &delayState, in.data(), out.data(), (int)in.size());
            print(section, c.what, out.data(), out.size());
        }
    }

    // The filter objects on the same inputs: real and complex objects of a
    // direct form of order 5 and of three biquads, on the kernel paths.
    void runIirObjects(const std::string& section) {
        auto* init = find<void(int, const float*, int, KavIirState*)>("kavsIirInit");
        auto* complexInit = find<void(int, const float*, int, KavIirState*)>("kavcsIirInit");
        auto* initBq = find<void(int, const float*, int, KavIirState*)>("kavsIirInitBq");
        auto* complexInitBq = find<void(int, const float*, int, KavIirState*)>("kavcsIirInitBq");
        auto* filter = find<void(KavIirState*, const float*, float*, int)>("kavsbIir");
        auto* complexFilter = find<void(KavIirState*, const KavCplxFloat*, KavCplxFloat*, int)>("kavcsbIir");
        auto* release = find<void(KavIirState*)>("kavIirFree");
        if (!init || !complexInit || !initBq || !complexInitBq || !filter || !complexFilter || !release) return;
        const std::vector<float> direct = {0.05f, 0.1f, 0.15f, 0.15f, 0.1f, 0.05f,
                                           2.0f, -1.0f, 0.9f, -0.3f, 0.12f, -0.02f};
        const std::vector<float> quads = {0.3f, 0.2f, 0.1f, 1.0f, -1.2f, 0.5f, 0.5f, -0.4f, 0.25f,
                                          2.0f, 0.6f, 0.3f, 1.0f, 0.0f, -1.0f, 1.5f, 0.3f, 0.6f};
        const std::vector<float> in = signal(2 * 257, 11);
        struct Case {
            const char* what;
            decltype(init) make;
            const std::vector<float>* taps;
            int count;
            bool complex;
        } cases[] = {{"kavsbIir.direct5", init, &direct, 5, false},
                     {"kavcsbIir.direct5", complexInit, &direct, 5, true},
                     {"kavsbIir.biquads3", initBq, &quads, 3, false},
                     {"kavcsbIir.biquads3", complexInitBq, &quads, 3, true}};
        for (const Case& c : cases) {
            KavIirState state = {};
            c.make(0, c.taps->data(), c.count, &state);
            std::vector<float> out(in.size());
            // Two calls, cut where no path's step ends early.
            if (c.complex) {
                complexFilter(&state, (const KavCplxFloat*)in.data(), (KavCplxFloat*)out.data(), 100);
                complexFilter(&state, (const KavCplxFloat*)in.data() + 100, (KavCplxFloat*)out.data() + 100, 157);
            } else {
                filter(&state, in.data(), out.data(), 200);
                filter(&state, in.data() + 200, out.data() + 200, (int)in.size() - 200);
            }
            release(&state);
            print(section, c.what, out.data(), out.size());
        }
    }

    void runFft(const std::string& section) {
        auto* realFft = find<void(float*, int, int)>("kavsRealFft");
        auto* ccsFft = find<void(float*, int, int)>("kavsCcsFft");
        if (!realFft || !ccsFft) return;
        // 14: one chunk of radix-2 passes; 17: chunks and the passes above them.
        for (int order : {3, 10, 14, 17}) {
            // Tables built afresh under this section's precision.
            realFft(nullptr, order, KAV_FFT_RELEASE);
            const size_t n = (size_t)1 << order;
            std::vector<float> v = signal(n + 2, 10 + (uint32_t)order);
            realFft(v.data(), order, KAV_FFT_FORWARD);
            print(section, ("kavsRealFft." + std::to_string(order)).c_str(), v.data(), v.size());
            ccsFft(v.data(), order, KAV_FFT_INVERSE);
            print(section, ("kavsCcsFft." + std::to_string(order)).c_str(), v.data(), n);
            realFft(nullptr, order, KAV_FFT_RELEASE);
        }
    }

    // Every kernel path (factors 2, 3, 4, a general one and the factor-1
    // copy), a source off the 16-byte grid, in place, and the counts and
    // phases in the label. The source holds a quiet NaN with a payload and
    // -0.0 (no signalling NaN: print's float reads could quieten it).
    void runSampling(const std::string& section) {
        using Sampler = void(const float*, int, float*, int*, int, int*);
        auto* up = find<Sampler>("kavsUpSample");
        auto* down = find<Sampler>("kavsDownSample");
        if (!up || !down) return;
        std::vector<float> src = signal(67, 20);
        const uint32_t quietPayload = 0x7FC12345u, negativeZero = 0x80000000u;
        std::memcpy(&src[5], &quietPayload, sizeof(float));
        std::memcpy(&src[10], &negativeZero, sizeof(float));
        const int length = 65;  // from src[1]
        for (int factor : {1, 2, 3, 4, 7}) {
            const int phase = factor / 2;
            std::vector<float> dst((size_t)length * factor);
            int upLen = 0, upPhase = phase;
            up(src.data() + 1, length, dst.data(), &upLen, factor, &upPhase);
            std::string label = "kavsUpSample." + std::to_string(factor) + "." + std::to_string(phase) +
                                " len=" + std::to_string(upLen) + " phase=" + std::to_string(upPhase);
            print(section, label.c_str(), dst.data(), dst.size());

            std::vector<float> work(src.begin() + 1, src.begin() + 1 + length);
            int downLen = 0, downPhase = phase;
            down(work.data(), length, work.data(), &downLen, factor, &downPhase);  // in place
            label = "kavsDownSample." + std::to_string(factor) + "." + std::to_string(phase) +
                    " len=" + std::to_string(downLen) + " phase=" + std::to_string(downPhase);
            print(section, label.c_str(), work.data(), (size_t)downLen);
        }
    }

    const SharedLibrary& library_;
    std::vector<std::string> absent_;
};

}  // namespace

int main() {
    SharedLibrary library;
    if (!library.loaded()) {
        std::fprintf(stderr, "%s\n", library.error().c_str());
        return 2;
    }
    // The one line that may differ: the platform's own start-up word.
    std::printf("start-cw=%04x\n", readX87ControlWord());
    Digest digest(library);
    forEachX87Precision([&](uint16_t word) {
        char section[32];
        std::snprintf(section, sizeof section, "cw=%04x", word);
        digest.run(section);
    });
    digest.printAbsent();
    return 0;
}
