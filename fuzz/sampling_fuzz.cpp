// Up- and down-sampling: lengths, factors, phases (also invalid), null
// pointers, in-place calls and block cuts from the input. Every sample is
// checked bit for bit against the definition; a refused call must leave the
// destination, the count and the phase untouched.
#include <vector>

#include "fuzz_support.h"
#include "kav.h"

namespace {

constexpr int largestFactor = 9;
constexpr int largestBlock = 200;

struct Call {
    bool up;
    int srcLen, factor, phase;
    bool nullSrc, nullDst, nullDstLen, nullPhase;
};

bool valid(const Call& c) {
    return c.srcLen > 0 && !c.nullSrc && !c.nullDst && !c.nullDstLen && !c.nullPhase && c.factor > 0 && c.phase >= 0 &&
           c.phase < c.factor && (!c.up || (long long)c.srcLen * c.factor <= 0x7FFFFFFF);
}

size_t keptCount(int srcLen, int factor, int phase) {
    return phase >= srcLen ? 0 : (size_t)((srcLen - phase + factor - 1) / factor);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installRecordingErrors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Call c;
    c.up = input.ConsumeBool();
    const bool probeChecks = input.ConsumeIntegralInRange<int>(0, 7) == 0;
    if (probeChecks) {
        // One call with arguments that may be refused; nothing large is
        // allocated, since a refused call writes nothing.
        c.srcLen = input.ConsumeIntegralInRange<int>(-1, 4);
        c.factor = input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(-1, 5) : input.ConsumeIntegral<int>();
        c.phase = input.ConsumeIntegralInRange<int>(-2, 6);
        c.nullSrc = input.ConsumeIntegralInRange<int>(0, 5) == 0;
        c.nullDst = input.ConsumeIntegralInRange<int>(0, 5) == 0;
        c.nullDstLen = input.ConsumeIntegralInRange<int>(0, 5) == 0;
        c.nullPhase = input.ConsumeIntegralInRange<int>(0, 5) == 0;
        if (valid(c) && (long long)c.srcLen * c.factor > 64) return 0;  // would need a large destination
        float src[4] = {1, 2, 3, 4};
        ExactFloats dst(64, 0);
        for (size_t i = 0; i < 64; ++i) dst.setBits(i, 0x7FA5A5A5u);
        int dstLen = -7, phase = c.phase;
        clearReports();
        (c.up ? kavsUpSample : kavsDownSample)(c.nullSrc ? nullptr : src, c.srcLen, c.nullDst ? nullptr : dst.data(),
                                               c.nullDstLen ? nullptr : &dstLen, c.factor,
                                               c.nullPhase ? nullptr : &phase);
        KAV_FUZZ_CHECK(reportCount() == (valid(c) ? 0u : 1u), reportCount());
        if (!valid(c)) {
            for (size_t i = 0; i < 64; ++i) KAV_FUZZ_CHECK(dst.bits(i) == 0x7FA5A5A5u, i);
            KAV_FUZZ_CHECK(dstLen == -7 && phase == c.phase, dstLen);
        }
        return 0;
    }

    // A stream cut into blocks, the phase carried from block to block.
    const int factor = input.ConsumeIntegralInRange<int>(1, largestFactor);
    const int firstPhase = input.ConsumeIntegralInRange<int>(0, factor - 1);
    const bool inPlace = input.ConsumeBool();
    const size_t total = input.ConsumeIntegralInRange<size_t>(1, 1000);
    std::vector<uint32_t> stream(total);
    for (uint32_t& bits : stream) bits = drawFloatBits(input);

    std::vector<uint32_t> produced;
    int phase = firstPhase;
    for (size_t done = 0; done < total;) {
        size_t block = input.ConsumeIntegralInRange<size_t>(1, largestBlock);
        if (input.remaining_bytes() == 0) block = total - done;
        block = std::min(block, total - done);
        const size_t outCount = c.up ? block * factor : keptCount((int)block, factor, phase);
        // In place: one array that holds the source and, for up-sampling,
        // room for every output.
        ExactFloats src(inPlace ? std::max(block, outCount) : block, input.ConsumeIntegralInRange<size_t>(0, 3));
        ExactFloats separate(inPlace ? 0 : outCount, input.ConsumeIntegralInRange<size_t>(0, 3));
        for (size_t i = 0; i < block; ++i) src.setBits(i, stream[done + i]);
        float* dst = inPlace ? src.data() : separate.data();
        int dstLen = -7;
        const int phaseBefore = phase;
        clearReports();
        (c.up ? kavsUpSample : kavsDownSample)(src.data(), (int)block, dst, &dstLen, factor, &phase);
        KAV_FUZZ_CHECK(reportCount() == 0, reportCount());
        KAV_FUZZ_CHECK(dstLen == (int)outCount, dstLen);
        const ExactFloats& out = inPlace ? src : separate;
        for (size_t i = 0; i < outCount; ++i) produced.push_back(out.bits(i));
        if (c.up) {
            KAV_FUZZ_CHECK(phase == phaseBefore, phase);
        } else {
            const long next = (long)phaseBefore + (long)outCount * factor - (long)block;
            KAV_FUZZ_CHECK(phase == next && phase >= 0 && phase < factor, phase);
        }
        done += block;
    }
    // Over the whole stream: sample i at output p + i f with zeros between
    // (up), or the samples at positions p, p + f, ... (down), bit for bit.
    if (c.up) {
        KAV_FUZZ_CHECK(produced.size() == total * factor, produced.size());
        for (size_t j = 0; j < produced.size(); ++j) {
            const bool sample = (long)(j % factor) == firstPhase;
            KAV_FUZZ_CHECK(produced[j] == (sample ? stream[j / factor] : 0u), j);
        }
    } else {
        KAV_FUZZ_CHECK(produced.size() == keptCount((int)total, factor, firstPhase), produced.size());
        for (size_t j = 0; j < produced.size(); ++j) KAV_FUZZ_CHECK(produced[j] == stream[firstPhase + j * factor], j);
    }
    return 0;
}
