#!/usr/bin/env python3
"""Median times and ratios of kav_bench_real_fft, as a Markdown table.

    ./build/bench/kav_bench_real_fft --benchmark_repetitions=9 \
        --benchmark_enable_random_interleaving=true --benchmark_min_time=0.05 \
        --benchmark_report_aggregates_only=true \
        --benchmark_out=real_fft.json --benchmark_out_format=json
    python3 bench/real_fft_table.py real_fft.json

Every case of one run is read from the same file, so every ratio compares
medians measured side by side. Ratios above 1 mean kav is slower, except the
KissFFT columns, which give how many times faster kav is.
"""
import json
import sys


def medians(path):
    with open(path) as f:
        report = json.load(f)
    table = {}
    for entry in report["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        name, order = entry["run_name"].split("/")
        table[(name, int(order))] = entry["real_time"]
    return table


def ratio(table, numerator, denominator, order):
    top, bottom = table.get((numerator, order)), table.get((denominator, order))
    return f"{top / bottom:.2f}" if top and bottom else "-"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    table = medians(sys.argv[1])
    orders = sorted({order for (_, order) in table})
    columns = ["n", "copy ns"]
    for way in ("fwd", "inv"):
        columns += [f"kav {way} ns", f"FFTW in ns", f"{way}/FFTW in", f"{way}/FFTW out", f"Kiss/kav {way}",
                    f"{way} +4/aligned"]
    print("| " + " | ".join(columns) + " |")
    print("|" + "---|" * len(columns))
    for order in orders:
        row = [f"2^{order}", f"{table.get(('BM_copy', order), 0):.0f}"]
        for kav, fftw, kiss in (("BM_kavForward", "BM_fftwForward", "BM_kissForward"),
                                ("BM_kavInverse", "BM_fftwInverse", "BM_kissInverse")):
            row += [f"{table.get((kav, order), 0):.0f}", f"{table.get((fftw + 'InPlace', order), 0):.0f}",
                    ratio(table, kav, fftw + "InPlace", order), ratio(table, kav, fftw + "OutOfPlace", order),
                    ratio(table, kiss, kav, order), ratio(table, kav + "Offset4", kav, order)]
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
