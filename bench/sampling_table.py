#!/usr/bin/env python3
"""Median times and ratios of kav_bench_sampling, as a Markdown table.

    ./build/bench/kav_bench_sampling --benchmark_repetitions=7 \
        --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true \
        --benchmark_out=sampling.json --benchmark_out_format=json
    python3 bench/sampling_table.py sampling.json [more runs .json ...]

Every ratio divides two medians of the same run. With several runs, each
ratio is formed per run and the table shows the median of those ratios (and
of the times), with the lowest and highest run in brackets.
"""
import json
import sys


def medians(path):
    with open(path) as f:
        report = json.load(f)
    return {entry["run_name"]: entry["real_time"] for entry in report["benchmarks"]
            if entry.get("aggregate_name") == "median"}


def cell(values, digits):
    values = sorted(v for v in values if v is not None)
    if not values:
        return "-"
    text = f"{values[len(values) // 2]:.{digits}f}"
    if len(values) > 1:
        text += f" [{values[0]:.{digits}f}-{values[-1]:.{digits}f}]"
    return text


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    runs = [medians(path) for path in sys.argv[1:]]

    def times(name):
        return [run.get(name) for run in runs]

    def ratios(top, bottom):
        return [run[top] / run[bottom] if top in run and bottom in run else None for run in runs]

    print("| case | kav ns | memcpy of output ns | kav / memcpy | floor ns | floor / memcpy | kav / floor |")
    print("|---|---|---|---|---|---|---|")
    for factor in (2, 3, 4):
        for phase in (0, 1):
            up = f"UpSample/{factor}/{phase}"
            base = f"MemcpyUpOutput/{factor}"
            print(f"| up x{factor}, phase {phase} | {cell(times(up), 0)} | {cell(times(base), 0)} "
                  f"| {cell(ratios(up, base), 2)} | - | - | - |")
        for phase in (0, 1):
            down = f"DownSample/{factor}/{phase}"
            base = f"MemcpyDownOutput/{factor}"
            floor = f"DownTrafficFloor/{factor}"
            print(f"| down /{factor}, phase {phase} | {cell(times(down), 0)} | {cell(times(base), 0)} "
                  f"| {cell(ratios(down, base), 2)} | {cell(times(floor), 0)} | {cell(ratios(floor, base), 2)} "
                  f"| {cell(ratios(down, floor), 2)} |")
        print(f"| read source only, vs /{factor} | {cell(times('ReadSource'), 0)} "
              f"| {cell(times(f'MemcpyDownOutput/{factor}'), 0)} "
              f"| {cell(ratios('ReadSource', f'MemcpyDownOutput/{factor}'), 2)} | - | - | - |")


if __name__ == "__main__":
    main()
