#!/usr/bin/env python3
"""Median times and ratios of kav_bench_fft_kernel, as Markdown tables.

    ./build/bench/kav_bench_fft_kernel --benchmark_filter='BM_kav(Forward|Inverse|ForwardX87)/|BM_fftw' \\
        --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \\
        --benchmark_min_time=0.05 --benchmark_report_aggregates_only=true \\
        --benchmark_out=fft_kernel.json --benchmark_out_format=json
    python3 bench/fft_kernel_table.py fft_kernel.json [more runs .json ...]

The complex transform (bit reversal and core) against FFTW's complex
transform of the same length, one table per direction, under x87 control
word 0x027F (pc53) and 0x037F (pc64). pc64 x87 forces the radix-2 passes
to the x87 unit: the SSE2 passes' baseline at 64 bits. Ratios above 1 mean
kav is slower; every ratio compares medians of one run.
"""
from bench_table import by_order, cell, load_runs, print_table, ratio, report_paths


def main():
    runs = [by_order(times) for times, _ in load_runs(report_paths(__doc__))]
    orders = sorted({order for table in runs for (_, order) in table})
    for way, kav, fftw in (("forward", "BM_kavForward", "BM_fftwForward"),
                           ("inverse", "BM_kavInverse", "BM_fftwInverse")):
        pc53, pc64, x87 = kav + "/pc53", kav + "/pc64", kav + "X87/pc64"
        rows = []
        for order in orders:
            def of(name):
                return [t.get((name, order)) for t in runs]

            def over(top, bottom):
                return [ratio(t.get((top, order)), t.get((bottom, order))) for t in runs]

            rows.append([f"2^{order}", cell(of(pc53), 0), cell(of(pc64), 0), cell(of(fftw), 0),
                         cell(over(pc53, fftw), 2), cell(over(pc64, fftw), 2), cell(over(x87, fftw), 2),
                         cell(over(pc64, x87), 2)])
        print(f"\n{way}\n")
        print_table(["N", "pc53 ns", "pc64 ns", "FFTW ns", "pc53/FFTW", "pc64/FFTW", "pc64 x87/FFTW",
                     "pc64/pc64 x87"], rows)


if __name__ == "__main__":
    main()
