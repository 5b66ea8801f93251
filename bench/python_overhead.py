"""Per-call cost of the Python binding against the C calls it makes.

For blocks of 64 and 4096 samples: kav.IirFilter.process (4 biquads) beside
scipy.signal.sosfilt on the same data (with zi, the streaming equivalent,
and without), and kav.rfft beside numpy.fft.rfft and scipy.fft.rfft. The C
times come from a small C program compiled here against the same
libkav.so: kavsbIir on the same filter object and sizes, and kavsRealFft on
a copy of the block (the copy timed alone too, since the binding makes one
for its new array). Each round times the C program and then the Python
calls (the median over repetitions of the mean time of one call); the
table gives the medians over five rounds, the overhead the median of the
rounds' differences.

    taskset -c 3 python3 bench/python_overhead.py --build build

needs the build's Python package (build/python) and a C compiler.
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import timeit

import numpy as np

SIZES = (64, 4096)
ROUNDS = 5

C_TIMER = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <kav.h>

static const float sos[] = {SOS_VALUES};
enum { SECTIONS = sizeof sos / sizeof sos[0] / 6 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}
static int compare(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Median over `repeats` of the mean seconds per call of `body`. */
#define MEDIAN(result, loops, body)                                  \
    do {                                                             \
        double times[REPEATS];                                       \
        for (int r = 0; r < REPEATS; ++r) {                          \
            double start = now();                                    \
            for (long i = 0; i < (loops); ++i) { body; }             \
            times[r] = (now() - start) / (loops);                    \
        }                                                            \
        qsort(times, REPEATS, sizeof times[0], compare);             \
        result = times[REPEATS / 2];                                 \
    } while (0)
enum { REPEATS = 15 };

int main(void) {
    static const int sizes[] = {64, 4096};
    unsigned state = 12345;
    for (int s = 0; s < 2; ++s) {
        int n = sizes[s], order = 0;
        while ((1 << order) < n) ++order;
        float* x = malloc(sizeof(float) * (n + 2));
        float* y = malloc(sizeof(float) * (n + 2));
        for (int i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            x[i] = (float)(state >> 8) / 8388608.0f - 1.0f;
        }
        long loops = n == 64 ? 200000 : 4000;
        KavIirState filter;
        memset(&filter, 0, sizeof filter);
        kavsIirInitBq(KAV_IIR_IN_PLACE, sos, SECTIONS, &filter);
        double iir, copy, fft;
        MEDIAN(iir, loops, kavsbIir(&filter, x, y, n));
        kavIirFree(&filter);
        MEDIAN(copy, loops, memcpy(y, x, sizeof(float) * n); __asm__ volatile("" ::"r"(y) : "memory"));
        MEDIAN(fft, loops, memcpy(y, x, sizeof(float) * n); kavsRealFft(y, order, KAV_FFT_FORWARD));
        printf("%d %.6e %.6e %.6e\n", n, iir, copy, fft);
        free(x);
        free(y);
    }
    return 0;
}
"""


def median_per_call(call, loops, repeats=15):
    return statistics.median(t / loops for t in timeit.repeat(call, number=loops, repeat=repeats))


def c_timer(build, sos, folder):
    """Compiles the C timer; returns a function that runs it once."""
    root = pathlib.Path(__file__).resolve().parent.parent
    literal = ", ".join(f"{v!r}f" for v in sos.astype(np.float32).ravel().tolist())
    source = os.path.join(folder, "timer.c")
    program = os.path.join(folder, "timer")
    with open(source, "w") as out:
        out.write(C_TIMER.replace("SOS_VALUES", literal))
    library = os.path.abspath(os.path.join(build, "src"))
    subprocess.run(["cc", "-O2", "-I", str(root / "include"), source, "-L", library, f"-Wl,-rpath,{library}",
                    "-lkav", "-o", program], check=True)

    def run():
        times = {}
        lines = subprocess.run([program], check=True, capture_output=True, text=True).stdout.split("\n")
        for line in filter(None, lines):
            n, iir, copy, fft = line.split()
            times[int(n)] = {"iir": float(iir), "copy": float(copy), "fft": float(fft) - float(copy)}
        return times

    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import scipy.fft
    import scipy.signal

    import kav

    sos = scipy.signal.butter(8, 0.1, output="sos")
    rng = np.random.default_rng(1)
    us = 1e6
    blocks = {n: rng.uniform(-1, 1, n).astype(np.float32) for n in SIZES}
    zi = np.zeros((sos.shape[0], 2))
    filters = {n: kav.IirFilter.from_sos(sos) for n in SIZES}
    cases = {
        "kav_iir": lambda x, f: f.process(x),
        "sosfilt_zi": lambda x, f: scipy.signal.sosfilt(sos, x, zi=zi),
        "sosfilt": lambda x, f: scipy.signal.sosfilt(sos, x),
        "kav_fft": lambda x, f: kav.rfft(x),
        "numpy_fft": lambda x, f: np.fft.rfft(x),
        "scipy_fft": lambda x, f: scipy.fft.rfft(x),
    }
    # Rounds of the C timer and the Python cases in turn, so that both see
    # the same machine load; each figure is the median over the rounds.
    rounds = []
    with tempfile.TemporaryDirectory() as folder:
        run_c = c_timer(args.build, sos, folder)
        for _ in range(ROUNDS):
            c = run_c()
            figures = {}
            for n in SIZES:
                loops = 20000 if n == 64 else 1000
                x, f = blocks[n], filters[n]
                figures[n] = {name: median_per_call(lambda: case(x, f), loops) for name, case in cases.items()}
                figures[n].update({"c_" + key: value for key, value in c[n].items()})
            rounds.append(figures)

    def median(n, name):
        return statistics.median(r[n][name] for r in rounds)

    def overhead(n, python, c_name):
        return statistics.median(r[n][python] - r[n][c_name] for r in rounds)

    rows = []
    for n in SIZES:
        rows.append((n, "IirFilter.process (4 biquads)", median(n, "kav_iir"), median(n, "c_iir"),
                     overhead(n, "kav_iir", "c_iir"),
                     [("sosfilt, zi", median(n, "sosfilt_zi")), ("sosfilt", median(n, "sosfilt"))]))
        rows.append((n, "rfft", median(n, "kav_fft"), median(n, "c_fft"), overhead(n, "kav_fft", "c_fft"),
                     [("numpy.fft.rfft", median(n, "numpy_fft")), ("scipy.fft.rfft", median(n, "scipy_fft"))]))
    c = {n: {"copy": median(n, "c_copy")} for n in SIZES}
    print("| n | operation | kav (Python) | C call | overhead | other | other / kav |")
    print("|---|---|---|---|---|---|---|")
    for n, name, t_kav, t_c, t_over, others in rows:
        for k, (other, t_other) in enumerate(others):
            head = f"| {n} | {name} | {t_kav * us:.2f} us | {t_c * us:.2f} us | {t_over * us:.2f} us" if k == 0 \
                else "| | | | |"
            print(f"{head} | {other} {t_other * us:.2f} us | {t_other / t_kav:.2f} |")
    print(f"\nC memcpy of the block (made by kav.rfft for its new array): "
          + ", ".join(f"n={n}: {c[n]['copy'] * us:.3f} us" for n in SIZES))


if __name__ == "__main__":
    main()
