"""What the bench/*_table.py scripts share: reading the medians of a Google
Benchmark JSON report (--benchmark_out=run.json --benchmark_out_format=json,
with --benchmark_repetitions), combining several runs, and printing
Markdown tables.

Every ratio a script shows is formed within one run, from two medians of
that run; with several runs a cell holds the median over the runs, with the
lowest and highest run in brackets.
"""
import json
import statistics
import sys


def load_medians(path):
    """{run name: median real time (ns)} and {run name: the whole median entry}."""
    with open(path) as f:
        report = json.load(f)
    entries = {entry["run_name"]: entry for entry in report["benchmarks"]
               if entry.get("aggregate_name") == "median"}
    return {name: entry["real_time"] for name, entry in entries.items()}, entries


def load_runs(paths):
    """load_medians of every path: a list of (times, entries), one per run."""
    return [load_medians(path) for path in paths]


def by_order(times):
    """{(name, order): median ns} from run names of the form name/order."""
    table = {}
    for run_name, time in times.items():
        name, order = run_name.rsplit("/", 1)
        table[(name, int(order))] = time
    return table


def ratio(top, bottom):
    """top / bottom, or None when either is missing (or bottom is zero)."""
    return top / bottom if top is not None and bottom else None


def cell(values, digits):
    """The median of the present values, with their range when there are several."""
    present = [v for v in values if v is not None]
    if not present:
        return "-"
    text = f"{statistics.median(present):.{digits}f}"
    if len(present) > 1:
        text += f" [{min(present):.{digits}f}-{max(present):.{digits}f}]"
    return text


def print_table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def report_paths(usage, single=False):
    """The report paths from the command line; exits with the usage text
    when there are none (or, with single, not exactly one)."""
    paths = sys.argv[1:]
    if not paths or (single and len(paths) != 1):
        sys.exit(usage)
    return paths
