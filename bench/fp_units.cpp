// Throughput of the SSE units the FFT kernel's instructions share, and the
// core clock, for lower bounds on the transforms' time. Each case runs one
// instruction mix in an inline-assembly loop (so the compiler neither
// removes nor reschedules it) and reports items = instructions: items per
// second over the clock gives instructions per cycle.
//
//   ninja -C build kav_bench_fp_units
//   taskset -c 12 build/bench/kav_bench_fp_units --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true  (one command line)
//
// BM_clock is a chain of dependent integer adds, one cycle each on every x86
// core: its items per second are the clock. BM_addpsLatency is a dependent
// addps chain (cycles per add = clock / rate). The other cases keep twelve
// independent chains in flight, more than latency times pipes, so that only
// the number of pipes limits them.
#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr int64_t repeats = 1000;  // loop trips per benchmark iteration

#define KAV_TIMES2(x) x x
#define KAV_TIMES4(x) x x x x
#define KAV_TIMES12(x) KAV_TIMES4(x) KAV_TIMES4(x) KAV_TIMES4(x)

void count(benchmark::State& state, int64_t perTrip) {
    state.SetItemsProcessed(state.iterations() * repeats * perTrip);
}

void BM_clock(benchmark::State& state) {
    for (auto _ : state) {
        uint64_t v = 0;
        for (int64_t i = 0; i < repeats; ++i) asm volatile(KAV_TIMES12("add $1, %0\n\t")
                                                           : "+r"(v));
        benchmark::DoNotOptimize(v);
    }
    count(state, 12);
}

// Twelve vector registers xmm4..xmm15 (x86-64 only), each its own chain.
// One line per three registers: clang-format would join the continued lines.
// clang-format off
#define KAV_TWELVE(op) \
    op " %%xmm0, %%xmm4\n\t" op " %%xmm0, %%xmm5\n\t" op " %%xmm0, %%xmm6\n\t" \
    op " %%xmm0, %%xmm7\n\t" op " %%xmm0, %%xmm8\n\t" op " %%xmm0, %%xmm9\n\t" \
    op " %%xmm0, %%xmm10\n\t" op " %%xmm0, %%xmm11\n\t" op " %%xmm0, %%xmm12\n\t" \
    op " %%xmm0, %%xmm13\n\t" op " %%xmm0, %%xmm14\n\t" op " %%xmm0, %%xmm15\n\t"
// clang-format on
#define KAV_CLOBBERS \
    "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"

#if defined(__x86_64__)
// xmm0 = 1.0f in every lane: sums stay finite and normal, products stay 1.
void zeroChains() {
    asm volatile(
        "pcmpeqd %%xmm0, %%xmm0\n\tpslld $25, %%xmm0\n\tpsrld $2, %%xmm0\n\t"  // 0x3F800000
        "movaps %%xmm0, %%xmm4\n\tmovaps %%xmm0, %%xmm5\n\tmovaps %%xmm0, %%xmm6\n\tmovaps %%xmm0, %%xmm7\n\t"
        "movaps %%xmm0, %%xmm8\n\tmovaps %%xmm0, %%xmm9\n\tmovaps %%xmm0, %%xmm10\n\tmovaps %%xmm0, %%xmm11\n\t"
        "movaps %%xmm0, %%xmm12\n\tmovaps %%xmm0, %%xmm13\n\tmovaps %%xmm0, %%xmm14\n\tmovaps %%xmm0, %%xmm15\n\t" ::
            : "xmm0", KAV_CLOBBERS);
}

void BM_addpsLatency(benchmark::State& state) {
    zeroChains();
    for (auto _ : state)
        for (int64_t i = 0; i < repeats; ++i)
            asm volatile(KAV_TIMES12("addps %%xmm0, %%xmm4\n\t")::
                             : "xmm4");
    count(state, 12);
}

// One instruction kind, twelve chains.
#define KAV_THROUGHPUT(name, op)                                                    \
    void BM_##name(benchmark::State& state) {                                       \
        zeroChains();                                                               \
        for (auto _ : state)                                                        \
            for (int64_t i = 0; i < repeats; ++i) asm volatile(KAV_TWELVE(op)::     \
                                                                   : KAV_CLOBBERS); \
        count(state, 12);                                                           \
    }
KAV_THROUGHPUT(addps, "addps")
KAV_THROUGHPUT(mulps, "mulps")
KAV_THROUGHPUT(shufps, "shufps $0x4e,")
KAV_THROUGHPUT(unpcklps, "unpcklps")
KAV_THROUGHPUT(unpckhps, "unpckhps")
KAV_THROUGHPUT(movlhps, "movlhps")
KAV_THROUGHPUT(movhlps, "movhlps")

