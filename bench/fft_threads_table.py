#!/usr/bin/env python3
"""Table of kav_bench_fft_threads results: for each n and thread count the
median throughput (million samples per second, all threads together) of
kavsRealFft, of the baseline build (when it ran) and of FFTW, each with its
ratio to one thread of itself; then kav's single-thread time against the
baseline's. Ratios are formed within one run; with several runs every cell
is the median over the runs, with the range in brackets.

    python3 bench/fft_threads_table.py run1.json [run2.json ...]
"""
import json
import re
import statistics
import sys

NAME = re.compile(r"^BM_(\w+)Forward/(\d+)/real_time/threads:(\d+)_median$")
LIBRARIES = [("kav", "kav"), ("baseline", "baseline"), ("fftw", "FFTW")]


def medians(path):
    """{(library, order, threads): (items per second, real time ns)}"""
    with open(path) as f:
        data = json.load(f)
    found = {}
    for bench in data["benchmarks"]:
        match = NAME.match(bench["name"])
        if match:
            library, order, threads = match.group(1), int(match.group(2)), int(match.group(3))
            found[(library, order, threads)] = (bench["items_per_second"], bench["real_time"])
    return found


def cell(values, digits):
    if not values:
        return "-"
    middle = statistics.median(values)
    text = f"{middle:.{digits}f}"
    if len(values) > 1:
        text += f" [{min(values):.{digits}f}-{max(values):.{digits}f}]"
    return text


def main(paths):
    runs = [medians(path) for path in paths]
    keys = set().union(*runs)
    libraries = [(key, title) for key, title in LIBRARIES if any(k[0] == key for k in keys)]
    orders = sorted({k[1] for k in keys})
    threads = sorted({k[2] for k in keys})
    header = ["n", "threads"]
    for _, title in libraries:
        header += [f"{title} Msamples/s", f"{title} ×1 thread"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for order in orders:
        for count in threads:
            row = [f"{1 << order}", str(count)]
            for key, _ in libraries:
                rates, ratios = [], []
                for run in runs:
                    if (key, order, count) in run and (key, order, 1) in run:
                        rate = run[(key, order, count)][0]
                        rates.append(rate / 1e6)
                        ratios.append(rate / run[(key, order, 1)][0])
                row += [cell(rates, 1), cell(ratios, 2)]
            print("| " + " | ".join(row) + " |")
    if any(k[0] == "baseline" for k in keys):
        print()
        print("| n | kav ns, 1 thread | baseline ns, 1 thread | kav / baseline time |")
        print("|---|---|---|---|")
        for order in orders:
            kav, base, ratios = [], [], []
            for run in runs:
                if ("kav", order, 1) in run and ("baseline", order, 1) in run:
                    kav.append(run[("kav", order, 1)][1])
                    base.append(run[("baseline", order, 1)][1])
                    ratios.append(kav[-1] / base[-1])
            print(f"| {1 << order} | {cell(kav, 1)} | {cell(base, 1)} | {cell(ratios, 3)} |")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
