#!/usr/bin/env python3
"""Median times and ratios of kav_bench_real_fft, as a Markdown table.

    ./build/bench/kav_bench_real_fft --benchmark_repetitions=9 \
        --benchmark_enable_random_interleaving=true --benchmark_min_time=0.05 \
        --benchmark_report_aggregates_only=true \
        --benchmark_out=real_fft.json --benchmark_out_format=json
    python3 bench/real_fft_table.py real_fft.json [more runs .json ...]

One table per direction. The kav cases run under x87 control word 0x027F
(pc53) and 0x037F (pc64). Every ratio compares medians of the same run,
measured side by side; several runs combine as bench_table.py describes.
Ratios above 1 mean kav is slower, except the KissFFT column, which gives
how many times faster kav is, and pc64/pc53, how many times faster the pc53
transform is.
"""
from bench_table import by_order, cell, load_runs, print_table, report_paths


def ratio(table, numerator, denominator, order):
    top, bottom = table.get((numerator, order)), table.get((denominator, order))
    return top / bottom if top and bottom else None


def main():
    runs = [by_order(times) for times, _ in load_runs(report_paths(__doc__))]
    orders = sorted({order for table in runs for (_, order) in table})
    for way, kav, fftw, kiss in (("forward", "BM_kavForward", "BM_fftwForward", "BM_kissForward"),
                                 ("inverse", "BM_kavInverse", "BM_fftwInverse", "BM_kissInverse")):
        pc53, pc64 = kav + "/pc53", kav + "/pc64"
        offset53 = kav + "Offset4/pc53"
        rows = []
        for order in orders:
            rows.append([f"2^{order}",
                         cell([t.get((pc53, order)) for t in runs], 0),
                         cell([t.get((pc64, order)) for t in runs], 0),
                         cell([t.get((fftw + "InPlace", order)) for t in runs], 0),
                         cell([ratio(t, pc53, fftw + "InPlace", order) for t in runs], 2),
                         cell([ratio(t, pc64, fftw + "InPlace", order) for t in runs], 2),
                         cell([ratio(t, pc53, fftw + "OutOfPlace", order) for t in runs], 2),
                         cell([ratio(t, pc64, pc53, order) for t in runs], 2),
                         cell([ratio(t, kiss, pc53, order) for t in runs], 2),
                         cell([ratio(t, offset53, pc53, order) for t in runs], 2)])
        print(f"\n{way}\n")
        print_table(["n", "pc53 ns", "pc64 ns", "FFTW in ns", "pc53/FFTW in", "pc64/FFTW in", "pc53/FFTW out",
                     "pc64/pc53", "Kiss/pc53", "pc53 +4/aligned"], rows)


if __name__ == "__main__":
    main()