// The double-precision kinds of the radix-2 passes, from xmm0 = 1.0 in both
// lanes (chains of 1.0: products stay 1, conversions stay normal).
void oneDoubleChains() {
    asm volatile(
        "pcmpeqd %%xmm0, %%xmm0\n\tpsllq $54, %%xmm0\n\tpsrlq $2, %%xmm0\n\t"  // 0x3FF0000000000000
        "movaps %%xmm0, %%xmm4\n\tmovaps %%xmm0, %%xmm5\n\tmovaps %%xmm0, %%xmm6\n\tmovaps %%xmm0, %%xmm7\n\t"
        "movaps %%xmm0, %%xmm8\n\tmovaps %%xmm0, %%xmm9\n\tmovaps %%xmm0, %%xmm10\n\tmovaps %%xmm0, %%xmm11\n\t"
        "movaps %%xmm0, %%xmm12\n\tmovaps %%xmm0, %%xmm13\n\tmovaps %%xmm0, %%xmm14\n\tmovaps %%xmm0, %%xmm15\n\t" ::
            : "xmm0", KAV_CLOBBERS);
}
#define KAV_DOUBLE_MIX(name, ops, perTrip)                                          \
    void BM_##name(benchmark::State& state) {                                       \
        oneDoubleChains();                                                          \
        for (auto _ : state)                                                        \
            for (int64_t i = 0; i < repeats; ++i) asm volatile(ops::                \
                                                                   : KAV_CLOBBERS); \
        count(state, perTrip);                                                      \
    }
KAV_DOUBLE_MIX(addpd, KAV_TWELVE("addpd"), 12)
KAV_DOUBLE_MIX(mulpd, KAV_TWELVE("mulpd"), 12)
KAV_DOUBLE_MIX(cvtps2pd, KAV_TWELVE("cvtps2pd"), 12)
KAV_DOUBLE_MIX(cvtpd2ps, KAV_TWELVE("cvtpd2ps"), 12)
KAV_DOUBLE_MIX(cvtBothWays, KAV_TWELVE("cvtps2pd") KAV_TWELVE("cvtpd2ps"), 24)
KAV_DOUBLE_MIX(cvtps2pdAddpd, KAV_TWELVE("cvtps2pd") KAV_TWELVE("addpd"), 24)
KAV_DOUBLE_MIX(cvtps2pdMulpd, KAV_TWELVE("cvtps2pd") KAV_TWELVE("mulpd"), 24)
KAV_DOUBLE_MIX(addpdMulpd, KAV_TWELVE("addpd") KAV_TWELVE("mulpd"), 24)
// Six radix-2 butterflies of the exact passes in kinds: each 4 conversions
// (2 each way), 2 multiplies, 3 adds and 1 shuffle.
KAV_DOUBLE_MIX(passesMix,
               KAV_TWELVE("cvtps2pd") KAV_TWELVE("cvtpd2ps") KAV_TWELVE("mulpd") KAV_TWELVE("addpd")
                   KAV_TIMES2("addpd %%xmm0, %%xmm4\n\taddpd %%xmm0, %%xmm5\n\taddpd %%xmm0, %%xmm6\n\t"
                              "movlhps %%xmm0, %%xmm7\n\tmovlhps %%xmm0, %%xmm8\n\tmovlhps %%xmm0, %%xmm9\n\t"),
               60)

// Mixes: twelve chains each of addps and of the other kind, interleaved.
#define KAV_MIX(name, opA, opB)                                                                  \
    void BM_##name(benchmark::State& state) {                                                    \
        zeroChains();                                                                            \
        for (auto _ : state)                                                                     \
            for (int64_t i = 0; i < repeats; ++i) asm volatile(KAV_TWELVE(opA) KAV_TWELVE(opB):: \
                                                                   : KAV_CLOBBERS);              \
        count(state, 24);                                                                        \
    }
KAV_MIX(addpsMulps, "addps", "mulps")
KAV_MIX(addpsShufps, "addps", "shufps $0x4e,")
KAV_MIX(mulpsShufps, "mulps", "shufps $0x4e,")
KAV_MIX(addpsUnpcklps, "addps", "unpcklps")

// Register copies beside twelve addps chains: copies that the renamer
// eliminates take no pipe, and the pair runs at the adds' rate or faster.
void BM_addpsMovaps(benchmark::State& state) {
    zeroChains();
    for (auto _ : state)
        for (int64_t i = 0; i < repeats; ++i)
            asm volatile(KAV_TWELVE("addps") KAV_TIMES4(
                             "movaps %%xmm0, %%xmm1\n\tmovaps %%xmm0, %%xmm2\n\tmovaps %%xmm0, %%xmm3\n\t")::
                             : "xmm1", "xmm2", "xmm3", KAV_CLOBBERS);
    count(state, 24);
}
void BM_movaps(benchmark::State& state) {
    zeroChains();
    for (auto _ : state)
        for (int64_t i = 0; i < repeats; ++i)
            asm volatile(KAV_TIMES4("movaps %%xmm4, %%xmm1\n\tmovaps %%xmm5, %%xmm2\n\tmovaps %%xmm6, %%xmm3\n\t")::
                             : "xmm1", "xmm2", "xmm3");
    count(state, 12);
}
KAV_MIX(addpsMovlhps, "addps", "movlhps")
KAV_MIX(mulpsUnpcklps, "mulps", "unpcklps")

