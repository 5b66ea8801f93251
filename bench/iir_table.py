#!/usr/bin/env python3
"""Median times and ratios of kav_bench_iir's filter objects, as a Markdown table.

    ./build/bench/kav_bench_iir --benchmark_repetitions=7 \\
        --benchmark_report_aggregates_only=true \\
        --benchmark_out=iir.json --benchmark_out_format=json
    python3 bench/iir_table.py iir.json

Times are medians in microseconds per 4,096-sample block, all from the one
run. Columns: kavsbIirl with kernel tables (the low-level baseline),
kavsbIir (real object) and its ratio to kavsbIirl, kavcsbIir (complex object,
4,096 complex samples) and its ratio to kavsbIir, the faster of the two
plain complex loops and kavcsbIir's ratio to it, liquid-dsp's iirfilt_crcf
and how many times faster kavcsbIir is. The "paired" columns are the medians
of ...ObjectsPaired's counters: the three calls timed one after another in
every iteration, so that load from other processes falls on them alike. The last line gives the latency of
one dependent 4-wide sub and mul.
"""
from bench_table import load_medians, print_table, ratio, report_paths


def medians(path):
    """{(name, argument): median µs per block} and {(name, argument): the paired counters}."""
    table, paired = {}, {}
    for run_name, entry in load_medians(path)[1].items():
        name, arg = run_name.split("/")[:2]
        table[(name, int(arg))] = entry["real_time"] / 1000.0  # ns -> us
        if "object/low" in entry:
            paired[(name, int(arg))] = (entry["object/low"], entry["complex/real"])
    return table, paired


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def main():
    t, paired = medians(report_paths(__doc__, single=True)[0])
    rows = []
    for prefix, label, args in (("Cascade", "{} biquads", (1, 2, 4, 8)), ("Direct", "order {}", (4, 8))):
        for arg in args:
            low = t.get((prefix + "Kernel", arg))
            real = t.get((prefix + "Object", arg))
            cplx = t.get((prefix + "ObjectComplex", arg))
            plains = [t.get((prefix + "ComplexPlain" + kind, arg)) for kind in ("ArrayState", "LocalState")]
            plains = [p for p in plains if p is not None]
            plain = min(plains) if plains else None
            liquid = t.get((prefix + "LiquidComplex", arg))
            objectOverLow, complexOverReal = paired.get((prefix + "ObjectsPaired", arg), (None, None))
            rows.append([label.format(arg), fmt(low), fmt(real), fmt(ratio(real, low), 3), fmt(objectOverLow, 3),
                         fmt(cplx), fmt(ratio(cplx, real)), fmt(complexOverReal), fmt(plain),
                         fmt(ratio(cplx, plain)), fmt(liquid, 1), fmt(ratio(liquid, cplx), 1)])
    print_table(["filter", "kavsbIirl", "kavsbIir", "obj/low", "paired obj/low", "kavcsbIir", "cplx/real",
                 "paired cplx/real", "plain cplx", "cplx/plain", "liquid crcf", "liquid/kav"], rows)
    sub, mul = t.get(("DependentSseOperations", 0)), t.get(("DependentSseOperations", 1))
    if sub and mul:
        print(f"\nDependent 4-wide sub {sub * 1000 / 4096:.3f} ns, mul {mul * 1000 / 4096:.3f} ns per operation.")


if __name__ == "__main__":
    main()
