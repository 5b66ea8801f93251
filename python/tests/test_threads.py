"""Threads calling at once: transforms and filters of their own give the
results of one thread, and a filter shared by threads runs one call at a
time (each block's outputs come from one uninterrupted call)."""
import sys
import threading
import time

import numpy as np
import scipy.signal as signal

import kav
from conftest import noise

THREADS = 8


def run_threads(work):
    errors = []

    def guarded(index):
        try:
            work(index)
        except Exception as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors


def test_own_transforms_and_filters_give_the_single_thread_results(rng):
    sos = signal.butter(6, 0.2, output="sos")
    taps = signal.firwin(48, 0.25)
    inputs = [noise(rng, 1 << 15) for _ in range(THREADS)]
    want = [(kav.rfft(x), kav.IirFilter.from_sos(sos).process(x), kav.Resampler(taps, 3, 2).process(x)) for x in inputs]
    got = [None] * THREADS

    def work(i):
        x = inputs[i]
        iir, resampler = kav.IirFilter.from_sos(sos), kav.Resampler(taps, 3, 2)
        for _ in range(5):
            spectrum = kav.rfft(x)
            filtered = np.concatenate([iir.process(x[j:j + 4096]) for j in range(0, len(x), 4096)])
            resampled = np.concatenate([resampler.process(x[j:j + 5000]) for j in range(0, len(x), 5000)])
            iir.reset()
            resampler.reset()
        got[i] = (spectrum, filtered, resampled)

    run_threads(work)
    for (s, f, r), (ws, wf, wr) in zip(got, want):
        assert np.array_equal(s, ws) and np.array_equal(f, wf) and np.array_equal(r, wr)


def test_a_shared_filter_runs_one_call_at_a_time():
    # y[n] = x[n] + x[n-1]: inside a block of the constant v every output is
    # 2v; only the first also sees the last input of the block before it.
    shared = kav.FirFilter([1.0, 1.0])
    blocks = {}

    def work(i):
        value = np.float32(i + 1)
        for k in range(200):
            n = 5000 if k % 2 else 3  # long calls without the GIL, short ones with it
            blocks[(i, k)] = (value, shared.process(np.full(n, value, np.float32)))

    run_threads(work)
    values = {np.float32(i + 1) for i in range(THREADS)} | {np.float32(0)}
    for value, out in blocks.values():
        assert np.all(out[1:] == 2 * value)
        assert out[0] - value in values


def test_long_calls_let_other_threads_run():
    # While one thread filters a long block, the main thread keeps running
    # Python code: the call has given up the GIL. Holding it, the call would
    # let the main thread run only before it starts (within a switch
    # interval of its start) and after it returns, never in the middle of it.
    f = kav.IirFilter.from_sos(signal.butter(8, 0.1, output="sos"))
    x = np.ones(1 << 23, np.float32)
    times = {}

    def work():
        times["start"] = time.perf_counter()
        f.process(x)
        times["end"] = time.perf_counter()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    try:
        thread = threading.Thread(target=work)
        ticks = []
        thread.start()
        while thread.is_alive():
            ticks.append(time.perf_counter())
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    start, end = times["start"], times["end"]
    middle = [t for t in ticks if start + 0.3 * (end - start) < t < end - 0.3 * (end - start)]
    assert middle, f"no step of the main thread in the middle of a {end - start:.3f} s call"