// The four kinds a radix-4 stage issues, six chains of each (addps, mulps
// and shufps on xmm4..15 in turns, copies into xmm1..3): whether the vector
// instructions share one limit per cycle beside the pipes of each kind.
void BM_fourKinds(benchmark::State& state) {
    zeroChains();
    for (auto _ : state)
        for (int64_t i = 0; i < repeats; ++i)
            asm volatile(
                KAV_TIMES2("addps %%xmm0, %%xmm4\n\tmulps %%xmm0, %%xmm5\n\tshufps $0x4e, %%xmm0, %%xmm6\n\t"
                           "movaps %%xmm0, %%xmm1\n\taddps %%xmm0, %%xmm7\n\tmulps %%xmm0, %%xmm8\n\t"
                           "shufps $0x4e, %%xmm0, %%xmm9\n\tmovaps %%xmm0, %%xmm2\n\taddps %%xmm0, %%xmm10\n\t"
                           "mulps %%xmm0, %%xmm11\n\tshufps $0x4e, %%xmm0, %%xmm12\n\tmovaps %%xmm0, %%xmm3\n\t")::
                    : "xmm1", "xmm2", "xmm3", KAV_CLOBBERS);
    count(state, 24);
}

// Aligned 16-byte loads and stores within one L1-resident block: twelve of
// one kind, or six loads and six stores to other lines.
#define KAV_MEMORY(name, ops, ...)                    \
    void BM_##name(benchmark::State& state) {         \
        alignas(64) float block[64] = {};             \
        for (auto _ : state)                          \
            for (int64_t i = 0; i < repeats; ++i)     \
                asm volatile(ops                      \
                             :                        \
                             : "r"(block)             \
                             : __VA_ARGS__ "memory"); \
        count(state, 12);                             \
    }
KAV_MEMORY(loads, KAV_TIMES4("movaps (%0), %%xmm4\n\tmovaps 16(%0), %%xmm5\n\tmovaps 32(%0), %%xmm6\n\t"),
           "xmm4", "xmm5", "xmm6", )
KAV_MEMORY(stores, KAV_TIMES4("movaps %%xmm4, (%0)\n\tmovaps %%xmm5, 16(%0)\n\tmovaps %%xmm6, 32(%0)\n\t"))
KAV_MEMORY(loadsStores,
           KAV_TIMES2("movaps (%0), %%xmm4\n\tmovaps 16(%0), %%xmm5\n\tmovaps 32(%0), %%xmm6\n\t"
                      "movaps %%xmm7, 128(%0)\n\tmovaps %%xmm8, 144(%0)\n\tmovaps %%xmm9, 160(%0)\n\t"),
           "xmm4", "xmm5", "xmm6", )

BENCHMARK(BM_loadsStores);
BENCHMARK(BM_addpsLatency);
BENCHMARK(BM_addps);
BENCHMARK(BM_mulps);
BENCHMARK(BM_shufps);
BENCHMARK(BM_unpcklps);
BENCHMARK(BM_unpckhps);
BENCHMARK(BM_movlhps);
BENCHMARK(BM_movhlps);
BENCHMARK(BM_addpsMulps);
BENCHMARK(BM_fourKinds);
BENCHMARK(BM_movaps);
BENCHMARK(BM_addpsMovaps);
BENCHMARK(BM_addpsUnpcklps);
BENCHMARK(BM_addpsMovlhps);
BENCHMARK(BM_mulpsUnpcklps);
BENCHMARK(BM_addpsShufps);
BENCHMARK(BM_mulpsShufps);
BENCHMARK(BM_loads);
BENCHMARK(BM_addpd);
BENCHMARK(BM_mulpd);
BENCHMARK(BM_cvtps2pd);
BENCHMARK(BM_cvtpd2ps);
BENCHMARK(BM_cvtBothWays);
BENCHMARK(BM_cvtps2pdAddpd);
BENCHMARK(BM_cvtps2pdMulpd);
BENCHMARK(BM_addpdMulpd);
BENCHMARK(BM_passesMix);
BENCHMARK(BM_stores);
#endif

BENCHMARK(BM_clock);

}  // namespace

BENCHMARK_MAIN();
