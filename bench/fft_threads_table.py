#!/usr/bin/env python3
"""Table of kav_bench_fft_threads results: for each n and thread count the
median throughput (million samples per second, all threads together) of
kavsRealFft, of the baseline build (when it ran) and of FFTW, each with its
ratio to one thread of itself; then kav's single-thread time against the
baseline's. Ratios are formed within one run; with several runs every cell
is the median over the runs, with the range in brackets.

    python3 bench/fft_threads_table.py run1.json [run2.json ...]
"""
import re

from bench_table import cell, load_runs, print_table, report_paths

NAME = re.compile(r"^BM_(\w+)Forward/(\d+)/real_time/threads:(\d+)$")
LIBRARIES = [("kav", "kav"), ("baseline", "baseline"), ("fftw", "FFTW")]


def by_case(entries):
    """{(library, order, threads): (items per second, real time ns)}"""
    found = {}
    for run_name, entry in entries.items():
        match = NAME.match(run_name)
        if match:
            library, order, threads = match.group(1), int(match.group(2)), int(match.group(3))
            found[(library, order, threads)] = (entry["items_per_second"], entry["real_time"])
    return found


def main():
    runs = [by_case(entries) for _, entries in load_runs(report_paths(__doc__))]
    keys = set().union(*runs)
    libraries = [(key, title) for key, title in LIBRARIES if any(k[0] == key for k in keys)]
    orders = sorted({k[1] for k in keys})
    threads = sorted({k[2] for k in keys})
    header = ["n", "threads"]
    for _, title in libraries:
        header += [f"{title} Msamples/s", f"{title} ×1 thread"]
    rows = []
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
            rows.append(row)
    print_table(header, rows)
    if any(k[0] == "baseline" for k in keys):
        print()
        rows = []
        for order in orders:
            kav, base, ratios = [], [], []
            for run in runs:
                if ("kav", order, 1) in run and ("baseline", order, 1) in run:
                    kav.append(run[("kav", order, 1)][1])
                    base.append(run[("baseline", order, 1)][1])
                    ratios.append(kav[-1] / base[-1])
            rows.append([f"{1 << order}", cell(kav, 1), cell(base, 1), cell(ratios, 3)])
        print_table(["n", "kav ns, 1 thread", "baseline ns, 1 thread", "kav / baseline time"], rows)

if __name__ == "__main__":
    main()
