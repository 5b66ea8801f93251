#!/usr/bin/env python3
"""Median times and ratios of kav_bench_sampling, as a Markdown table.

    ./build/bench/kav_bench_sampling --benchmark_repetitions=7 \
        --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true \
        --benchmark_out=sampling.json --benchmark_out_format=json
    python3 bench/sampling_table.py sampling.json [more runs .json ...]

Every ratio divides two medians of the same run; several runs combine as
bench_table.py describes.
"""
from bench_table import cell, load_runs, print_table, report_paths


def main():
    runs = [times for times, _ in load_runs(report_paths(__doc__))]

    def times(name):
        return [run.get(name) for run in runs]

    def ratios(top, bottom):
        return [run[top] / run[bottom] if top in run and bottom in run else None for run in runs]

    rows = []
    for factor in (2, 3, 4):
        for phase in (0, 1):
            up = f"UpSample/{factor}/{phase}"
            base = f"MemcpyUpOutput/{factor}"
            rows.append([f"up x{factor}, phase {phase}", cell(times(up), 0), cell(times(base), 0),
                         cell(ratios(up, base), 2), "-", "-", "-"])
        for phase in (0, 1):
            down = f"DownSample/{factor}/{phase}"
            base = f"MemcpyDownOutput/{factor}"
            floor = f"DownTrafficFloor/{factor}"
            rows.append([f"down /{factor}, phase {phase}", cell(times(down), 0), cell(times(base), 0),
                         cell(ratios(down, base), 2), cell(times(floor), 0), cell(ratios(floor, base), 2),
                         cell(ratios(down, floor), 2)])
        base = f"MemcpyDownOutput/{factor}"
        rows.append([f"read source only, vs /{factor}", cell(times("ReadSource"), 0), cell(times(base), 0),
                     cell(ratios("ReadSource", base), 2), "-", "-", "-"])
    print_table(["case", "kav ns", "memcpy of output ns", "kav / memcpy", "floor ns", "floor / memcpy",
                 "kav / floor"], rows)


if __name__ == "__main__":
    main()
